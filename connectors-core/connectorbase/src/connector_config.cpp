// VyrInitialize and VyrUninitialize: the connector and data-source tables
// built from vyr.conf merged with the "*.conf" files of its connector and
// data-source directories.
#include <limits.h>
#include <string.h>

#include <string>

#include "baselib/config.h"
#include "baselib/files.h"
#include "baselib/memory.h"
#include "baselib/process.h"
#include "baselib/strings.h"
#include "baselib_internal/config_paths.h"
#include "baselib_internal/current_directory.h"
#include "framework_state.h"

namespace connectorbase {
namespace {

constexpr const char* kConnectorConfigDir = "ConnectorConfigDir";
constexpr const char* kDataSourceConfigDir = "DataSourceConfigDir";
constexpr const char* kDefaultConnectorConfigDir = "./vyr.connectors.d";
constexpr const char* kDefaultDataSourceConfigDir = "./vyr.importds.d";

const char* EntryValue(ConfigSection* section, const char* key) {
  ConfigEntry* entry = Config_GetEntry(section, key);
  return entry != nullptr ? entry->value : nullptr;
}

// Where "." values resolve: the directory of vyr.conf for the root section,
// the root section's ConnectorConfigDir for connector sections and its
// DataSourceConfigDir for data-source sections. They are joined as paths;
// the process's current directory is never changed for them.
struct PathBases {
  std::string configDir;      // empty when the current directory cannot be read
  std::string connectorDir;   // empty when the root section names none
  std::string dataSourceDir;
  ConfigSection* root = nullptr;
};

PathBases MakePathBases(const char* configPath, ConfigSection* root) {
  PathBases bases;
  bases.root = root;
  bases.configDir = baselib::absoluteDirectory(baselib::currentDirectory(), baselib::configDirectory(configPath));
  if (const char* dir = EntryValue(root, kConnectorConfigDir)) {
    bases.connectorDir = baselib::absoluteDirectory(bases.configDir, dir);
  }
  if (const char* dir = EntryValue(root, kDataSourceConfigDir)) {
    bases.dataSourceDir = baselib::absoluteDirectory(bases.configDir, dir);
  }
  return bases;
}

// ConnectorLib, WorkDir and the other path keys: the connector section's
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
  return baselib::joinedOrAsWritten(fromRoot ? bases.configDir : bases.connectorDir, value);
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
  return !path.empty() && KvoStatFile(&stat, path.c_str()) == 0 && (stat.mode & KVO_FILE_DIRECTORY) != 0;
}

std::string ExecutableDir() {
  char buffer[PATH_MAX] = "";
  if (GetExecutablePath(buffer, sizeof(buffer)) == nullptr) return "";
  return buffer;
}

void ReadJavaSettings(ConnectorEntry* entry, ConfigSection* section, const PathBases& bases) {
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
  if (classPath == nullptr) classPath = EntryValue(bases.root, "JavaClassPath");
  AssignString(&entry->javaClassPath, classPath);
  AssignString(&entry->javaClass, EntryValue(section, "JavaClass"));
}

// A "." value of a key containing "Dir" becomes absolute against base.
std::string PropertyValue(const ConfigEntry* item, const std::string& base) {
  const char* value = item->value != nullptr ? item->value : "";
  if (value[0] == '.' && strstr(item->key, "Dir") != nullptr) return baselib::joinedOrAsWritten(base, value);
  return value;
}

void RegisterConnectorSection(ConfigSection* section, const PathBases& bases) {
  std::string connectorLib = ResolvePath(section, bases, "ConnectorLib");
  std::string workDir = ResolvePath(section, bases, "WorkDir");
  ConnectorRegistration registration = {section->name, EntryValue(section, "Label"),
                                        EntryValue(section, "Manufacturer"), connectorLib.c_str(), workDir.c_str()};
  ConnectorEntry* entry = RegisterConnector(registration);
  if (entry == nullptr) return;
  entry->supportsActiveMonitoring = ParseBoolean(EntryValue(section, "SupportsActiveMonitoring"));
  entry->supportsOnDemandScanning = ParseBoolean(EntryValue(section, "SupportsOnDemandScanning"));
  entry->enabled = ParseBoolean(EntryValue(section, "Enable"));
  entry->isDotNet = ParseBoolean(EntryValue(section, "IsDotNet"));
  entry->isJava = ParseBoolean(EntryValue(section, "IsJava"));
  if (entry->isDotNet) {
    AssignString(&entry->dotNetAssembly, ResolvePath(section, bases, "DotNetAssembly").c_str());
    AssignString(&entry->dotNetClass, EntryValue(section, "DotNetClass"));
  }
  if (entry->isJava) ReadJavaSettings(entry, section, bases);
  for (ConfigEntry* item = section->first; item != nullptr; item = item->next) {
    AddConnectorProperty(entry, item->key, PropertyValue(item, bases.connectorDir).c_str());
  }
}

bool PrependProperty(DataSourceEntry* source, const char* name, const std::string& value) {
  auto* property = static_cast<VyrProperty*>(KvoMemAlloc(sizeof(VyrProperty)));
  if (property == nullptr) return false;
  property->name = KvoStrDup(name);
  property->value = KvoStrDup(value.c_str());
  if (property->name == nullptr || property->value == nullptr) {
    KvoMemFree(property->name);
    KvoMemFree(property->value);
    KvoMemFree(property);
    return false;
  }
  property->next = source->properties;
  source->properties = property;
  return true;
}

void RegisterDataSourceSection(ConfigSection* section, const PathBases& bases) {
  const char* connectorId = EntryValue(section, "Connector");
  ConnectorEntry* connector = VyrGetConnector(connectorId != nullptr ? connectorId : "");
  if (connector == nullptr) return;
  auto* source = static_cast<DataSourceEntry*>(KvoMemAlloc(sizeof(DataSourceEntry)));
  if (source == nullptr) return;
  source->name = KvoStrDup(section->name);
  source->enabled = ParseBoolean(EntryValue(section, "Enable"));
  source->connector = connector;
  bool ok = source->name != nullptr;
  for (ConfigEntry* item = section->first; ok && item != nullptr; item = item->next) {
    if (KvoStrNoCaseEquals(item->key, "Enable") || KvoStrNoCaseEquals(item->key, "Type") ||
        KvoStrNoCaseEquals(item->key, "Connector")) {
      continue;
    }
    ok = PrependProperty(source, item->key, PropertyValue(item, bases.dataSourceDir));
  }
  if (!ok || !AddDataSource(source)) {
    FreeDataSource(source);
    VyrSetLastError(VyrErrorUnknown, "Cannot register data source \"%s\": out of memory.", section->name);
  }
}

bool IsNamedSectionOfType(ConfigSection* section, const char* type) {
  if (section->name == nullptr || section->name[0] == '\0') return false;
  const char* value = EntryValue(section, "Type");
  return value != nullptr && KvoStrNoCaseEquals(value, type);
}

}  // namespace
}  // namespace connectorbase

using namespace connectorbase;

KVO_API int VyrInitialize(const char* configPath) {
  ClearLastError();
  Config* config = configPath != nullptr ? Config_Open(configPath) : nullptr;
  if (config == nullptr) {
    VyrSetLastError(VyrErrorConfiguration, "VyrInitialize: Could not open configuration file \"%s\"",
                    configPath != nullptr ? configPath : "");
    LogToCallback(1, VyrErrorConfiguration, "VyrInitialize: Unable to continue.");
    return VyrErrorConfiguration;
  }
  ConfigSection* root = Config_GetSection(config, "");
  if (Config_GetEntry(root, kConnectorConfigDir) == nullptr) {
    Config_SetEntry(root, kConnectorConfigDir, kDefaultConnectorConfigDir);
  }
  if (Config_GetEntry(root, kDataSourceConfigDir) == nullptr) {
    Config_SetEntry(root, kDataSourceConfigDir, kDefaultDataSourceConfigDir);
  }
  Config_DirOpen(config, "", kConnectorConfigDir);
  Config_DirOpen(config, "", kDataSourceConfigDir);

  PathBases bases = MakePathBases(configPath, root);
  for (ConfigSection* section = config->first; section != nullptr; section = section->next) {
    if (IsNamedSectionOfType(section, "ImportConnector")) RegisterConnectorSection(section, bases);
  }
  for (ConfigSection* section = config->first; section != nullptr; section = section->next) {
    if (IsNamedSectionOfType(section, "DataSource")) RegisterDataSourceSection(section, bases);
  }
  Config_Close(config);
  ClearLastError();
  return 0;
}

KVO_API int VyrUninitialize(void) {
  UnregisterAll();
  return 0;
}
