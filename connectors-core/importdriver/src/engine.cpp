// The engine record: creation, loading of a data source, deletion, the
// console mode with its change lines and the break flag.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <new>
#include <string>

#include "baselib/memory.h"
#include "conflocator/conf_locator.h"
#include "engine_state.h"

namespace importdriver {
namespace {

// Upper bound in seconds for IndexInterval.
constexpr int kMaxIndexInterval = 3600;
constexpr int kPathSize = 1024;

// Reads only leading digits: "90" gives 90, "12s" gives 12 and "abc" gives 0. Any leading '-'
// gives 0. The running value is pinned at 3601 once it passes the bound, so long inputs cannot
// overflow, and "99999" ends as 3600.
int ParseInterval(const char* text) {
  long long value = 0;
  bool negative = *text == '-';
  if (negative) ++text;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > kMaxIndexInterval) value = kMaxIndexInterval + 1;
  }
  if (negative) return 0;
  return value > kMaxIndexInterval ? kMaxIndexInterval : static_cast<int>(value);
}

// Only the first character counts: "yes" passes with "TtYy", and "1" passes only where '1' is
// among the letters, as for Enable but not for StoreCopy. Null and empty values are false.
bool BeginsYes(const char* value, const char* letters) {
  return value != nullptr && value[0] != '\0' && strchr(letters, value[0]) != nullptr;
}

void LogInstalled(VyrEngine* engine) {
  // The connectors and data sources are listed only at log level 4 or above; each enumerator
  // advances index and stops at its first non-zero return.
  if (Logger_GetLogLevel(engine->logger) < 4) return;
  char name[256];
  int index = 0;
  while (VyrEnumerateConnectors(&index, name, sizeof name) == 0) {
    Logger_LogInfo(engine->logger, "VyrEngine_New", "Connector %s is installed", name);
  }
  index = 0;
  while (VyrEnumerateDataSources(&index, name, sizeof name) == 0) {
    Logger_LogInfo(engine->logger, "VyrEngine_New", "Data source %s is installed", name);
  }
}

// Releases in reverse of setup: filter API, registry, connector, framework, then configuration
// data. FreeEngine is also reached from a partly built engine, where dataSource is still null and
// the connector step is skipped.
void FreeEngine(VyrEngine* engine) {
  const char* context = "VyrEngine";
  ReleaseFilterApi();
  Logger_LogDebug(engine->logger, context, "Uninitializing local registry");
  VyrRegistry_Uninitialize(engine->registry);
  Logger_LogDebug(engine->logger, context, "Uninitializing connectors");
  // The connector releases what its connections left before it is unloaded.
  if (engine->dataSource != nullptr) VyrUninitializeConnector(ConnectorId(engine));
  VyrUninitialize();
  Logger_LogDebug(engine->logger, context, "Unloading engine configuration data");
  KvoMemFree(engine->configPath);
  if (engine->filterConfigPath != nullptr) {
    Logger_LogDebug(engine->logger, context, "Unloading file filter configuration data");
    KvoMemFree(engine->filterConfigPath);
  }
  if (engine->filterConfig != nullptr) {
    Logger_LogDebug(engine->logger, context, "Unloading file filter config");
    Config_Close(engine->filterConfig);
  }
  if (engine->propertyMap != nullptr) Logger_LogDebug(engine->logger, context, "Unloading property map");
  SPropMap_Free(engine->propertyMap);
  SUGMapConf_Free(engine->userMap);
  Logger_LogDebug(engine->logger, context, "Unloading self");
  delete engine;
}

}  // namespace

// Both accessors need a loaded data source; run entry points check this first with CheckRunnable.
const char* ConnectorId(const VyrEngine* engine) {
  return engine->dataSource->connector->id;
}
const char* DataSourceName(const VyrEngine* engine) {
  return engine->dataSource->name;
}

// Returns 0 when a run may go ahead; otherwise the code is recorded as the framework's last error
// and returned.
int CheckRunnable(VyrEngine* engine) {
  if (engine == nullptr) return VyrSetLastError(VYR_ENGINE_NULL, "Connector framework engine pointer was NULL");
  if (engine->dataSource == nullptr) {
    return VyrSetLastError(VYR_ENGINE_NO_DATA_SOURCE, "No data source has been loaded");
  }
  return 0;
}

// A failure with no recorded code still gives a non-zero result, VyrErrorUnknown.
int ConnectorFailureCode() {
  int code = VyrGetLastErrorCode();
  return code != 0 ? code : VyrErrorUnknown;
}

// Empty when the directory is not found; Load then skips the default map files.
std::string QelConfigDir() {
  char dir[kPathSize] = "";
  if (!conflocator::GetRunningProgramConfDir(dir, sizeof dir)) return "";
  return dir;
}

// Control characters, the backslash and the Unicode line ends escaped, so
// that no name can end the line or start a forged one, and every line reads
// back as one name.
std::string Shown(const char* id) {
  std::string out;
  for (const char* p = id != nullptr ? id : ""; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // Reading p[1] stays inside the string, because *p is not the terminator here.
    const unsigned char next = static_cast<unsigned char>(p[1]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else if (c == 0xc2 && next == 0x85) {  // U+0085 NEXT LINE
      out += "\\u0085";
      ++p;
    } else if (c == 0xe2 && next == 0x80 &&
               (static_cast<unsigned char>(p[2]) == 0xa8 || static_cast<unsigned char>(p[2]) == 0xa9)) {
      out += static_cast<unsigned char>(p[2]) == 0xa8 ? "\\u2028" : "\\u2029";  // line and paragraph separators
      p += 2;
    } else {
      // Every other byte passes unchanged, including the rest of multi-byte UTF-8.
      out += static_cast<char>(c);
    }
  }
  return out;
}

int PrintChange(VyrEngine* engine, const VyrImportItem* item) {
  if (engine == nullptr || item == nullptr) return VYR_ENGINE_NULL;
  // Nothing is printed unless console mode is 1 and the item has a non-empty id.
  if (engine->consoleMode != 1 || item->id == nullptr || item->id[0] == '\0') return 0;
  const char* suffix = item->container != 0 ? "/*.*" : "";
  const std::string id = Shown(item->id);
  if (item->changeKind == VYR_CHANGE_DELETED) {
    printf("[DEL] %s%s\n", id.c_str(), suffix);
  } else if (item->changeKind == VYR_CHANGE_RENAMED) {
    printf("[REN] %s%s\n  --> %s%s\n", Shown(item->oldId).c_str(), suffix, id.c_str(), suffix);
  } else {
    printf("[MOD] %s%s\n", id.c_str(), suffix);
  }
  // Flushing makes each line appear at once when standard output is a pipe or file.
  fflush(stdout);
  return 0;
}

void MarkForRetry(VyrImportItem* item) {
  // Replaces the item's timestamp with a seconds timestamp of 0.
  VyrTimestamp_SetSeconds(&item->timestamp, 0);
}

}  // namespace importdriver

using namespace importdriver;

KVO_API VyrEngine* VyrEngine_New(const char* configPath, Logger* logger) {
  const char* context = "VyrEngine_New";
  // The framework is initialized before the engine is allocated, so a failure leaves nothing to
  // free; if the allocation fails, the initialization is undone.
  if (configPath == nullptr || VyrInitialize(configPath) != 0) {
    Logger_LogFatalError(logger, context, 0, "Failed to initialize the Orvoqel connector API");
    return nullptr;
  }
  auto* engine = new (std::nothrow) VyrEngine;
  if (engine == nullptr) {
    VyrUninitialize();
    return nullptr;
  }
  engine->configPath = KvoStrDup(configPath);
  engine->logger = logger;
  if (Config* conf = Config_Open(configPath)) {
    // IndexInterval is read only when present and non-empty; otherwise the engine keeps the value
    // it was built with.
    ConfigEntry* entry = conf->first != nullptr ? Config_GetEntry(conf->first, "IndexInterval") : nullptr;
    if (entry != nullptr && entry->value[0] != '\0') engine->indexInterval = ParseInterval(entry->value);
    Config_Close(conf);
  }
  // nopa.conf goes in the folder of configPath: "conf/vyr.conf" gives "conf/nopa.conf". '\\' is
  // used only when there is no '/'. A bare file name has no folder, so the engine is returned
  // without a filter configuration.
  std::string path = configPath;
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) cut = path.rfind('\\');
  if (cut != std::string::npos) engine->filterConfigPath = KvoStrDup((path.substr(0, cut) + "/nopa.conf").c_str());

  engine->registry = VyrRegistry_Initialize(configPath, logger);
  if (engine->registry == nullptr) {
    Logger_LogError(logger, context, 0, "Unable to initialize the Orvoqel registry (local)");
    // dataSource is still null here, so FreeEngine skips the connector.
    FreeEngine(engine);
    return nullptr;
  }
  LogInstalled(engine);
  if (engine->filterConfigPath == nullptr) return engine;

  engine->filterConfig = Config_Open(engine->filterConfigPath);
  if (engine->filterConfig == nullptr) {
    Logger_LogError(logger, context, VYR_ENGINE_FILTER_CONFIG, "Unable to load file filter config from %s",
                    engine->filterConfigPath);
    VyrSetLastError(VYR_ENGINE_FILTER_CONFIG, "Unable to load file filter config from %s", engine->filterConfigPath);
    FreeEngine(engine);
    return nullptr;
  }
  Config_DirOpen(engine->filterConfig, "", "AdapterConfigDir");
  if (ConfigSection* outsidein = Config_GetSection(engine->filterConfig, "outsidein")) {
    ConfigEntry* enable = Config_GetEntry(outsidein, "Enable");
    // A missing Enable entry means enabled; otherwise the first character must be 1, T, t, Y or y.
    // Without the section, the flag is unchanged.
    engine->outsideInEnabled = enable == nullptr || BeginsYes(enable->value, "1TtYy") ? 1 : 0;
    if (engine->outsideInEnabled && Logger_GetLogLevel(logger) >= 5) {
      Logger_LogDebug(logger, context, "OutsideIn detected.");
    }
  }
  return engine;
}

KVO_API void VyrEngine_Delete(VyrEngine* engine) {
  if (engine != nullptr) FreeEngine(engine);
}

KVO_API int VyrEngine_Load(VyrEngine* engine, const char* dataSourceName) {
  const char* context = "VyrEngine_Load";
  if (engine == nullptr) return VyrSetLastError(VYR_ENGINE_NULL, "Connector framework engine pointer was NULL");
  // One engine serves one data source: its connector and registry store stay
  // bound to it until the engine is deleted.
  if (engine->dataSource != nullptr) {
    Logger_LogError(engine->logger, context, VYR_ENGINE_ALREADY_LOADED,
                    "Data source \"%s\" is already loaded; \"%s\" needs an engine of its own", engine->dataSource->name,
                    dataSourceName != nullptr ? dataSourceName : "");
    return VyrSetLastError(VYR_ENGINE_ALREADY_LOADED, "Data source \"%s\" is already loaded", engine->dataSource->name);
  }
  std::string configDir = QelConfigDir();
  // A null name is looked up as the empty name.
  DataSourceEntry* source = VyrGetDataSource(dataSourceName != nullptr ? dataSourceName : "");
  if (source == nullptr) return VyrGetLastErrorCode();
  const char* connectorId = source->connector->id;
  int result = VyrLoadConnector(connectorId, 1);
  if (result != 0) return result;
  // DataSource is set before any of the data source's own properties are sent.
  VyrSetConnectorProperty(connectorId, "DataSource", source->name);

  // StoreCopy is found in a first pass because LocalStore may come before it in the list, and
  // opening the store needs the flag. Only the first StoreCopy counts.
  int storeCopy = 0;
  for (VyrProperty* p = source->properties; p != nullptr; p = p->next) {
    if (strcasecmp(p->name, "StoreCopy") == 0) {
      storeCopy = BeginsYes(p->value, "TtYy") ? 1 : 0;
      break;
    }
  }
  const char* propertyMapFile = nullptr;
  const char* userMapFile = nullptr;
  // Every property, LocalStore and the map files included, is also passed to the connector; the
  // first failure ends the loop and becomes the result.
  for (VyrProperty* p = source->properties; p != nullptr; p = p->next) {
    if (strcasecmp(p->name, "LocalStore") == 0 && p->value[0] != '\0') {
      result = VyrRegistry_OpenLocal(engine->registry, p->value, storeCopy);
      if (result != 0) break;
    } else if (strcasecmp(p->name, "PropertyMapFile") == 0) {
      propertyMapFile = p->value;
    } else if (strcasecmp(p->name, "UserMapFile") == 0) {
      userMapFile = p->value;
    }
    result = VyrSetConnectorProperty(connectorId, p->name, p->value);
    if (result != 0) break;
  }
  // The data source is recorded even when the loop failed, so a later Load on this engine returns
  // VYR_ENGINE_ALREADY_LOADED.
  engine->dataSource = source;

  // A non-empty PropertyMapFile wins, then std_propmap.conf in the config folder. An empty
  // PropertyMapFile with no config folder starts from "". With neither the property nor a config
  // folder, there is no map.
  SPropMap_Free(engine->propertyMap);
  engine->propertyMap = nullptr;
  if (propertyMapFile != nullptr && propertyMapFile[0] != '\0') {
    engine->propertyMap = SPropMap_InitFromFile(propertyMapFile, configDir, engine->logger);
  } else if (!configDir.empty()) {
    engine->propertyMap = SPropMap_InitFromFile((configDir + "/std_propmap.conf").c_str(), configDir, engine->logger);
  } else if (propertyMapFile != nullptr) {
    engine->propertyMap = SPropMap_InitFromFile("", configDir, engine->logger);
  }

  // A non-empty UserMapFile wins. With no such property, orvoqel.usermap in the config folder is
  // used. An empty UserMapFile, or no config folder, turns mapping off.
  SUGMapConf_Free(engine->userMap);
  engine->userMap = nullptr;
  if (userMapFile != nullptr && userMapFile[0] != '\0') {
    Logger_LogInfo(engine->logger, context, "Trying to load usermap from custom location %s", userMapFile);
    engine->userMap = SUGMapConf_InitFromFile(userMapFile, engine->logger);
  } else if (userMapFile == nullptr && !configDir.empty()) {
    Logger_LogInfo(engine->logger, context, "Trying to load usermap from default location");
    engine->userMap = SUGMapConf_InitFromFile((configDir + "/orvoqel.usermap").c_str(), engine->logger);
  } else {
    Logger_LogInfo(engine->logger, context, "Not using user and group name mapping with this data source");
  }
  return result;
}

KVO_API int VyrEngine_SetConsoleMode(VyrEngine* engine, int on) {
  if (engine == nullptr) return VYR_ENGINE_NULL;
  // Normalized to 0 or 1 because PrintChange prints only when it is exactly 1.
  engine->consoleMode = on != 0 ? 1 : 0;
  return 0;
}

KVO_API int VyrEngine_SetBreakFlag(VyrEngine* engine) {
  if (engine == nullptr) return VyrSetLastError(VYR_ENGINE_NULL, "Connector framework engine pointer was NULL");
  // breakEvent is read under breakLock; while it is null there is no event to signal and 0 is
  // returned.
  std::lock_guard<std::mutex> hold(engine->breakLock);
  if (engine->breakEvent == nullptr) return 0;
  KvoSetEvent(engine->breakEvent);
  return 1;
}
