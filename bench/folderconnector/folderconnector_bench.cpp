// The folder connector against the peers named for it, in one run, over a
// generated tree of text, HTML and office files:
// - first import with ingesthost as a process in the shipped set-up (scan,
//   LoadItem, text extraction by the shipped adapters, HTML by the text
//   server, registry records in the stand-in store), against recollindex
//   indexing the same tree from nothing in a private configuration
//   directory; the connector's scan with LoadItem alone too;
// - unchanged re-import with ingesthost, against a bare stat walk (goal:
//   within 3x) and recollindex run again over the unchanged tree, each the
//   median of several runs;
// - monitoring through the engine: from a file written to its record stored
//   in the registry; goal: under one second at the median.
//   folderconnector_bench [--files N] [--changes N] [--keep]
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "baselib/logging.h"
#include "bench_common.h"
#include "connectorbase/connector_api.h"
#include "importdriver/import_engine.h"
#include "zip_writer.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kConnector = "folder";
constexpr int kRepeats = 5;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "folderconnector_bench: %s\n", what.c_str());
  std::exit(1);
}

// A DOCX of stored parts.
std::string docx(const std::string& text) {
  return testsupport::ZipArchive(
      {{"[Content_Types].xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/"
        "package/2006/content-types\"><Default Extension=\"rels\" ContentType=\"application/"
        "vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
        "ContentType=\"application/xml\"/><Override PartName=\"/word/document.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+"
        "xml\"/></Types>",
        false},
       {"_rels/.rels",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas."
        "openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://"
        "schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"word/document.xml\"/></Relationships>",
        false},
       {"word/document.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"http://schemas."
        "openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>" +
            text + "</w:t></w:r></w:p></w:body></w:document>",
        false}});
}

// A tree of files in 100 directories (10 of them two levels deep), each a
// few kilobytes of words: text, one in eight HTML, one in a hundred a Word
// document.
void makeTree(const std::string& root, size_t files) {
  std::mt19937 random(18);
  const char* words[] = {"folder", "import", "registry", "change",  "scan",  "content", "owner", "access",
                         "share",  "report", "budget",   "minutes", "draft", "review",  "plan",  "notes"};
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
    std::string name = path + "/doc" + std::to_string(n);
    if (n % 100 == 99) {
      std::ofstream(name + ".docx", std::ios::binary) << docx(text);
    } else if (n % 8 == 7) {
      std::ofstream(name + ".html") << "<html><head><title>doc " << n << "</title></head><body><p>" << text
                                    << "</p></body></html>\n";
    } else {
      std::ofstream(name + ".txt") << text;
    }
  }
}

// Runs a program to its end, its standard output into out; its exit code.
int run(const std::vector<std::string>& args, const std::string& out = "/dev/null") {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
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
  result.seconds = bench::SecondsSince(start);
  return result;
}

// The scan alone: every file listed with its time, nothing read.
ScanResult scanOnly() {
  ScanResult result;
  auto start = Clock::now();
  ConnectionHandle connection = VyrConnect(kConnector, 0);
  if (connection == nullptr) die("Connect failed");
  for (VyrImportItem* item = VyrFirstItem(kConnector, connection); item != nullptr;
       item = VyrNextItem(kConnector, connection)) {
    ++result.items;
    VyrImportItem_Delete(item);
  }
  VyrDisconnect(kConnector, connection);
  result.seconds = bench::SecondsSince(start);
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
  result.seconds = bench::SecondsSince(start);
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
    latencies.push_back(bench::SecondsSince(written) * 1000.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  VyrDisconnect(kConnector, connection);
  VyrSetBreakHandle(nullptr);
  KvoCloseEvent(breakEvent);
  return latencies;
}

// The shipped set-up, as scripts/run imports: a data area with the registry
// store and an account, a private registry naming the build tree as the
// installation (its maps and adapters), the shipped filters registered, the
// shipped vyr.conf with the registry's login, and the folder connector's
// data source "tree".
std::string setupEngine(const std::string& base, const std::string& root) {
  const std::string conf = base + "/conf";
  for (const char* sub : {"/area", "/conf/vyr.connectors.d", "/conf/vyr.importds.d", "/conf/nopa.d"}) {
    fs::create_directories(base + sub);
  }
  std::ofstream(base + "/registry.conf") << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Pellam\\Orvoqel]\nORVOQEL_HOME="
                                         << INSTALLATION_DIR << "\n";
  setenv("NORBRTL_DATA_AREA", (base + "/area").c_str(), 1);
  setenv("ORVOQEL_REGISTRY", (base + "/registry.conf").c_str(), 1);
  unsetenv("QEL_CONFIG_DIR");
  if (run({NORBADMIN_PATH, "create", "REG", ITEMREGISTRY_DESIGN}) != 0) die("norbadmin create failed");
  FILE* pipe = popen(NORBADMIN_PATH " adduser importer >/dev/null 2>&1", "w");
  if (pipe == nullptr) die("norbadmin adduser failed");
  fputs("pw-bench-5\n", pipe);
  if (pclose(pipe) != 0) die("norbadmin adduser failed");
  if (run({IFILTERREG_PATH}) != 0) die("ifilterreg failed");
  fs::copy_file(SHIPPED_CONF_DIR + std::string("/vyr.conf"), conf + "/vyr.conf");
  std::ofstream(conf + "/vyr.conf", std::ios::app) << "\nRegistryUser=importer\nRegistryPass=pw-bench-5\n";
  std::ofstream(conf + "/vyr.connectors.d/folder.conf")
      << "[folderconnector]\nType=ImportConnector\nEnable=yes\nConnectorLib=" FOLDERCONNECTOR_LIBRARY "\n";
  std::ofstream(conf + "/vyr.importds.d/tree.conf")
      << "[tree]\nType=DataSource\nEnable=yes\nConnector=folderconnector\nLocalStore=REG\nStartPath=" << root << "\n";
  std::ofstream(conf + "/nopa.conf") << "AdapterConfigDir=" SHIPPED_CONF_DIR "/nopa.d\n";
  return conf + "/vyr.conf";
}

// What the engine logs, counted by the fragments a run is judged by, and
// the time each item's record was stored.
struct EngineLog {
  std::mutex lock;
  std::condition_variable stored;
  std::map<std::string, Clock::time_point> storedAt;
  size_t storedCount = 0, unchanged = 0, extracted = 0, failures = 0;
  std::string firstFailure;
};

void collect(void* user, const char* line) {
  auto* log = static_cast<EngineLog*>(user);
  std::lock_guard<std::mutex> hold(log->lock);
  const char* stored = std::strstr(line, "Stored item ");
  if (stored != nullptr) {
    std::string id(stored + 12);
    id = id.substr(0, id.find(" from "));
    log->storedAt[id] = Clock::now();
    ++log->storedCount;
    log->stored.notify_all();
  } else if (std::strstr(line, "Item has not changed") != nullptr) {
    ++log->unchanged;
  } else if (std::strstr(line, "used to extract text") != nullptr) {
    ++log->extracted;
  } else if ((std::strstr(line, "ERROR]") != nullptr || std::strstr(line, "WARNING]") != nullptr) &&
             std::strstr(line, "no record of this item") == nullptr) {
    if (log->failures++ == 0) log->firstFailure = line;
  }
}

using bench::Median;

size_t countLines(const std::string& path, const char* fragment) {
  std::ifstream in(path);
  size_t count = 0;
  for (std::string line; std::getline(in, line);) count += line.find(fragment) != std::string::npos;
  return count;
}

struct EngineImport {
  double first = 0, again = 0;
  size_t stored = 0, storedAgain = 0;
};

// ingesthost as scripts/run imports, with the shipped log level: new and
// modified items, a log file (if any) in its own directory, change lines on
// standard output.
double ingest(const std::string& config, const std::string& logs, const std::string& changes) {
  fs::create_directories(logs);
  auto start = Clock::now();
  int rc =
      run({INGESTHOST_PATH, "-conf", config, "-datasource", "tree", "-new", "-modified", "-logtofile", "-logdir", logs},
          changes);
  double seconds = bench::SecondsSince(start);
  if (rc != 0) die("ingesthost exited with " + std::to_string(rc) + " (logs in " + logs + ")");
  return seconds;
}

EngineImport engineImport(const std::string& base, const std::string& config, int repeats) {
  EngineImport result;
  result.first = ingest(config, base + "/logs/first", base + "/changes-first.txt");
  result.stored = countLines(base + "/changes-first.txt", "[MOD] ");
  std::vector<double> again;
  for (int i = 0; i < repeats; ++i) {
    const std::string logs = base + "/logs/again" + std::to_string(i);
    const std::string changes = base + "/changes-again" + std::to_string(i) + ".txt";
    again.push_back(ingest(config, logs, changes));
    result.storedAgain += countLines(changes, "[MOD] ");
  }
  result.again = Median(again);
  return result;
}

// From a file written to its record stored, with monitoring on a thread
// ended by the break flag.
std::vector<double> engineLatencies(const std::string& config, const std::string& root, int changes, EngineLog& log,
                                    Logger* logger) {
  VyrEngine* engine = VyrEngine_New(config.c_str(), logger);
  if (engine == nullptr || VyrEngine_Load(engine, "tree") != 0) die("the engine does not load the data source");
  std::atomic<bool> done{false};
  std::thread monitor([&] {
    VyrEngine_ProcessNotifications(engine);
    done = true;
  });
  auto storedWithin = [&](const std::string& path, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> hold(log.lock);
    return log.stored.wait_for(hold, wait, [&] { return log.storedAt.count(path) != 0; });
  };
  // The monitor watches once connected: a probe written again until stored.
  bool ready = false;
  for (int round = 0; round < 100 && !ready && !done; ++round) {
    std::ofstream(root + "/probe.txt") << "probe " << round << "\n";
    ready = storedWithin(root + "/probe.txt", std::chrono::milliseconds(200));
  }
  if (!ready) die("the monitor stored no change");
  std::vector<double> latencies;
  for (int i = 0; i < changes; ++i) {
    std::string path = root + "/dept" + std::to_string(i % 10) + "/engine-changed" + std::to_string(i) + ".txt";
    auto written = Clock::now();
    std::ofstream(path) << "changed " << i << "\n";
    if (!storedWithin(path, std::chrono::seconds(10))) die("no record for " + path + " within 10 s");
    std::lock_guard<std::mutex> hold(log.lock);
    latencies.push_back(std::chrono::duration<double>(log.storedAt[path] - written).count() * 1000.0);
  }
  while (!done && VyrEngine_SetBreakFlag(engine) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  monitor.join();
  VyrEngine_Delete(engine);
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
  // The imports start the tree's text server for their HTML: it goes when
  // the bench ends (also through die), unless it ran before.
  static const bench::OwnTextServer textServer(fs::path(INGESTHOST_PATH).parent_path().string());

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

  // Before the connector framework first reads the registry store.
  const std::string engineConfig = setupEngine(base, root);

  std::ofstream(base + "/vyr.conf") << "[folder]\nType=ImportConnector\nConnectorLib=" FOLDERCONNECTOR_LIBRARY
                                       "\nEnable=Yes\n";
  if (VyrInitialize((base + "/vyr.conf").c_str()) != 0) die("VyrInitialize failed");
  if (VyrLoadConnector(kConnector, 1) != 0) die("the folder connector does not load");
  VyrSetConnectorProperty(kConnector, "StartPath", root.c_str());
  VyrSetConnectorProperty(kConnector, "DataSource", "bench");

  // Bare stat walk: the floor for visiting every file.
  std::vector<double> walks;
  for (int i = 0; i < kRepeats; ++i) {
    auto walkStart = Clock::now();
    g_walked = 0;
    nftw(root.c_str(), countEntry, 64, FTW_PHYS);
    walks.push_back(bench::SecondsSince(walkStart));
  }
  double walkSeconds = Median(walks);

  ScanResult first = importAll();
  if (first.items != files) die("the scan found " + std::to_string(first.items) + " files");
  ScanResult again = recheckAll();
  ScanResult listed = scanOnly();
  std::vector<double> latencies = monitorLatencies(root, changes);
  // The engine imports the tree as generated.
  for (int i = 0; i < changes; ++i) {
    fs::remove(root + "/dept" + std::to_string(i % 10) + "/changed" + std::to_string(i) + ".txt");
  }
  VyrUninitializeConnector(kConnector);
  VyrUninitialize();

  // ingesthost with the folder connector into the registry.
  EngineImport engine = engineImport(base, engineConfig, kRepeats);

  // recollindex in its own configuration directory.
  const std::string recollConf = base + "/recoll";
  fs::create_directories(recollConf);
  std::ofstream(recollConf + "/recoll.conf") << "topdirs = " << root << "\nloglevel = 1\n";
  auto recollStart = Clock::now();
  int recollRc = run({"recollindex", "-c", recollConf, "-z"});
  double recollFirst = bench::SecondsSince(recollStart);
  int recollAgainRc = 0;
  std::vector<double> recollAgains;
  for (int i = 0; i < kRepeats && recollRc == 0 && recollAgainRc == 0; ++i) {
    recollStart = Clock::now();
    recollAgainRc = run({"recollindex", "-c", recollConf});
    recollAgains.push_back(bench::SecondsSince(recollStart));
  }
  double recollAgain = recollAgains.empty() ? 0 : Median(recollAgains);
  bool haveRecoll = recollRc == 0 && recollAgainRc == 0;

  EngineLog monitorLog;
  Logger* monitorLogger = Logger_New(4, nullptr, 0);
  Logger_SetCallback(monitorLogger, collect, &monitorLog);
  std::vector<double> engineLatency = engineLatencies(engineConfig, root, changes, monitorLog, monitorLogger);

  std::printf("\nTree: %zu files (text, HTML, Word), %.1f MiB\n", files,
              static_cast<double>(first.bytes) / (1024.0 * 1024.0));
  std::printf("%-52s %10s %12s\n", "", "seconds", "files/s");
  std::printf("%-52s %10.3f %12.0f\n", "stat walk (nftw, lstat)", walkSeconds, files / walkSeconds);
  std::printf("%-52s %10.3f %12.0f\n", "connector alone: scan", listed.seconds, files / listed.seconds);
  std::printf("%-52s %10.3f %12.0f\n", "connector alone: scan + LoadItem", first.seconds, files / first.seconds);
  std::printf("%-52s %10.3f %12.0f\n", "connector alone: scan + CheckItem (unchanged)", again.seconds,
              files / again.seconds);
  std::printf("%-52s %10.3f %12.0f\n", "ingesthost: first import (load, extract, store)", engine.first,
              files / engine.first);
  std::printf("%-52s %10.3f %12.0f\n", "ingesthost: re-import of the unchanged tree", engine.again,
              files / engine.again);
  std::printf("ingesthost: %zu records stored by the first import, %zu by the re-imports\n", engine.stored,
              engine.storedAgain);
  if (haveRecoll) {
    std::printf("%-52s %10.3f %12.0f\n", "recollindex -z (first index)", recollFirst, files / recollFirst);
    std::printf("%-52s %10.3f %12.0f\n", "recollindex (unchanged tree)", recollAgain, files / recollAgain);
    std::printf("\nfirst import: recollindex / engine = %.2fx (goal: above 1)\n", recollFirst / engine.first);
    std::printf("unchanged re-import: recollindex / engine = %.2fx\n", recollAgain / engine.again);
  } else {
    std::printf("recollindex did not run (exit %d, %d): install the Debian package recollcmd\n", recollRc,
                recollAgainRc);
  }
  std::printf("unchanged re-import: ingesthost / stat walk = %.2fx (goal: within 3x; medians of %d runs)\n",
              engine.again / walkSeconds, kRepeats);
  std::printf("\nMonitor, %d changes, median / p90 / max (goal: median under 1000 ms):\n", changes);
  std::printf("  connector alone, file written to item returned: %.1f / %.1f / %.1f ms\n", percentile(latencies, 0.5),
              percentile(latencies, 0.9), percentile(latencies, 1.0));
  std::printf("  engine, file written to record stored:          %.1f / %.1f / %.1f ms\n",
              percentile(engineLatency, 0.5), percentile(engineLatency, 0.9), percentile(engineLatency, 1.0));

  if (!keep) fs::remove_all(base);
  return 0;
}
