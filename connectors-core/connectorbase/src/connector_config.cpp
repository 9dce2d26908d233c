// VyrInitialize and VyrUninitialize: the connector and data-source tables
// built from vyr.conf merged with the "*.conf" files of its connector and
// data-source directories.
#include <string>

#include "baselib/config.h"
#include "baselib/memory.h"
#include "baselib/strings.h"
#include "framework_state.h"
#include "plugincore/plugin_settings.h"

namespace connectorbase {
namespace {

using plugincore::EntryValue;
using plugincore::ParseBoolean;
using plugincore::PropertyValue;
using plugincore::ResolvePath;

// Name of the root-section key that holds the connector directory. VyrInitialize writes the
// default below into the root section when the key is absent, before Config_DirOpen reads the
// directory by this key name.
constexpr const char* kConnectorConfigDir = "ConnectorConfigDir";
constexpr const char* kDataSourceConfigDir = "DataSourceConfigDir";
constexpr const char* kDefaultConnectorConfigDir = "./vyr.connectors.d";
constexpr const char* kDefaultDataSourceConfigDir = "./vyr.importds.d";

// Where "." values resolve: the directory of vyr.conf for the root section,
// the root section's ConnectorConfigDir for connector sections and its
// DataSourceConfigDir for data-source sections.
struct PathBases {
  plugincore::SettingsBases connector;  // sectionDir: the connector directory
  std::string dataSourceDir;            // empty when the root section names none
};

// Computed once per VyrInitialize and shared by every section. The root section is kept in the
// connector bases beside the two directories, and both directories are taken from the root
// section's keys with the vyr.conf directory as base.
PathBases MakePathBases(const char* configPath, ConfigSection* root) {
  PathBases bases;
  bases.connector.root = root;
  bases.connector.configDir = plugincore::ConfigFileDirectory(configPath);
  bases.connector.sectionDir = plugincore::RootDirectory(root, bases.connector.configDir, kConnectorConfigDir);
  bases.dataSourceDir = plugincore::RootDirectory(root, bases.connector.configDir, kDataSourceConfigDir);
  return bases;
}

// Registers one connector under the section's name. ConnectorLib and WorkDir are resolved as
// paths, while Label and Manufacturer are passed as written. The registration holds only pointers
// into connectorLib and workDir, so RegisterConnector must run while those locals are in scope.
void RegisterConnectorSection(ConfigSection* section, const PathBases& bases) {
  std::string connectorLib = ResolvePath(section, bases.connector, "ConnectorLib");
  std::string workDir = ResolvePath(section, bases.connector, "WorkDir");
  ConnectorRegistration registration = {section->name, EntryValue(section, "Label"),
                                        EntryValue(section, "Manufacturer"), connectorLib.c_str(), workDir.c_str()};
  ConnectorEntry* entry = RegisterConnector(registration);
  // RegisterConnector returns null for an empty name or an allocation failure, with the last error
  // already set, so the section is skipped.
  if (entry == nullptr) return;
  entry->supportsActiveMonitoring = ParseBoolean(EntryValue(section, "SupportsActiveMonitoring"));
  entry->supportsOnDemandScanning = ParseBoolean(EntryValue(section, "SupportsOnDemandScanning"));
  entry->enabled = ParseBoolean(EntryValue(section, "Enable"));
  entry->isDotNet = ParseBoolean(EntryValue(section, "IsDotNet"));
  entry->isJava = ParseBoolean(EntryValue(section, "IsJava"));
  // The assembly is resolved as a path and the class is taken as plain text. Neither is read
  // unless IsDotNet parses true.
  if (entry->isDotNet) {
    AssignString(&entry->dotNetAssembly, ResolvePath(section, bases.connector, "DotNetAssembly").c_str());
    AssignString(&entry->dotNetClass, EntryValue(section, "DotNetClass"));
  }
  if (entry->isJava) plugincore::StoreJavaSettings(entry, section, bases.connector);
  // Every entry of the section becomes a connector property in section order, including keys
  // already used above such as Type and ConnectorLib. Values are resolved against the connector
  // directory.
  for (ConfigEntry* item = section->first; item != nullptr; item = item->next) {
    AddConnectorProperty(entry, item->key, PropertyValue(item, bases.connector.sectionDir).c_str());
  }
}

// Pushes onto the head of the list, so a source's properties end up in reverse section order. On a
// failed copy, whatever was allocated is freed and the list is left unchanged.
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

// The Connector entry must name a connector registered by the first pass of VyrInitialize. A
// missing entry is looked up as "". When no connector is found, the section is dropped without a
// source being built.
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
  // The loop stops at the first failed property. Enable and Connector are held in fields of the
  // source, and Type only selected the section, so these three are left out of the properties.
  // Values are resolved against the data-source directory.
  for (ConfigEntry* item = section->first; ok && item != nullptr; item = item->next) {
    if (KvoStrNoCaseEquals(item->key, "Enable") || KvoStrNoCaseEquals(item->key, "Type") ||
        KvoStrNoCaseEquals(item->key, "Connector")) {
      continue;
    }
    ok = PrependProperty(source, item->key, PropertyValue(item, bases.dataSourceDir));
  }
  // Any failure frees the source with every property added so far, so a half-built source never
  // reaches the tables.
  if (!ok || !AddDataSource(source)) {
    FreeDataSource(source);
    VyrSetLastError(VyrErrorUnknown, "Cannot register data source \"%s\": out of memory.", section->name);
  }
}

// The root section has an empty name and never matches. Type is compared without regard to case,
// so "Type=importconnector" matches "ImportConnector", and a section with no Type matches nothing.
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
  // A null path skips Config_Open, and the error message then shows "" as the file name.
  Config* config = configPath != nullptr ? Config_Open(configPath) : nullptr;
  if (config == nullptr) {
    VyrSetLastError(VyrErrorConfiguration, "VyrInitialize: Could not open configuration file \"%s\"",
                    configPath != nullptr ? configPath : "");
    LogToCallback(1, VyrErrorConfiguration, "VyrInitialize: Unable to continue.");
    return VyrErrorConfiguration;
  }
  ConfigSection* root = Config_GetSection(config, "");
  // The defaults must be in place before Config_DirOpen, which is given the key name rather than a
  // path.
  if (Config_GetEntry(root, kConnectorConfigDir) == nullptr) {
    Config_SetEntry(root, kConnectorConfigDir, kDefaultConnectorConfigDir);
  }
  if (Config_GetEntry(root, kDataSourceConfigDir) == nullptr) {
    Config_SetEntry(root, kDataSourceConfigDir, kDefaultDataSourceConfigDir);
  }
  Config_DirOpen(config, "", kConnectorConfigDir);
  Config_DirOpen(config, "", kDataSourceConfigDir);

  PathBases bases = MakePathBases(configPath, root);
  // Connectors are registered in a full first pass so that a data source can name a connector
  // defined in any file or section, in any order.
  for (ConfigSection* section = config->first; section != nullptr; section = section->next) {
    if (IsNamedSectionOfType(section, "ImportConnector")) RegisterConnectorSection(section, bases);
  }
  for (ConfigSection* section = config->first; section != nullptr; section = section->next) {
    if (IsNamedSectionOfType(section, "DataSource")) RegisterDataSourceSection(section, bases);
  }
  // The config is closed once both passes are done. From then on, entries hold only their own
  // copies of names and values.
  Config_Close(config);
  // Errors set by individual sections are cleared, so success is reported even when some sections
  // were dropped.
  ClearLastError();
  return 0;
}

KVO_API int VyrUninitialize(void) {
  UnregisterAll();
  return 0;
}
