// The item registry against the peers named for it, in one run:
// - PutItem of new items with 8 properties and two access lists, against raw
//   SQLite inserting the same rows (one transaction per item, WAL and
//   synchronous=NORMAL as the runtime uses), in alternating rounds whose
//   median ratio counts (the machine is shared); goal: at least 0.7x. The
//   store has the index of its data sources that a scan's read leaves;
// - FindItemById per second over registries of 1,000, 10,000 and 100,000
//   items; goal: constant, not growing with the registry.
//   itemstore_bench [--put N] [--max N] [--seconds S]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench_common.h"
#include "connectorbase/import_item.h"
#include "itemstore/item_registry.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kUser = "benchuser";
const char* const kPassword = "bench-Pw-19";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "itemstore_bench: %s\n", what.c_str());
  std::exit(1);
}

std::string idOf(size_t n) {
  return "/share/dept" + std::to_string(n % 100) + "/doc" + std::to_string(n) + ".txt";
}

// One item as an import writes it: 8 properties, three users allowed and
// a group denied, two database groups, a timestamp and a checksum.
VyrImportItem* makeItem(size_t n) {
  VyrImportItem* item = VyrImportItem_New(idOf(n).c_str(), nullptr);
  VyrTimestamp_SetSeconds(&item->timestamp, 1700000000u + n);
  item->checksum = 1000 + n;
  for (int p = 0; p < 8; ++p) {
    VyrImportItem_AddProperty(item, ("Property" + std::to_string(p)).c_str(),
                              ("value " + std::to_string(n + p)).c_str());
  }
  for (const char* user : {"ann", "bob", "cy"}) VyrImportItem_AddAcl(item, user, 0, 0);
  VyrImportItem_AddAcl(item, "staff", 1, 1);
  VyrImportItem_AddOrvoAcl(item, "readers", 1, 0);
  VyrImportItem_AddOrvoAcl(item, "auditors", 1, 0);
  return item;
}

// The rows the registry writes for such an item: field number and value of
// each head item (design numbers of itemregistry.design).
struct Row {
  int field;
  int index;
  std::string value;
};

std::vector<Row> rowsOf(size_t n) {
  std::vector<Row> rows = {{2, 1, idOf(n)},
                           {22, 1, "bench"},
                           {23, 1, "docs"},
                           {3, 1, "2023-11-14"},
                           {4, 1, "22:13:20"},
                           {5, 1, std::to_string(1700000000u + n)},
                           {6, 1, std::to_string(1000 + n)}};
  for (int p = 0; p < 8; ++p) {
    rows.push_back({18, p + 1, "Property" + std::to_string(p)});
    rows.push_back({19, p + 1, "value " + std::to_string(n + p)});
  }
  int i = 1;
  for (const char* user : {"ann", "bob", "cy"}) rows.push_back({10, i++, user});
  rows.push_back({13, 1, "staff"});
  rows.push_back({15, 1, "readers"});
  rows.push_back({15, 2, "auditors"});
  return rows;
}

class RawSqlite {
public:
  explicit RawSqlite(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) die("cannot open " + path);
    exec(
        "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
        "CREATE TABLE records(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
        "CREATE TABLE vals(record INTEGER NOT NULL, part INTEGER NOT NULL, field INTEGER NOT NULL,"
        " idx INTEGER NOT NULL, value BLOB NOT NULL, PRIMARY KEY(record, part, field, idx)) WITHOUT ROWID;");
    sqlite3_prepare_v2(db_, "INSERT INTO records(name) VALUES(?1)", -1, &addRecord_, nullptr);
    sqlite3_prepare_v2(db_, "INSERT INTO vals(record, part, field, idx, value) VALUES(?1, 0, ?2, ?3, ?4)", -1,
                       &addValue_, nullptr);
  }
  ~RawSqlite() {
    sqlite3_finalize(addRecord_);
    sqlite3_finalize(addValue_);
    sqlite3_close(db_);
  }
  void insert(const std::string& name, const std::vector<Row>& rows) {
    exec("BEGIN IMMEDIATE");
    sqlite3_bind_text(addRecord_, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    step(addRecord_);
    sqlite3_int64 id = sqlite3_last_insert_rowid(db_);
    for (const Row& row : rows) {
      sqlite3_bind_int64(addValue_, 1, id);
      sqlite3_bind_int(addValue_, 2, row.field);
      sqlite3_bind_int(addValue_, 3, row.index);
      sqlite3_bind_blob(addValue_, 4, row.value.data(), static_cast<int>(row.value.size()), SQLITE_STATIC);
      step(addValue_);
    }
    exec("COMMIT");
  }

private:
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db_));
  }
  void step(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) die(sqlite3_errmsg(db_));
    sqlite3_reset(s);
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* addRecord_ = nullptr;
  sqlite3_stmt* addValue_ = nullptr;
};

void admin(const std::string& arguments, const std::string& input = "") {
  std::string command = std::string(NORBADMIN_PATH) + " " + arguments + " >/dev/null 2>&1";
  FILE* pipe = popen(command.c_str(), "w");
  if (pipe == nullptr) die("cannot run norbadmin");
  fputs(input.c_str(), pipe);
  if (pclose(pipe) != 0) die("norbadmin " + arguments + " failed");
}

void put(VyrRegistry* registry, size_t n) {
  VyrImportItem* item = makeItem(n);
  if (VyrRegistry_PutItem(registry, item, "bench", "docs") != 0) die("PutItem failed for " + idOf(n));
  VyrImportItem_Delete(item);
}

}  // namespace

int main(int argc, char** argv) {
  size_t putCount = 2000;
  size_t maxItems = 100000;
  double seconds = 2.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--put") == 0) putCount = std::strtoul(argv[i + 1], nullptr, 10);
    else if (std::strcmp(argv[i], "--max") == 0) maxItems = std::strtoul(argv[i + 1], nullptr, 10);
    else if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::strtod(argv[i + 1], nullptr);
  }
  std::string base = (fs::temp_directory_path() / "itemstore_bench.XXXXXX").string();
  if (mkdtemp(base.data()) == nullptr) die("no scratch directory");
  setenv("NORBRTL_DATA_AREA", base.c_str(), 1);
  admin(std::string("create REGISTRY ") + ITEMREGISTRY_DESIGN);
  admin(std::string("adduser ") + kUser, std::string(kPassword) + "\n");
  std::string conf = base + "/vyr.conf";
  FILE* file = std::fopen(conf.c_str(), "w");
  if (file == nullptr) die("cannot write " + conf);
  std::fprintf(file, "RegistryUser=%s\nRegistryPass=%s\n", kUser, kPassword);
  std::fclose(file);
  VyrRegistry* registry = VyrRegistry_Initialize(conf.c_str(), nullptr);
  if (registry == nullptr || VyrRegistry_OpenLocal(registry, "REGISTRY", 1) != 0) die("cannot open the registry");
  // A store that a scan has read keeps an index of its data sources, which
  // every later put pays for: the puts here pay for it too.
  auto none = [](void*, const char*, uint64_t, uint64_t) {};
  if (VyrRegistry_ReadItemTimes(registry, "bench", "docs", none, nullptr) != 0) die("cannot read the stored times");

  std::printf("itemstore against raw SQLite (WAL, synchronous=NORMAL on both), scratch %s\n\n", base.c_str());
  // PutItem against raw inserts of the same rows, round by round: a burst
  // of load from elsewhere then touches both sides alike. Items and rows are
  // made before the clock starts: only the writes are timed.
  RawSqlite raw(base + "/raw.db");
  constexpr int kRounds = 7;
  const size_t perRound = std::max<size_t>(1, putCount / kRounds);
  std::vector<double> rawRates, putRates, ratios;
  Clock::time_point start;
  for (int round = 0; round < kRounds; ++round) {
    const size_t first = static_cast<size_t>(round) * perRound;
    std::vector<std::pair<std::string, std::vector<Row>>> rows;
    std::vector<VyrImportItem*> items;
    for (size_t n = first; n < first + perRound; ++n) {
      rows.emplace_back("R" + std::to_string(n), rowsOf(n));
      items.push_back(makeItem(n));
    }
    start = Clock::now();
    for (const auto& [name, values] : rows) raw.insert(name, values);
    rawRates.push_back(static_cast<double>(perRound) / bench::SecondsSince(start));
    start = Clock::now();
    for (VyrImportItem* item : items) {
      if (VyrRegistry_PutItem(registry, item, "bench", "docs") != 0) die(std::string("PutItem failed for ") + item->id);
    }
    putRates.push_back(static_cast<double>(perRound) / bench::SecondsSince(start));
    for (VyrImportItem* item : items) VyrImportItem_Delete(item);
    ratios.push_back(putRates.back() / rawRates.back());
  }
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  putCount = perRound * kRounds;
  std::printf("PutItem, %zu new items (8 properties, two access lists), %d rounds, medians\n", putCount, kRounds);
  std::printf("  %-16s %12.0f items/s\n  %-16s %12.0f items/s\n", "PutItem", median(putRates), "raw SQLite",
              median(rawRates));
  std::printf("  ratio %.2fx of raw SQLite (goal: at least 0.7x)\n\n", median(ratios));

  // FindItemById over growing registries.
  std::printf("FindItemById of one stored item, registry growing\n");
  std::printf("  %-12s %14s %10s\n", "items", "finds/s", "vs first");
  size_t stored = putCount;
  double firstRate = 0;
  double worst = 1e300;
  std::mt19937 pick(7);
  for (size_t size : {size_t{1000}, size_t{10000}, size_t{100000}}) {
    if (size > maxItems) break;
    for (; stored < size; ++stored) put(registry, stored);
    if (VyrRegistry_Index(registry, 0) != 0) die("indexing failed");
    size_t finds = 0;
    start = Clock::now();
    while (bench::SecondsSince(start) < seconds) {
      size_t n = pick() % size;
      int set = 0;
      int64_t hits = 0;
      if (VyrRegistry_FindItemById(registry, &set, &hits, "bench", "docs", idOf(n).c_str()) != 0 || hits != 1) {
        die("FindItemById did not find " + idOf(n));
      }
      VyrRegistry_DeleteSearchSet(registry, set);
      ++finds;
    }
    double rate = static_cast<double>(finds) / bench::SecondsSince(start);
    if (firstRate == 0) firstRate = rate;
    if (rate / firstRate < worst) worst = rate / firstRate;
    std::printf("  %-12zu %14.0f %9.2fx\n", size, rate, rate / firstRate);
  }
  std::printf("  slowest %.2fx of the smallest registry (goal: constant)\n", worst);
  VyrRegistry_Uninitialize(registry);
  if (getenv("ITEMSTORE_BENCH_KEEP") == nullptr) fs::remove_all(base);
  return 0;
}
