// The folder connector against the peers named for it, in one run, over a
// generated tree of text files:
// - first import: scan and LoadItem of every file (content, time, owner and
//   access lists), against recollindex indexing the same tree from nothing
//   in a private configuration directory, and against a bare stat walk;
// - unchanged re-import: scan and CheckItem of every file against the
//   stored time, against recollindex run again over the unchanged tree;
// - monitoring: from a file written to the item that NextItem returns;
//   goal: under one second at the median.
//   folderconnector_bench [--files N] [--changes N] [--keep]
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "connectorbase/connector_api.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kConnector = "folder";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "folderconnector_bench: %s\n", what.c_str());
  std::exit(1);
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A tree of files in 100 directories (10 of them two levels deep), each a
// few kilobytes of words.
void makeTree(const std::string& root, size_t files) {
  std::mt19937 random(18);
  const char* words[] = {"folder", "import", "registry", "change", "scan", "content", "owner", "access",
                         "share", "report", "budget", "minutes", "draft", "review", "plan", "notes"};
  for (size_t n = 0; n < files; ++n) {
    size_t dir = n % 100;
    std::string path = root + "/dept" + std::to_string(dir % 10) + "/group" + std::to_string(dir);
    fs::create_directories(path);
    std::string text;
    size_t length = 1024 + random() % 6144;
    while (text.size() < length) {
      text += words[random() % 16];
      text += (random() % 12 == 0) ? ".\n" : " ";
    }
    std::ofstream(path + "/doc" + std::to_string(n) + ".txt") << text;
  }
}

int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  int rc = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

size_t g_walked = 0;
int countEntry(const char*, const struct stat* st, int type, struct FTW*) {
  if (type == FTW_F && S_ISREG(st->st_mode)) ++g_walked;
  return 0;
}

struct ScanResult {
  size_t items = 0;
  uint64_t bytes = 0;
  double seconds = 0;
};

ScanResult importAll() {
  ScanResult result;
  auto start = Clock::now();
  ConnectionHandle connection = VyrConnect(kConnector, 0);
  if (connection == nullptr) die("Connect failed");
  for (VyrImportItem* item = VyrFirstItem(kConnector, connection); item != nullptr;
       item = VyrNextItem(kConnector, connection)) {
    if (VyrLoadItem(kConnector, connection, item) != 0) die(std::string("LoadItem failed for ") + item->id);
    ++result.items;
    result.bytes += item->valueHead != nullptr ? item->valueHead->size : 0;
    VyrImportItem_Delete(item);
  }
  VyrDisconnect(kConnector, connection);
  result.seconds = secondsSince(start);
  return result;
}

// What an unchanged re-import costs: the scan, and each item checked
// against the time stored for it.
ScanResult recheckAll() {
  ScanResult result;
  auto start = Clock::now();
  ConnectionHandle connection = VyrConnect(kConnector, 0);
  for (VyrImportItem* item = VyrFirstItem(kConnector, connection); item != nullptr;
       item = VyrNextItem(kConnector, connection)) {
    struct stat st;
    stat(item->id, &st);
    VyrImportItem* stored = VyrImportItem_New(item->id, nullptr);
    VyrTimestamp_SetSeconds(&stored->timestamp, static_cast<uint64_t>(st.st_mtime));
    if (VyrCheckItem(kConnector, connection, stored) != VYR_CHECK_CURRENT) die("an unchanged file counted as changed");
    ++result.items;
    VyrImportItem_Delete(stored);
    VyrImportItem_Delete(item);
  }
  VyrDisconnect(kConnector, connection);
  result.seconds = secondsSince(start);
  return result;
}

std::vector<double> monitorLatencies(const std::string& root, int changes) {
  KvoEvent breakEvent = KvoCreateEvent();
  VyrSetBreakHandle(breakEvent);
  ConnectionHandle connection = VyrConnect(kConnector, 1);
  if (connection == nullptr) die("monitoring Connect failed");
  std::vector<double> latencies;
  int fetched = 0;
  for (int i = 0; i < changes; ++i) {
    std::string path = root + "/dept" + std::to_string(i % 10) + "/changed" + std::to_string(i) + ".txt";
    auto written = Clock::now();
    std::ofstream(path) << "changed " << i << "\n";
    // A file fetched between its creation and its last write comes again;
    // the latency is that of the first item naming the new file.
    for (;;) {
      VyrImportItem* item = fetched == 0 ? VyrFirstItem(kConnector, connection) : VyrNextItem(kConnector, connection);
      if (item == nullptr) die("NextItem returned no change");
      ++fetched;
      bool mine = path == item->id;
      VyrImportItem_Delete(item);
      if (mine) break;
    }
    latencies.push_back(secondsSince(written) * 1000.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  VyrDisconnect(kConnector, connection);
  VyrSetBreakHandle(nullptr);
  KvoCloseEvent(breakEvent);
  return latencies;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  size_t files = 10000;
  int changes = 50;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--files" && i + 1 < argc) files = std::strtoul(argv[++i], nullptr, 10);
    else if (arg == "--changes" && i + 1 < argc) changes = std::atoi(argv[++i]);
    else if (arg == "--keep") keep = true;
    else die("usage: folderconnector_bench [--files N] [--changes N] [--keep]");
  }
  if (files == 0 || changes <= 0) die("--files and --changes must be positive");

  char pattern[] = "/tmp/folderbench.XXXXXX";
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp != '\0' ? std::string(tmp) + "/folderbench.XXXXXX" : pattern;
  if (mkdtemp(base.data()) == nullptr) die("no scratch directory");
  const std::string root = base + "/tree";
  std::printf("Generating %zu files under %s\n", files, root.c_str());
  makeTree(root, files);
  // Start cold-cache differences aside: every side reads a warm tree.
  run({"cat", root + "/dept0/group0/doc0.txt"});
  g_walked = 0;
  nftw(root.c_str(), countEntry, 64, FTW_PHYS);

  std::ofstream(base + "/vyr.conf") << "[folder]\nType=ImportConnector\nConnectorLib=" FOLDERCONNECTOR_LIBRARY
                                       "\nEnable=Yes\n";
  if (VyrInitialize((base + "/vyr.conf").c_str()) != 0) die("VyrInitialize failed");
  if (VyrLoadConnector(kConnector, 1) != 0) die("the folder connector does not load");
  VyrSetConnectorProperty(kConnector, "StartPath", root.c_str());
  VyrSetConnectorProperty(kConnector, "DataSource", "bench");

  // Bare stat walk: the floor for visiting every file.
  auto walkStart = Clock::now();
  g_walked = 0;
  nftw(root.c_str(), countEntry, 64, FTW_PHYS);
  double walkSeconds = secondsSince(walkStart);

  ScanResult first = importAll();
  if (first.items != files) die("the scan found " + std::to_string(first.items) + " files");
  ScanResult again = recheckAll();

  // recollindex in its own configuration directory.
  const std::string recollConf = base + "/recoll";
  fs::create_directories(recollConf);
  std::ofstream(recollConf + "/recoll.conf") << "topdirs = " << root << "\nloglevel = 1\n";
  auto recollStart = Clock::now();
  int recollRc = run({"recollindex", "-c", recollConf, "-z"});
  double recollFirst = secondsSince(recollStart);
  recollStart = Clock::now();
  int recollAgainRc = run({"recollindex", "-c", recollConf});
  double recollAgain = secondsSince(recollStart);
  bool haveRecoll = recollRc == 0 && recollAgainRc == 0;

  std::vector<double> latencies = monitorLatencies(root, changes);

  std::printf("\nTree: %zu files, %.1f MiB\n", files, static_cast<double>(first.bytes) / (1024.0 * 1024.0));
  std::printf("%-48s %10s %12s\n", "", "seconds", "files/s");
  std::printf("%-48s %10.3f %12.0f\n", "stat walk (nftw, lstat)", walkSeconds, files / walkSeconds);
  std::printf("%-48s %10.3f %12.0f\n", "folder connector: scan + LoadItem", first.seconds, files / first.seconds);
  std::printf("%-48s %10.3f %12.0f\n", "folder connector: scan + CheckItem (unchanged)", again.seconds,
              files / again.seconds);
  if (haveRecoll) {
    std::printf("%-48s %10.3f %12.0f\n", "recollindex -z (first index)", recollFirst, files / recollFirst);
    std::printf("%-48s %10.3f %12.0f\n", "recollindex (unchanged tree)", recollAgain, files / recollAgain);
    std::printf("\nfirst import: recollindex / connector = %.1fx\n", recollFirst / first.seconds);
    std::printf("unchanged re-import: recollindex / connector = %.1fx\n", recollAgain / again.seconds);
  } else {
    std::printf("recollindex did not run (exit %d, %d): install the Debian package recoll\n", recollRc, recollAgainRc);
  }
  std::printf("first import: connector / stat walk = %.1fx\n", first.seconds / walkSeconds);
  std::printf("\nMonitor, file written to item returned, %d changes: median %.1f ms, p90 %.1f ms, max %.1f ms "
              "(goal: median under 1000 ms)\n",
              changes, percentile(latencies, 0.5), percentile(latencies, 0.9), percentile(latencies, 1.0));

  VyrUninitializeConnector(kConnector);
  VyrUninitialize();
  if (!keep) fs::remove_all(base);
  return 0;
}
