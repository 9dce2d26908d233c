// The import engine against the peers named for it, in one run:
// - a first import of N small text and HTML files through the scripted
//   connector into a fresh store, against bare PutItem of the same items
//   (ids, times, content and text) into another fresh store; goal: at least
//   half the bare rate;
// - a re-import with nothing changed, against a bare stat walk of the same
//   tree; goal: at most 3 times the walk's time. The registry lookups alone
//   that a re-import needs are printed beside it.
// Both imports run ingesthost as a process, as scripts/run imports, in the
// shipped set-up: the build tree as the installation, the shipped vyr.conf
// with the registry's login and the shipped adapters; only the connector is
// the engine tests' scripted one.
//   importdriver_bench [--files N] [--repeats N]
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_common.h"
#include "connectorbase/import_item.h"
#include "itemstore/item_registry.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kUser = "benchuser";
const char* const kPassword = "bench-Pw-31";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "importdriver_bench: %s\n", what.c_str());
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

// N files in 100 folders, every other one HTML, a few hundred bytes each.
std::vector<std::string> makeTree(const std::string& root, size_t count) {
  std::vector<std::string> files;
  for (size_t n = 0; n < count; ++n) {
    bool html = n % 2 == 1;
    std::string path = root + "/dept" + std::to_string(n % 100) + "/doc" + std::to_string(n) + (html ? ".htm" : ".txt");
    std::string body = "Quarterly report " + std::to_string(n) + ": figures, remarks and the plan for the next term.\n";
    for (int i = 0; i < 4; ++i) body += "Line " + std::to_string(i) + " of document " + std::to_string(n) + ".\n";
    write(path, html ? "<html><body><p>" + body + "</p></body></html>\n" : body);
    files.push_back(path);
  }
  std::sort(files.begin(), files.end());
  return files;
}

double statWalk(const std::string& root, size_t* count) {
  Clock::time_point start = Clock::now();
  size_t n = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st;
    if (stat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ++n;
  }
  *count = n;
  return bench::SecondsSince(start);
}

// The bare registry: the items the engine stores, put one by one.
double barePuts(const std::string& conf, const std::vector<std::string>& files) {
  VyrRegistry* registry = VyrRegistry_Initialize(conf.c_str(), nullptr);
  if (registry == nullptr || VyrRegistry_OpenLocal(registry, "BARE", 0) != 0) die("cannot open the bare store");
  // The import reads the stored times before its puts, which leaves the
  // store its index of data sources: the bare puts pay for it alike.
  auto none = [](void*, const char*, uint64_t, uint64_t) {};
  if (VyrRegistry_ReadItemTimes(registry, "script", "docs", none, nullptr) != 0) die("cannot read the stored times");
  Clock::time_point start = Clock::now();
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct stat st;
    stat(file.c_str(), &st);
    VyrImportItem* item = VyrImportItem_New(file.c_str(), nullptr);
    VyrTimestamp_SetSeconds(&item->timestamp, static_cast<uint64_t>(st.st_mtim.tv_sec));
    VyrImportValue* value = VyrImportValue_New("content");
    VyrImportValue_SetBinary(value, content.data(), content.size(), 1);
    VyrImportValue_AppendExtractedText(value, content.data(), static_cast<int>(content.size()));
    VyrImportItem_AddValue(item, value);
    if (VyrRegistry_PutItem(registry, item, "script", "docs") != 0) die("PutItem failed");
    VyrImportItem_Delete(item);
  }
  VyrRegistry_Index(registry, 0);
  double seconds = bench::SecondsSince(start);
  VyrRegistry_Uninitialize(registry);
  return seconds;
}

// What a re-import cannot do without: one registry lookup per item.
double bareLookups(const std::string& conf, const std::vector<std::string>& files) {
  VyrRegistry* registry = VyrRegistry_Initialize(conf.c_str(), nullptr);
  if (registry == nullptr || VyrRegistry_OpenLocal(registry, "BARE", 0) != 0) die("cannot open the bare store");
  Clock::time_point start = Clock::now();
  for (const std::string& file : files) {
    VyrImportItem* item = VyrImportItem_New(file.c_str(), nullptr);
    if (VyrRegistry_GetItem(registry, item, 0, "script", "docs", file.c_str()) != 0) die("GetItem failed");
    VyrImportItem_Delete(item);
  }
  double seconds = bench::SecondsSince(start);
  VyrRegistry_Uninitialize(registry);
  return seconds;
}

// ingesthost as scripts/run imports: new and modified items of "docs", the
// shipped log level into a log file of its own directory, change lines on
// standard output (counted: records stored).
double ingest(const std::string& conf, const std::string& logs, size_t* stored) {
  fs::create_directories(logs);
  const std::string changes = logs + "/changes.txt";
  bool ok = false;
  const double ms = bench::TimeMs(
      [&] {
        return bench::RunProgramCode({INGESTHOST_PATH, "-conf", conf, "-datasource", "docs", "-new", "-modified",
                                      "-logtofile", "-logdir", logs},
                                     changes, true) == 0;
      },
      &ok);
  std::ifstream in(changes);
  *stored = 0;
  for (std::string line; std::getline(in, line);) *stored += line.find("[MOD] ") != std::string::npos ? 1 : 0;
  if (!ok) die("ingesthost failed (logs in " + logs + ")");
  return ms / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  size_t files = 10000;
  int repeats = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--files") == 0) files = static_cast<size_t>(std::atol(argv[i + 1]));
    if (std::strcmp(argv[i], "--repeats") == 0) repeats = std::max(1, std::atoi(argv[i + 1]));
  }
  const std::string dir = bench::ScratchDir("importdriver_bench");
  if (dir.empty()) die("cannot make a work directory");
  // The imports extract text through the adapters, which start the build
  // tree's text server on demand; it goes when the bench ends, also by die().
  static const bench::OwnTextServer textServer(fs::path(INGESTHOST_PATH).parent_path().string());
  std::string area = dir + "/area";
  fs::create_directories(area);
  setenv("NORBRTL_DATA_AREA", area.c_str(), 1);
  // The build tree is the installation (maps, user map, adapters); nothing
  // of the machine's configuration.
  write(dir + "/registry.conf", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Pellam\\Orvoqel]\nORVOQEL_HOME=" INSTALLATION_DIR "\n");
  setenv("ORVOQEL_REGISTRY", (dir + "/registry.conf").c_str(), 1);
  unsetenv("QEL_CONFIG_DIR");
  admin(std::string("create REG ") + ITEMREGISTRY_DESIGN);
  admin(std::string("create BARE ") + ITEMREGISTRY_DESIGN);
  admin(std::string("adduser ") + kUser, std::string(kPassword) + "\n");
  // The shipped text and office filters, for the ifilter adapter.
  if (std::system(IFILTERREG_PATH " >/dev/null 2>&1") != 0) die("ifilterreg failed");
  std::string conf = dir + "/conf/vyr.conf";
  write(conf, bench::ReadFile(SHIPPED_CONF_DIR "/vyr.conf") + "\nRegistryUser=" + kUser +
                  "\nRegistryPass=" + kPassword + "\n");
  write(dir + "/conf/vyr.connectors.d/script.conf",
        std::string("[script]\nType=ImportConnector\nEnable=yes\nConnectorLib=") + SCRIPTCONNECTOR_PATH + "\n");
  write(dir + "/conf/vyr.importds.d/docs.conf",
        "[docs]\nType=DataSource\nEnable=yes\nConnector=script\nLocalStore=REG\nScript=" + dir + "/script.txt\n");
  write(dir + "/conf/nopa.conf", "AdapterConfigDir=" SHIPPED_CONF_DIR "/nopa.d\n");

  std::string root = dir + "/tree";
  std::vector<std::string> tree = makeTree(root, files);
  write(dir + "/script.txt", "tree " + root + "\n");

  double bare = barePuts(conf, tree);
  size_t storedFirst = 0, storedAgain = 0;
  double first = ingest(conf, dir + "/logs/first", &storedFirst);
  std::vector<double> agains;
  for (int i = 0; i < repeats; ++i) {
    size_t stored = 0;
    agains.push_back(ingest(conf, dir + "/logs/again" + std::to_string(i), &stored));
    storedAgain += stored;
  }
  const double again = bench::Median(agains);
  double lookups = bareLookups(conf, tree);
  size_t walked = 0;
  double walk = statWalk(root, &walked);
  // The walk is short: the best of five.
  for (int i = 0; i < 4; ++i) walk = std::min(walk, statWalk(root, &walked));

  double bareRate = static_cast<double>(files) / bare;
  double firstRate = static_cast<double>(files) / first;
  std::printf(
      "importdriver_bench: %zu files (%zu found by the walk); ingesthost stored %zu records in the first\n"
      "import, %zu in %d re-imports\n",
      files, walked, storedFirst, storedAgain, repeats);
  bench::PrintRatio("first import, ingesthost (ours) vs bare PutItem in process (peer)", firstRate, bareRate,
                    "items/s");
  std::printf("  goal: at least 0.50 of the bare rate\n");
  bench::PrintRatio("re-import of the unchanged tree, ingesthost (ours, median) vs bare stat walk (peer)", again, walk,
                    "s");
  std::printf("  goal: at most 3.00; bare GetItem of every item: %.3f s, %.1f times the walk\n", lookups,
              lookups / walk);
  if (storedFirst != files || storedAgain != 0) {
    std::fprintf(stderr, "importdriver_bench: expected %zu records stored first and none again\n", files);
    return 1;
  }
  fs::remove_all(dir);
  return 0;
}
