// The monitor's change queue, in one run:
// - the queue alone: N changes of distinct names queued, then drained,
//   against a plain deque that neither merges nor indexes (the floor);
// - through the folder connector: N files moved one by one into a watched
//   tree until the last of them came out as an item, against the moves
//   alone.
// Goal: 100,000 queued changes drain in under 3 s.
//   change_queue_bench [--changes N]...   (default: 10000 30000 100000)
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "change_queue.h"
#include "connectorbase/connector_api.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using folderconnector::ChangeAction;
using folderconnector::ChangeEvent;
using folderconnector::ChangeQueue;

namespace {

// The connector name keys both the [folder] section main writes into vyr.conf and every Vyr call
// below.
const char* const kConnector = "folder";

// exit runs no cleanup here, so the scratch directory stays behind after a failure.
[[noreturn]] void die(const std::string& what) {
  fprintf(stderr, "change_queue_bench: %s\n", what.c_str());
  exit(1);
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Spreads the files over dept0 to dept9, which makeFiles creates: i = 23 gives "dept3/file23.txt".
// Each i gives a distinct name.
std::string name(size_t i) {
  return "dept" + std::to_string(i % 10) + "/file" + std::to_string(i) + ".txt";
}

// The timing includes building each name string, as dequeAlone's does, so the two stay comparable.
double queueAlone(size_t changes) {
  ChangeQueue queue;
  auto start = Clock::now();
  for (size_t i = 0; i < changes; ++i) queue.Add({ChangeAction::Updated, name(i), "", false});
  // Each name again: every change merges into its queued one.
  for (size_t i = 0; i < changes; ++i) queue.Add({ChangeAction::Updated, name(i), "", false});
  ChangeEvent event;
  size_t out = 0;
  while (queue.Take(event, std::chrono::milliseconds(0))) ++out;
  // Exactly one event per name is expected, which shows that each second Add merged into the
  // first; any other count ends the bench.
  if (out != changes) die("the queue gave " + std::to_string(out) + " changes");
  return secondsSince(start);
}

// The floor keeps all 2N events, since a plain deque neither merges nor looks anything up.
double dequeAlone(size_t changes) {
  std::deque<ChangeEvent> queue;
  auto start = Clock::now();
  for (size_t i = 0; i < changes; ++i) queue.push_back({ChangeAction::Updated, name(i), "", false});
  for (size_t i = 0; i < changes; ++i) queue.push_back({ChangeAction::Updated, name(i), "", false});
  size_t out = 0;
  while (!queue.empty()) {
    queue.pop_front();
    ++out;
  }
  if (out != 2 * changes) die("the deque lost changes");
  return secondsSince(start);
}

void makeFiles(const std::string& dir, size_t count) {
  for (int d = 0; d < 10; ++d) fs::create_directories(dir + "/dept" + std::to_string(d));
  // Each file holds one byte; only its name and its move matter.
  for (size_t i = 0; i < count; ++i) std::ofstream(dir + "/" + name(i)) << "x";
}

void moveAll(const std::string& from, const std::string& to, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Both trees sit under the same scratch base, and the dept directories must already exist in
    // the target, so each move is a rename on one filesystem.
    if (rename((from + "/" + name(i)).c_str(), (to + "/" + name(i)).c_str()) != 0) die("a move failed");
  }
}

// The floor is the same moves with nothing watching; creating the files stays outside the timing.
double movesAlone(const std::string& base, size_t count) {
  const std::string from = base + "/plain-from", to = base + "/plain-to";
  makeFiles(from, count);
  for (int d = 0; d < 10; ++d) fs::create_directories(to + "/dept" + std::to_string(d));
  auto start = Clock::now();
  moveAll(from, to, count);
  double seconds = secondsSince(start);
  fs::remove_all(from);
  fs::remove_all(to);
  return seconds;
}

// From the first move to the last moved file out of the connector.
double throughConnector(const std::string& base, size_t count) {
  const std::string from = base + "/from", tree = base + "/tree";
  makeFiles(from, count);
  for (int d = 0; d < 10; ++d) fs::create_directories(tree + "/dept" + std::to_string(d));
  // StartPath is set before connecting, so the connection watches the tree the files move into.
  VyrSetConnectorProperty(kConnector, "StartPath", tree.c_str());
  ConnectionHandle connection = VyrConnect(kConnector, 1);
  if (connection == nullptr) die("monitoring Connect failed");
  auto start = Clock::now();
  // The moves run on their own thread while this thread takes items, so the time spans from the
  // first move to the last item out.
  std::thread mover([&] { moveAll(from, tree, count); });
  // The set counts distinct ids, so an item that comes more than once is counted once and the loop
  // waits for count different ones.
  std::set<std::string> seen;
  bool first = true;
  while (seen.size() < count) {
    // The first fetch on a connection uses FirstItem; every later one uses NextItem.
    VyrImportItem* item = first ? VyrFirstItem(kConnector, connection) : VyrNextItem(kConnector, connection);
    first = false;
    if (item == nullptr) die("the monitor ended early");
    seen.insert(item->id);
    VyrImportItem_Delete(item);
  }
  double seconds = secondsSince(start);
  mover.join();
  VyrDisconnect(kConnector, connection);
  fs::remove_all(from);
  fs::remove_all(tree);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--changes" && i + 1 < argc) {
      // A value strtoul cannot read gives 0 changes.
      sizes.push_back(strtoul(argv[++i], nullptr, 10));
    } else {
      die("usage: change_queue_bench [--changes N]...");
    }
  }
  // With no --changes given, three sizes run.
  if (sizes.empty()) sizes = {10000, 30000, 100000};

  std::string base =
      (getenv("TMPDIR") != nullptr && *getenv("TMPDIR") != '\0' ? std::string(getenv("TMPDIR")) : std::string("/tmp")) +
      "/changequeue.XXXXXX";
  if (mkdtemp(base.data()) == nullptr) die("no scratch directory");
  // FOLDERCONNECTOR_LIBRARY is joined into the string literal at compile time.
  std::ofstream(base + "/vyr.conf") << "[folder]\nType=ImportConnector\nConnectorLib=" FOLDERCONNECTOR_LIBRARY
                                       "\nEnable=Yes\n";
  if (VyrInitialize((base + "/vyr.conf").c_str()) != 0) die("VyrInitialize failed");
  if (VyrLoadConnector(kConnector, 1) != 0) die("the folder connector does not load");
  VyrSetConnectorProperty(kConnector, "DataSource", "bench");
  // The break event is registered before any connection is made and removed only after the last
  // connection ends.
  KvoEvent breakEvent = KvoCreateEvent();
  VyrSetBreakHandle(breakEvent);

  printf("%-44s %10s %10s %10s %8s\n", "", "changes", "ours s", "floor s", "ratio");
  bool goal = true;
  for (size_t n : sizes) {
    // The ratio divides by the floor, so a floor close to zero makes the ratio very large.
    double ours = queueAlone(n), floor = dequeAlone(n);
    printf("%-44s %10zu %10.3f %10.3f %8.1f\n", "queue: add twice, drain (floor: plain deque)", n, ours, floor,
           ours / floor);
    // Only sizes of at least 100,000 are judged, in both tables; runs with smaller sizes only
    // always report the goal as met.
    if (n >= 100000 && ours >= 3.0) goal = false;
  }
  for (size_t n : sizes) {
    double ours = throughConnector(base, n), floor = movesAlone(base, n);
    printf("%-44s %10zu %10.3f %10.3f %8.1f\n", "moved in until out (floor: the moves)", n, ours, floor, ours / floor);
    if (n >= 100000 && ours >= 3.0) goal = false;
  }
  printf("goal (100,000 changes through in under 3 s): %s\n", goal ? "met" : "missed");

  // Teardown runs in the reverse order of setup, and the scratch base, with vyr.conf in it, goes
  // last.
  VyrSetBreakHandle(nullptr);
  KvoCloseEvent(breakEvent);
  VyrUninitializeConnector(kConnector);
  VyrUninitialize();
  fs::remove_all(base);
  return 0;
}
