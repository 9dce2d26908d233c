// NopaInitialize and NopaShutdown: the adapter table built from nopa.conf and
// the "*.conf" files of its adapter configuration directory.
#include <limits.h>

#include <string>

#include "adapter_entry.h"
#include "baselib/config.h"
#include "filterhub/filter_api.h"
#include "hub_errors.h"
#include "plugincore/plugin_settings.h"

namespace filterhub {
namespace {

using plugincore::EntryValue;
using plugincore::ParseBoolean;
using plugincore::ResolvePath;

// This key is looked up in the root section and, failing that, in the "Nopa" section.
constexpr const char* kAdapterConfigDir = "AdapterConfigDir";
constexpr const char* kDefaultAdapterConfigDir = "./nopa.d";
// The priority used for a missing, empty, signed, non-numeric or too large value.
constexpr int kDefaultPriority = 10;

// Where "." values resolve: the directory of nopa.conf for the root section,
// the root section's AdapterConfigDir for adapter sections (as written when
// it names none).
plugincore::SettingsBases MakeBases(const char* configPath, ConfigSection* root) {
  plugincore::SettingsBases bases;
  bases.root = root;
  bases.configDir = plugincore::ConfigFileDirectory(configPath);
  bases.sectionDir = plugincore::RootDirectory(root, bases.configDir, kAdapterConfigDir);
  return bases;
}

// Digits append, blanks are skipped, anything else (a sign included) gives 10.
int ParsePriority(const char* value) {
  if (value == nullptr) return kDefaultPriority;
  long number = 0;
  bool digits = false;
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p == ' ') continue;
    // Example: " 1 2" gives 12, while "-3" and "12a" give 10.
    if (*p < '0' || *p > '9') return kDefaultPriority;
    number = number * 10 + (*p - '0');
    // Checked after every digit, so "99999999999" gives 10. A value made only of blanks also gives
    // 10, since digits stays false.
    if (number > INT_MAX) return kDefaultPriority;
    digits = true;
  }
  return digits ? static_cast<int>(number) : kDefaultPriority;
}

// Every entry of the section goes to the adapter as a property; "." values of
// "Dir" keys become absolute.
void CopyProperties(AdapterEntry* entry, ConfigSection* section, const plugincore::SettingsBases& bases) {
  for (ConfigEntry* item = section->first; item != nullptr; item = item->next) {
    AddAdapterProperty(entry, item->key, plugincore::PropertyValue(item, bases.sectionDir).c_str());
  }
}

void RegisterSection(ConfigSection* section, const plugincore::SettingsBases& bases) {
  LogToCallback(5, 0, "NopaInitialize: Attempting to register adapter '%s'", section->name);
  // The resolved paths are kept in locals because the registration holds only their c_str
  // pointers, which stay valid until this function returns.
  std::string infoLib = ResolvePath(section, bases, "InfoLib");
  std::string convLib = ResolvePath(section, bases, "ConvLib");
  std::string workDir = ResolvePath(section, bases, "WorkDir");
  AdapterRegistration registration = {section->name,
                                      EntryValue(section, "Label"),
                                      EntryValue(section, "Manufacturer"),
                                      infoLib.c_str(),
                                      convLib.c_str(),
                                      workDir.c_str(),
                                      ParsePriority(EntryValue(section, "Priority"))};
  AdapterEntry* entry = RegisterAdapter(registration);
  // When registration yields no entry, the rest of the section is ignored.
  if (entry == nullptr) return;
  // Flags are read only after registration. Each value goes through ParseBoolean whether or not
  // its key is present.
  entry->enabled = ParseBoolean(EntryValue(section, "Enable"));
  entry->supportsProperties = ParseBoolean(EntryValue(section, "SupportsProperties"));
  entry->supportsHighlighting = ParseBoolean(EntryValue(section, "SupportsHighlighting"));
  entry->isDotNet = ParseBoolean(EntryValue(section, "IsDotNet"));
  entry->isJava = ParseBoolean(EntryValue(section, "IsJava"));
  // Only a .NET section stores the assembly, resolved as a path, and the class, kept as written.
  if (entry->isDotNet) {
    AssignString(&entry->dotNetAssembly, ResolvePath(section, bases, "DotNetAssembly").c_str());
    AssignString(&entry->dotNetClass, EntryValue(section, "DotNetClass"));
  }
  if (entry->isJava) plugincore::StoreJavaSettings(entry, section, bases);
  // Runs last and copies every key, including those consumed above such as Enable and ConvLib.
  CopyProperties(entry, section, bases);
}

}  // namespace
}  // namespace filterhub

using namespace filterhub;

KVO_API int NopaInitialize(const char* configPath) {
  ClearLastError();
  // A null path is reported the same way as a file that cannot be opened.
  Config* config = configPath != nullptr ? Config_Open(configPath) : nullptr;
  if (config == nullptr) {
    LogToCallback(1, NopaErrorUnknown, "NopaInitialize: Could not open configuration file \"%s\"",
                  configPath != nullptr ? configPath : "");
    // The failure goes to the log callback with NopaErrorUnknown, and the call returns -1 rather
    // than an error code.
    return -1;
  }
  ConfigSection* root = Config_GetSection(config, "");
  ConfigSection* nopa = Config_GetSection(config, "Nopa");
  // The default directory is written into the root section only when neither the root nor the
  // "Nopa" section names one.
  if (Config_GetEntry(root, kAdapterConfigDir) == nullptr && Config_GetEntry(nopa, kAdapterConfigDir) == nullptr) {
    Config_SetEntry(root, kAdapterConfigDir, kDefaultAdapterConfigDir);
  }
  // The root section's directory is tried first. A nonzero result tries the "Nopa" section's
  // directory instead.
  if (Config_DirOpen(config, "", kAdapterConfigDir) != 0) Config_DirOpen(config, "Nopa", kAdapterConfigDir);

  // Built after the default may have been added to the root section, so adapter paths resolve
  // against it when no section named a directory.
  plugincore::SettingsBases bases = MakeBases(configPath, root);
  for (ConfigSection* section = config->first; section != nullptr; section = section->next) {
    // The unnamed root section is skipped. Every other section, whether from nopa.conf or a
    // directory file, is registered as an adapter.
    if (section->name != nullptr && section->name[0] != '\0') RegisterSection(section, bases);
  }
  // The configuration is closed once all sections are registered; the summary below reads only the
  // adapter table.
  Config_Close(config);

  // Each registered adapter is logged at level 5, either as available with its priority or as
  // disabled.
  for (int i = 0; i < AdapterCount(); ++i) {
    AdapterEntry* entry = AdapterAt(i);
    if (entry->enabled) {
      LogToCallback(5, 0, "NopaInitialize: Adapter %s is available at priority %d\n", entry->id, entry->priority);
    } else {
      LogToCallback(5, 0, "NopaInitialize: Adapter %s is disabled", entry->id);
    }
  }
  return 0;
}

KVO_API int NopaShutdown(void) {
  // Removes every registered adapter; the call always returns 0.
  UnregisterAllAdapters();
  return 0;
}
