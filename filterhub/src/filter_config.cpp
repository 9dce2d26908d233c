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
#include "baselib_internal/config_paths.h"
#include "baselib_internal/current_directory.h"
#include "filterhub/filter_api.h"
#include "hub_errors.h"

namespace filterhub {
namespace {

constexpr const char* kAdapterConfigDir = "AdapterConfigDir";
constexpr const char* kDefaultAdapterConfigDir = "./nopa.d";
constexpr int kDefaultPriority = 10;

const char* EntryValue(ConfigSection* section, const char* key) {
  ConfigEntry* entry = Config_GetEntry(section, key);
  return entry != nullptr ? entry->value : nullptr;
}

// Where "." values resolve: the directory of nopa.conf for the root section,
// the root section's AdapterConfigDir for adapter sections. Both are joined
// as paths; the process's current directory is never changed for them.
struct PathBases {
  std::string configDir;   // empty when the current directory cannot be read
  std::string adapterDir;  // empty when the root section names none
  ConfigSection* root = nullptr;
};

PathBases MakePathBases(const char* configPath, ConfigSection* root) {
  PathBases bases;
  bases.root = root;
  bases.configDir = baselib::absoluteDirectory(baselib::currentDirectory(), baselib::configDirectory(configPath));
  if (const char* adapterDir = EntryValue(root, kAdapterConfigDir)) {
    bases.adapterDir = baselib::absoluteDirectory(bases.configDir, adapterDir);
  }
  return bases;
}

// A "." value of an adapter section is relative to the adapter configuration
// directory named in the root section; without one it stays as written.
std::string AbsoluteAgainstAdapterDir(const PathBases& bases, const char* value) {
  return baselib::joinedOrAsWritten(bases.adapterDir, value);
}

// InfoLib, ConvLib, WorkDir and the other path keys: the adapter section's
// value, else the root section's.
std::string ResolvePath(ConfigSection* section, const PathBases& bases, const char* key) {
  const char* value = EntryValue(section, key);
  bool fromRoot = false;
  if (value == nullptr) {
    value = EntryValue(bases.root, key);
    fromRoot = true;
  }
  if (value == nullptr) return "";
  if (value[0] != '.') return value;
  return fromRoot ? baselib::joinedOrAsWritten(bases.configDir, value) : AbsoluteAgainstAdapterDir(bases, value);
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

void ReadJavaSettings(AdapterEntry* entry, ConfigSection* section, const PathBases& bases) {
  ConfigSection* root = bases.root;
  AssignString(&entry->javaVM, ResolvePath(section, bases, "JavaVM").c_str());
  std::string jarDir = ResolvePath(section, bases, "JavaJarDir");
  if (!IsDirectory(jarDir)) {
    std::string parent = ExecutableDir();
    size_t slash = parent.rfind('/');
    if (slash != std::string::npos) parent.resize(slash);
    jarDir = parent + "/lib" + "/java";
  }
  AssignString(&entry->javaJarDir, jarDir.c_str());
  std::string libDir = ResolvePath(section, bases, "JavaLibDir");
  if (!IsDirectory(libDir)) libDir = ExecutableDir() + "/../bin";
  AssignString(&entry->javaLibDir, libDir.c_str());
  const char* classPath = EntryValue(section, "JavaClassPath");
  if (classPath == nullptr) classPath = EntryValue(root, "JavaClassPath");
  AssignString(&entry->javaClassPath, classPath);
  AssignString(&entry->javaClass, EntryValue(section, "JavaClass"));
}

// Every entry of the section goes to the adapter as a property; "." values of
// "Dir" keys become absolute.
void CopyProperties(AdapterEntry* entry, ConfigSection* section, const PathBases& bases) {
  for (ConfigEntry* item = section->first; item != nullptr; item = item->next) {
    const char* value = item->value != nullptr ? item->value : "";
    if (value[0] == '.' && strstr(item->key, "Dir") != nullptr) {
      AddAdapterProperty(entry, item->key, AbsoluteAgainstAdapterDir(bases, value).c_str());
    } else {
      AddAdapterProperty(entry, item->key, value);
    }
  }
}

void RegisterSection(ConfigSection* section, const PathBases& bases) {
  LogToCallback(5, 0, "NopaInitialize: Attempting to register adapter '%s'", section->name);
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
  if (entry == nullptr) return;
  entry->enabled = ParseBoolean(EntryValue(section, "Enable"));
  entry->supportsProperties = ParseBoolean(EntryValue(section, "SupportsProperties"));
  entry->supportsHighlighting = ParseBoolean(EntryValue(section, "SupportsHighlighting"));
  entry->isDotNet = ParseBoolean(EntryValue(section, "IsDotNet"));
  entry->isJava = ParseBoolean(EntryValue(section, "IsJava"));
  if (entry->isDotNet) {
    AssignString(&entry->dotNetAssembly, ResolvePath(section, bases, "DotNetAssembly").c_str());
    AssignString(&entry->dotNetClass, EntryValue(section, "DotNetClass"));
  }
  if (entry->isJava) ReadJavaSettings(entry, section, bases);
  CopyProperties(entry, section, bases);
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

  PathBases bases = MakePathBases(configPath, root);
  for (ConfigSection* section = config->first; section != nullptr; section = section->next) {
    if (section->name != nullptr && section->name[0] != '\0') RegisterSection(section, bases);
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
