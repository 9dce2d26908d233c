// NopaInitialize and NopaShutdown: the adapter table built from nopa.conf and
// the "*.conf" files of its adapter configuration directory.
#include <limits.h>
#include <string.h>

#include <string>

#include "adapter_entry.h"
#include "baselib/config.h"
#include "baselib/files.h"
#include "baselib/process.h"
#include "baselib/strings.h"
#include "filterhub/filter_api.h"
#include "hub_errors.h"
#include "hub_paths.h"
#include "workdir_switch.h"

namespace filterhub {
namespace {

constexpr const char* kAdapterConfigDir = "AdapterConfigDir";
constexpr const char* kDefaultAdapterConfigDir = "./nopa.d";
constexpr int kDefaultPriority = 10;

const char* EntryValue(ConfigSection* section, const char* key) {
  ConfigEntry* entry = Config_GetEntry(section, key);
  return entry != nullptr ? entry->value : nullptr;
}

// A "." value of an adapter section is relative to the adapter configuration
// directory named in the root section; without one it stays as written.
std::string AbsoluteAgainstAdapterDir(ConfigSection* root, const char* value) {
  const char* adapterDir = EntryValue(root, kAdapterConfigDir);
  if (adapterDir == nullptr) return value;
  std::string result;
  {
    WorkDirSwitch inAdapterDir(adapterDir);
    result = AbsolutePath(value);
  }
  return result.empty() ? std::string(value) : result;
}

// InfoLib, ConvLib, WorkDir and the other path keys: the adapter section's
// value, else the root section's.
std::string ResolvePath(ConfigSection* section, ConfigSection* root, const char* key) {
  const char* value = EntryValue(section, key);
  bool fromRoot = false;
  if (value == nullptr) {
    value = EntryValue(root, key);
    fromRoot = true;
  }
  if (value == nullptr) return "";
  if (value[0] != '.') return value;
  if (fromRoot) {
    std::string absolute = AbsolutePath(value);
    return absolute.empty() ? std::string(value) : absolute;
  }
  return AbsoluteAgainstAdapterDir(root, value);
}

// Digits append, blanks are skipped, anything else (a sign included) gives 10.
int ParsePriority(const char* value) {
  if (value == nullptr) return kDefaultPriority;
  long number = 0;
  bool digits = false;
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p == ' ') continue;
    if (*p < '0' || *p > '9') return kDefaultPriority;
    number = number * 10 + (*p - '0');
    if (number > INT_MAX) return kDefaultPriority;
    digits = true;
  }
  return digits ? static_cast<int>(number) : kDefaultPriority;
}

int ParseBoolean(const char* value) {
  if (value == nullptr) return 0;
  for (const char* word : {"True", "Yes", "Y", "1"}) {
    if (KvoStrNoCaseEquals(value, word)) return 1;
  }
  return 0;
}

bool IsDirectory(const std::string& path) {
  KvoFileStat stat;
  return KvoStatFile(&stat, path.c_str()) == 0 && (stat.mode & KVO_FILE_DIRECTORY) != 0;
}

std::string ExecutableDir() {
  char buffer[PATH_MAX] = "";
  if (GetExecutablePath(buffer, sizeof(buffer)) == nullptr) return "";
  return buffer;
}

// The directory part of the configuration path ("/" for a file in the root);
// empty when the path names none.
std::string ConfigDirectory(const char* path) {
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) slash = strrchr(path, '\\');
  if (slash == nullptr) return "";
  if (slash == path) return "/";
  return std::string(path, static_cast<size_t>(slash - path));
}

void ReadJavaSettings(AdapterEntry* entry, ConfigSection* section, ConfigSection* root) {
  AssignString(&entry->javaVM, ResolvePath(section, root, "JavaVM").c_str());
  std::string jarDir = ResolvePath(section, root, "JavaJarDir");
  if (!IsDirectory(jarDir)) {
    std::string parent = ExecutableDir();
    size_t slash = parent.rfind('/');
    if (slash != std::string::npos) parent.resize(slash);
    jarDir = parent + "/lib" + "/java";
  }
  AssignString(&entry->javaJarDir, jarDir.c_str());
  std::string libDir = ResolvePath(section, root, "JavaLibDir");
  if (!IsDirectory(libDir)) libDir = ExecutableDir() + "/../bin";
  AssignString(&entry->javaLibDir, libDir.c_str());
  const char* classPath = EntryValue(section, "JavaClassPath");
  if (classPath == nullptr) classPath = EntryValue(root, "JavaClassPath");
  AssignString(&entry->javaClassPath, classPath);
  AssignString(&entry->javaClass, EntryValue(section, "JavaClass"));
}

// Every entry of the section goes to the adapter as a property; "." values of
// "Dir" keys become absolute.
void CopyProperties(AdapterEntry* entry, ConfigSection* section, ConfigSection* root) {
  for (ConfigEntry* item = section->first; item != nullptr; item = item->next) {
    const char* value = item->value != nullptr ? item->value : "";
    if (value[0] == '.' && strstr(item->key, "Dir") != nullptr) {
      AddAdapterProperty(entry, item->key, AbsoluteAgainstAdapterDir(root, value).c_str());
    } else {
      AddAdapterProperty(entry, item->key, value);
    }
  }
}

void RegisterSection(ConfigSection* section, ConfigSection* root) {
  LogToCallback(5, 0, "NopaInitialize: Attempting to register adapter '%s'", section->name);
  std::string infoLib = ResolvePath(section, root, "InfoLib");
  std::string convLib = ResolvePath(section, root, "ConvLib");
  std::string workDir = ResolvePath(section, root, "WorkDir");
  AdapterRegistration registration = {section->name,
                                      EntryValue(section, "Label"),
                                      EntryValue(section, "Manufacturer"),
                                      infoLib.c_str(),
                                      convLib.c_str(),
                                      workDir.c_str(),
                                      ParsePriority(EntryValue(section, "Priority"))};
  AdapterEntry* entry = RegisterAdapter(registration);
  if (entry == nullptr) return;
  entry->enabled = ParseBoolean(EntryValue(section, "Enable"));
  entry->supportsProperties = ParseBoolean(EntryValue(section, "SupportsProperties"));
  entry->supportsHighlighting = ParseBoolean(EntryValue(section, "SupportsHighlighting"));
  entry->isDotNet = ParseBoolean(EntryValue(section, "IsDotNet"));
  entry->isJava = ParseBoolean(EntryValue(section, "IsJava"));
  if (entry->isDotNet) {
    AssignString(&entry->dotNetAssembly, ResolvePath(section, root, "DotNetAssembly").c_str());
    AssignString(&entry->dotNetClass, EntryValue(section, "DotNetClass"));
  }
  if (entry->isJava) ReadJavaSettings(entry, section, root);
  CopyProperties(entry, section, root);
}

}  // namespace
}  // namespace filterhub

using namespace filterhub;

KVO_API int NopaInitialize(const char* configPath) {
  ClearLastError();
  Config* config = configPath != nullptr ? Config_Open(configPath) : nullptr;
  if (config == nullptr) {
    LogToCallback(1, NopaErrorUnknown, "NopaInitialize: Could not open configuration file \"%s\"",
                  configPath != nullptr ? configPath : "");
    return -1;
  }
  ConfigSection* root = Config_GetSection(config, "");
  ConfigSection* nopa = Config_GetSection(config, "Nopa");
  if (Config_GetEntry(root, kAdapterConfigDir) == nullptr && Config_GetEntry(nopa, kAdapterConfigDir) == nullptr) {
    Config_SetEntry(root, kAdapterConfigDir, kDefaultAdapterConfigDir);
  }
  if (Config_DirOpen(config, "", kAdapterConfigDir) != 0) Config_DirOpen(config, "Nopa", kAdapterConfigDir);

  {
    // Relative paths of the root section are relative to nopa.conf's directory.
    std::string configDir = ConfigDirectory(configPath);
    WorkDirSwitch inConfigDir(configDir.c_str());
    for (ConfigSection* section = config->first; section != nullptr; section = section->next) {
      if (section->name != nullptr && section->name[0] != '\0') RegisterSection(section, root);
    }
  }
  Config_Close(config);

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
  UnregisterAllAdapters();
  return 0;
}
