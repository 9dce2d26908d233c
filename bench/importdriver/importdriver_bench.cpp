// The import engine against the peers named for it, in one run:
// - a first import of N small text and HTML files through the scripted
//   connector into a fresh store, against bare PutItem of the same items
//   (ids, times, content and text) into another fresh store; goal: at least
//   half the bare rate;
// - a re-import with nothing changed, against a bare stat walk of the same
//   tree; goal: at most 3 times the walk's time. The registry lookups alone
//   that a re-import needs are printed beside it.
//   importdriver_bench [--files N]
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

#include "connectorbase/import_item.h"
#include "importdriver/import_engine.h"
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

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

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
  return secondsSince(start);
}

// The bare registry: the items the engine stores, put one by one.
double barePuts(const std::string& conf, const std::vector<std::string>& files) {
  VyrRegistry* registry = VyrRegistry_Initialize(conf.c_str(), nullptr);
  if (registry == nullptr || VyrRegistry_OpenLocal(registry, "BARE", 0) != 0) die("cannot open the bare store");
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
  double seconds = secondsSince(start);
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
  double seconds = secondsSince(start);
  VyrRegistry_Uninitialize(registry);
  return seconds;
}

double engineRun(const std::string& conf) {
  VyrEngine* engine = VyrEngine_New(conf.c_str(), nullptr);
  if (engine == nullptr || VyrEngine_Load(engine, "docs") != 0) die("cannot load the engine");
  Clock::time_point start = Clock::now();
  if (VyrEngine_ProcessModified(engine) != 0) die("the scan failed");
  double seconds = secondsSince(start);
  VyrEngine_Delete(engine);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  size_t files = 10000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--files") == 0) files = static_cast<size_t>(std::atol(argv[i + 1]));
  }
  char pattern[] = "/tmp/importdriver_bench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) die("cannot make a work directory");
  std::string dir = pattern;
  std::string area = dir + "/area";
  fs::create_directories(area);
  setenv("NORBRTL_DATA_AREA", area.c_str(), 1);
  // Nothing of the machine's configuration: maps and adapters are our own.
  write(dir + "/registry.conf", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Pellam\\Orvoqel]\nORVOQEL_HOME=" + dir + "\n");
  setenv("ORVOQEL_REGISTRY", (dir + "/registry.conf").c_str(), 1);
  unsetenv("QEL_CONFIG_DIR");
  write(dir + "/REG.design", [] {
    std::ifstream in(ITEMREGISTRY_DESIGN);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }());
  admin("create REG " + dir + "/REG.design");
  admin("create BARE " + dir + "/REG.design");
  admin(std::string("adduser ") + kUser, std::string(kPassword) + "\n");
  std::string conf = dir + "/conf/vyr.conf";
  write(conf, std::string("RegistryUser=") + kUser + "\nRegistryPass=" + kPassword + "\n");
  write(dir + "/conf/vyr.connectors.d/script.conf",
        std::string("[script]\nType=ImportConnector\nEnable=yes\nConnectorLib=") + SCRIPTCONNECTOR_PATH + "\n");
  write(dir + "/conf/vyr.importds.d/docs.conf",
        "[docs]\nType=DataSource\nEnable=yes\nConnector=script\nLocalStore=REG\nScript=" + dir + "/script.txt\n");
  write(dir + "/conf/nopa.conf", "AdapterConfigDir=./nopa.d\n");
  write(dir + "/conf/nopa.d/plain.conf",
        std::string("[plain]\nEnable=yes\nExtensions=.txt,.htm\nConvLib=") + SNIFFADAPTER_PATH + "\n");
  write(dir + "/conf/orvoqel.usermap", "[users]\n");
  write(dir + "/conf/std_properties.conf", "title=dc:title\n");
  write(dir + "/conf/std_propmap.conf", "title=X_TITLE\n");

  std::string root = dir + "/tree";
  std::vector<std::string> tree = makeTree(root, files);
  write(dir + "/script.txt", "tree " + root + "\n");

  double bare = barePuts(conf, tree);
  double first = engineRun(conf);
  double again = engineRun(conf);
  double lookups = bareLookups(conf, tree);
  size_t walked = 0;
  double walk = statWalk(root, &walked);
  // The walk is short: the best of five.
  for (int i = 0; i < 4; ++i) walk = std::min(walk, statWalk(root, &walked));

  double bareRate = static_cast<double>(files) / bare;
  double firstRate = static_cast<double>(files) / first;
  std::printf("importdriver_bench: %zu files (%zu found by the walk)\n", files, walked);
  std::printf("first import:  engine %8.0f items/s   bare PutItem %8.0f items/s   ratio %.2f (goal >= 0.50)\n",
              firstRate, bareRate, firstRate / bareRate);
  std::printf("re-import:     engine %8.3f s         stat walk    %8.3f s         ratio %.2f (goal <= 3.00)\n", again,
              walk, again / walk);
  std::printf("               (bare GetItem of every item: %.3f s, %.1f times the walk)\n", lookups, lookups / walk);
  fs::remove_all(dir);
  return 0;
}
