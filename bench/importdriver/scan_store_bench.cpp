// A scan's cost against the store it shares, in one run: a one-file data
// source scanned by ingesthost in a store of its own, against the same data
// source in a store that also holds the records of another data source
// (10,000 by default), in alternating rounds whose medians count; goal: a
// ratio near 1, the scan's cost growing with its own items and not with the
// store. The stored-times read alone (in process) is printed for both, and
// beside it a read of every record's head fields, which a scan used to do;
// that read against the same read of only the other data source's records,
// nearly all of them; goal: near 1.
// The set-up is importdriver_bench's: the build tree as the installation, the
// shipped vyr.conf and adapters, the engine tests' scripted connector.
//   scan_store_bench [--others N] [--repeats N]
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_common.h"
#include "connectorbase/import_item.h"
#include "itemstore/item_registry.h"
#include "norbrtl64/norbrtl.h"

namespace fs = std::filesystem;

namespace {

const char* const kUser = "benchuser";
const char* const kPassword = "bench-Pw-47";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "scan_store_bench: %s\n", what.c_str());
  std::exit(1);
}

void write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) die("cannot write " + path);
}

void admin(const std::string& arguments, const std::string& input = "") {
  std::string command = std::string(NORBADMIN_PATH) + " " + arguments + " >/dev/null 2>&1";
  FILE* pipe = popen(command.c_str(), "w");
  if (pipe == nullptr) die("cannot start norbadmin");
  std::fputs(input.c_str(), pipe);
  if (pclose(pipe) != 0) die("norbadmin " + arguments + " failed");
}

VyrRegistry* openRegistry(const std::string& conf, const char* store) {
  VyrRegistry* registry = VyrRegistry_Initialize(conf.c_str(), nullptr);
  if (registry == nullptr || VyrRegistry_OpenLocal(registry, store, 0) != 0) die(std::string("cannot open ") + store);
  return registry;
}

// count records of the data source "bulk" as a folder import leaves them:
// an id, a time, the file's bytes and its text.
void fillOthers(const std::string& conf, const char* store, size_t count) {
  VyrRegistry* registry = openRegistry(conf, store);
  for (size_t n = 0; n < count; ++n) {
    const std::string id = "/bulk/dept" + std::to_string(n % 100) + "/doc" + std::to_string(n) + ".txt";
    std::string content = "Quarterly report " + std::to_string(n) + ": figures, remarks and the plan.\n";
    for (int i = 0; i < 4; ++i) content += "Line " + std::to_string(i) + " of document " + std::to_string(n) + ".\n";
    VyrImportItem* item = VyrImportItem_New(id.c_str(), nullptr);
    VyrTimestamp_SetSeconds(&item->timestamp, 1700000000u + n);
    VyrImportValue* value = VyrImportValue_New("content");
    VyrImportValue_SetBinary(value, content.data(), content.size(), 1);
    VyrImportValue_AppendExtractedText(value, content.data(), static_cast<int>(content.size()));
    VyrImportItem_AddValue(item, value);
    if (VyrRegistry_PutItem(registry, item, "script", "bulk") != 0) die("PutItem failed");
    VyrImportItem_Delete(item);
  }
  VyrRegistry_Index(registry, 0);
  VyrRegistry_Uninitialize(registry);
}

// ingesthost as scripts/run imports: new and modified items of the data
// source; seconds, and the records it stored (change lines counted).
double ingest(const std::string& conf, const std::string& source, const std::string& logs, size_t* stored) {
  fs::create_directories(logs);
  const std::string changes = logs + "/changes.txt";
  bool ok = false;
  const double ms = bench::TimeMs(
      [&] {
        return bench::RunProgramCode({INGESTHOST_PATH, "-conf", conf, "-datasource", source, "-new", "-modified",
                                      "-logtofile", "-logdir", logs},
                                     changes, true) == 0;
      },
      &ok);
  if (!ok) die("ingesthost failed (logs in " + logs + ")");
  std::ifstream in(changes);
  *stored = 0;
  for (std::string line; std::getline(in, line);) *stored += line.find("[MOD] ") != std::string::npos ? 1 : 0;
  return ms / 1000.0;
}

// The median milliseconds of the data source's stored-times read.
double readTimesMs(const std::string& conf, const char* store, const char* source, size_t* items) {
  VyrRegistry* registry = openRegistry(conf, store);
  auto count = [](void* user, const char*, uint64_t, uint64_t) { ++*static_cast<size_t*>(user); };
  const double ms = bench::MedianMs(21, [&] {
    *items = 0;
    if (VyrRegistry_ReadItemTimes(registry, "script", source, count, items) != 0) die("ReadItemTimes failed");
  });
  VyrRegistry_Uninitialize(registry);
  return ms;
}

// The head fields a scan reads (numbers of itemregistry.design: id,
// connector, data source, time, expiry) of every record of the store, or
// of the records of one data source (source not null).
double readHeadFieldsMs(const std::string& conf, const char* store, const char* source, size_t* records) {
  VyrRegistry* registry = openRegistry(conf, store);  // logs the session in
  const int fields[] = {2, 22, 23, 5, 9};
  auto count = [](void* user, int, const char* const*, const int*) {
    ++*static_cast<size_t*>(user);
    return 0;
  };
  const double ms = bench::MedianMs(21, [&] {
    *records = 0;
    const int status = source == nullptr ? VykReadHeadFields(store, fields, 5, count, records)
                                         : VykReadHeadFieldsWhere(store, 23, source, static_cast<int>(strlen(source)),
                                                                  fields, 5, count, records);
    if (status != VYK_OK) die("reading the head fields failed");
  });
  VyrRegistry_Uninitialize(registry);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  size_t others = 10000;
  int repeats = 30;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--others") == 0) others = static_cast<size_t>(std::atol(argv[i + 1]));
    if (std::strcmp(argv[i], "--repeats") == 0) repeats = std::max(1, std::atoi(argv[i + 1]));
  }
  const std::string dir = bench::ScratchDir("scan_store_bench");
  if (dir.empty()) die("cannot make a work directory");
  // The imports extract text through the adapters, which start the build
  // tree's text server on demand; it goes when the bench ends, also by die().
  static const bench::OwnTextServer textServer(fs::path(INGESTHOST_PATH).parent_path().string());
  std::string area = dir + "/area";
  fs::create_directories(area);
  setenv("NORBRTL_DATA_AREA", area.c_str(), 1);
  write(dir + "/registry.conf", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Pellam\\Orvoqel]\nORVOQEL_HOME=" INSTALLATION_DIR "\n");
  setenv("ORVOQEL_REGISTRY", (dir + "/registry.conf").c_str(), 1);
  unsetenv("QEL_CONFIG_DIR");
  admin(std::string("create OWN ") + ITEMREGISTRY_DESIGN);
  admin(std::string("create SHARED ") + ITEMREGISTRY_DESIGN);
  admin(std::string("adduser ") + kUser, std::string(kPassword) + "\n");
  if (std::system(IFILTERREG_PATH " >/dev/null 2>&1") != 0) die("ifilterreg failed");
  std::string conf = dir + "/conf/vyr.conf";
  write(conf, bench::ReadFile(SHIPPED_CONF_DIR "/vyr.conf") + "\nRegistryUser=" + kUser +
                  "\nRegistryPass=" + kPassword + "\n");
  write(dir + "/conf/vyr.connectors.d/script.conf",
        std::string("[script]\nType=ImportConnector\nEnable=yes\nConnectorLib=") + SCRIPTCONNECTOR_PATH + "\n");
  write(dir + "/conf/nopa.conf", "AdapterConfigDir=" SHIPPED_CONF_DIR "/nopa.d\n");
  // The same one-file tree for both data sources, each in its store.
  write(dir + "/tree/report.txt", "Quarterly report: figures, remarks and the plan for the next term.\n");
  write(dir + "/script.txt", "tree " + dir + "/tree\n");
  for (const auto& [source, store] : {std::pair{"alone", "OWN"}, std::pair{"beside", "SHARED"}}) {
    write(dir + "/conf/vyr.importds.d/" + source + ".conf", std::string("[") + source +
                                                                "]\nType=DataSource\nEnable=yes\nConnector=script\n"
                                                                "LocalStore=" +
                                                                store + "\nScript=" + dir + "/script.txt\n");
  }
  fillOthers(conf, "SHARED", others);

  size_t storedAlone = 0, storedBeside = 0, storedAgain = 0;
  ingest(conf, "alone", dir + "/logs/alone-first", &storedAlone);
  ingest(conf, "beside", dir + "/logs/beside-first", &storedBeside);
  std::vector<double> alone;
  std::vector<double> beside;
  for (int i = 0; i < repeats; ++i) {
    size_t stored = 0;
    alone.push_back(ingest(conf, "alone", dir + "/logs/alone" + std::to_string(i), &stored));
    storedAgain += stored;
    beside.push_back(ingest(conf, "beside", dir + "/logs/beside" + std::to_string(i), &stored));
    storedAgain += stored;
  }
  size_t timesAlone = 0, timesBeside = 0, records = 0;
  const double readAlone = readTimesMs(conf, "OWN", "alone", &timesAlone);
  const double readBeside = readTimesMs(conf, "SHARED", "beside", &timesBeside);
  const double readEvery = readHeadFieldsMs(conf, "SHARED", nullptr, &records);
  size_t timesBulk = 0;
  const double readBulk = readHeadFieldsMs(conf, "SHARED", "bulk", &timesBulk);

  std::printf("scan_store_bench: a one-file data source; the shared store also holds %zu records of another\n", others);
  bench::PrintRatio(
      "scan by ingesthost (median of " + std::to_string(repeats) + "), shared store (ours) vs store of its own (peer)",
      bench::Median(beside), bench::Median(alone), "s");
  std::printf("  goal: near 1.00\n");
  bench::PrintRatio("stored times read in process, shared store (ours) vs store of its own (peer)", readBeside,
                    readAlone, "ms");
  std::printf("  beside it: the head fields of every record of the shared store (%zu records): %.3f ms\n", records,
              readEvery);
  bench::PrintRatio("head fields of the other data source's " + std::to_string(timesBulk) +
                        " records (ours) vs of every record (peer)",
                    readBulk, readEvery, "ms");
  std::printf("  goal: near 1.00, a large data source read about as fast as the whole store\n");
  if (storedAlone != 1 || storedBeside != 1 || storedAgain != 0 || timesAlone != 1 || timesBeside != 1 ||
      timesBulk != others) {
    std::fprintf(stderr, "scan_store_bench: expected one record stored by each first scan, none again\n");
    return 1;
  }
  fs::remove_all(dir);
  return 0;
}
