// Building the property map from the PROPERTYMAP argument and
// std_properties.conf.
#include "prop_map.h"

#include <ctype.h>

#include <string>

#include "baselib/memory.h"
#include "baselib/strings.h"
#include "config_dirs.h"
#include "record_fields.h"

namespace hostext {

// Checks through Hostext_CheckFieldType that the named field is a property field of the record. On
// failure it logs a warning and returns nullptr, which SPropMap_InitFromString drops. Otherwise
// the entry is built from the copied names, the field's number and type, and the section.
SPropMap* SPropMap_InitEntry(const char* mapName, const char* fieldName, ConfigSection* section, AseContext* context,
                             Logger* logger) {
  const char* ctx = "SPropMap_InitEntry";
  std::string map = SPropMap_CopyName(mapName);
  std::string field = SPropMap_CopyName(fieldName);
  int number = 0;
  int type = 0;
  char message[512] = "";
  int status =
      Hostext_CheckFieldType(context, field.c_str(), VYK_TYPE_PROPERTY, &number, &type, message, sizeof message);
  if (!odd(status)) {
    Logger_LogWarning(logger, ctx, status, "Could not verify property field \"%s\": %s", fieldName, message);
    return nullptr;
  }
  // The warnings name the mapping as it was written.
  return SPropMap_EntryFromNames(section, map, field, number, type, mapName, fieldName, logger);
}

// Parses text such as "std=F1, F2, other=F3" into the entries (std,F1), (std,F2) and (other,F3). A
// name before '=' applies to every field that follows until the next '=', and the map name is cut
// to 64 characters. Spaces after '=' and ',' are skipped, but spaces before them are kept. Entries
// are prepended, so the list runs in reverse order. Fields that fail the check are left out, and
// nullptr is returned when none pass. Only the config's first section is passed on.
SPropMap* SPropMap_InitFromString(const char* text, AseContext* context, Logger* logger) {
  const char* ctx = "SPropMap_InitFromString";
  if (text == nullptr || text[0] == '\0') {
    Logger_LogError(logger, ctx, kCodeBadArgument, "Invalid arguments supplied: property map string missing");
    return nullptr;
  }
  char dir[kPathBufferSize];
  if (GetQelConfigDir(dir, logger) != 0) {
    Logger_LogError(logger, ctx, kCodeNoConfigDir, "Orvoqel configuration directory not found");
    return nullptr;
  }
  std::string path = std::string(dir) + "/std_properties.conf";
  Config* conf = Config_Open(path.c_str());
  if (conf == nullptr) {
    Logger_LogWarning(logger, ctx, 0, "Unable to open property config file %s", path.c_str());
    return nullptr;
  }
  SPropMap* list = nullptr;
  std::string mapName;
  std::string buffer;
  const char* p = text;
  while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) ++p;
  for (;; ++p) {
    char c = *p;
    if (c == '=') {
      if (!buffer.empty()) mapName = buffer.substr(0, 64);
      buffer.clear();
      while (p[1] != '\0' && isspace(static_cast<unsigned char>(p[1]))) ++p;
    } else if (c == ',' || c == '\0') {
      if (!buffer.empty()) {
        SPropMap* entry = SPropMap_InitEntry(mapName.c_str(), buffer.c_str(), conf->first, context, logger);
        if (entry != nullptr) {
          entry->next = list;
          list = entry;
        }
      }
      buffer.clear();
      if (c == '\0') break;
      while (p[1] != '\0' && isspace(static_cast<unsigned char>(p[1]))) ++p;
    } else {
      buffer += c;
    }
  }
  Config_Close(conf);
  return list;
}

}  // namespace hostext
