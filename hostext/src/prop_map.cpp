// Building the property map from the PROPERTYMAP argument and
// std_properties.conf.
#include "prop_map.h"

#include <ctype.h>
#include <string.h>

#include <string>

#include "baselib/memory.h"
#include "baselib/strings.h"
#include "config_dirs.h"
#include "record_fields.h"

namespace hostext {

namespace {

std::string trimmed(std::string text) {
  size_t b = 0;
  while (b < text.size() && isspace(static_cast<unsigned char>(text[b]))) ++b;
  size_t e = text.size();
  while (e > b && isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

std::string cut64(const char* text) { return std::string(text, strnlen(text, 64)); }

void freeEntry(SPropMap* entry) {
  for (SPropMapName* n = entry->names; n != nullptr;) {
    SPropMapName* next = n->next;
    KvoMemFree(n->name);
    KvoMemFree(n->separators);
    KvoMemFree(n);
    n = next;
  }
  KvoMemFree(entry->mapName);
  KvoMemFree(entry);
}

}  // namespace

void SPropMap_Free(SPropMap* list) {
  while (list != nullptr) {
    SPropMap* next = list->next;
    freeEntry(list);
    list = next;
  }
}

int SPropMap_ParseNames(SPropMap* entry, const char* list) {
  std::string name;
  std::string separators;
  bool inSet = false;
  int count = 0;
  auto finish = [&]() {
    std::string n = trimmed(name);
    if (!n.empty()) {
      auto* element = static_cast<SPropMapName*>(KvoMemAlloc(sizeof(SPropMapName)));
      if (element != nullptr) {
        element->name = KvoStrDup(n.c_str());
        element->separators = separators.empty() ? nullptr : KvoStrDup(separators.c_str());
        element->next = entry->names;
        entry->names = element;
      }
    }
    name.clear();
    separators.clear();
    ++count;
  };
  for (const char* p = list; *p != '\0'; ++p) {
    char c = *p;
    if (inSet) {
      if (c == ']') inSet = false;
      else if (c != '[') separators += c;
    } else if (c == '[') {
      inSet = true;
    } else if (c == ',') {
      if (!name.empty()) finish();
    } else {
      name += c;
    }
  }
  if (!name.empty()) finish();
  return count;
}

SPropMap* SPropMap_InitEntry(const char* mapName, const char* fieldName, ConfigSection* section, AseContext* context,
                             Logger* logger) {
  const char* ctx = "SPropMap_InitEntry";
  std::string map = trimmed(cut64(mapName));
  std::string field = trimmed(cut64(fieldName));
  int number = 0;
  int type = 0;
  char message[512] = "";
  int status = Hostext_CheckFieldType(context, field.c_str(), VYK_TYPE_PROPERTY, &number, &type, message, sizeof message);
  if ((status & 1) == 0) {
    Logger_LogWarning(logger, ctx, status, "Could not verify property field \"%s\": %s", fieldName, message);
    return nullptr;
  }
  ConfigEntry* names = Config_GetEntry(section, map.c_str());
  if (names == nullptr) {
    Logger_LogWarning(logger, ctx, 0, "No document property names specified for property mapping %s=%s", mapName,
                      fieldName);
    return nullptr;
  }
  if (names->value[0] == '\0') return nullptr;
  auto* entry = static_cast<SPropMap*>(KvoMemAlloc(sizeof(SPropMap)));
  if (entry == nullptr) return nullptr;
  entry->mapName = KvoStrDup(map.c_str());
  memcpy(entry->fieldName, field.c_str(), field.size() + 1);
  entry->fieldNumber = number;
  entry->fieldType = type;
  SPropMap_ParseNames(entry, names->value);
  if (entry->names == nullptr) {
    freeEntry(entry);
    Logger_LogWarning(logger, ctx, 0, "No valid document property names found for property mapping %s=%s", mapName,
                      fieldName);
    return nullptr;
  }
  if (Logger_GetLogLevel(logger) > 4) {
    std::string list;
    for (SPropMapName* n = entry->names; n != nullptr; n = n->next) {
      if (!list.empty()) list += ",";
      list += n->name;
    }
    Logger_LogDebug(logger, ctx, "Document property mapping registered: %s=%s for %s", entry->mapName,
                    entry->fieldName, list.c_str());
  }
  return entry;
}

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
