// The runtime stand-in against raw SQLite doing the same work, in one run:
// - reading one small field of a record beside large values of 0 to 50 MB;
// - updating one small field of a record beside a 600 KB and a 50 MB value;
// - writes shaped like the import registry's PutItem, one transaction per
//   record on both sides (new records, the same records again, both without
//   a stored copy as an import writes them; then with a 16 KB stored copy).
// Prints milliseconds per operation and the ratios the goals are set in.
//   norbrtl_bench [--items N] [--rounds N]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench_common.h"
#include "design.h"
#include "norbrtl64/norbrtl.h"
#include "norbrtl64/server.h"
#include "store_file.h"
#include "store_paths.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Fields of the registry design.
enum Field {
  // The enumerators are the field numbers of the store's design file, which main loads as
  // ITEMREGISTRY_DESIGN; both sides store and look up rows by these numbers, so a value here must
  // match that design.
  I_ID = 2,
  I_TIMESTAMP_D = 3,
  I_TIMESTAMP_T = 4,
  I_TIMESTAMP_I = 5,
  I_CHECKSUM = 6,
  I_ACL_USERS = 10,
  I_ACL_GROUPS = 11,
  I_ACL_NOUSERS = 12,
  I_ACL_NOGROUPS = 13,
  I_OACL_USERS = 14,
  I_OACL_GROUPS = 15,
  I_OACL_NOUSERS = 16,
  I_OACL_NOGROUPS = 17,
  I_PROPNAME = 18,
  I_PROPVALUE = 19,
  I_LINKS = 20,
  I_IGNOREDLINKS = 21,
  C_CONNECTOR = 22,
  C_DATASOURCE = 23,
  V_ID = 26,
  V_TYPE = 27,
  V_BINARY = 28,
  V_TEXT = 29,
  V_PROPNAME = 30,
  V_PROPVALUE = 31,
  X_TEXT = 32
};

const char* const kStore = "REGISTRY";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "norbrtl_bench: %s\n", what.c_str());
  std::exit(1);
}

// Treats a status with its lowest bit set as success; an even status ends the run and prints the
// call's name and the status.
void check(int status, const char* what) {
  if ((status & 1) == 0) die(std::string(what) + " failed with status " + std::to_string(status));
}

using bench::Noise;
using bench::Prose;

// One item as the import writes it: (part, field, index, value) rows, part 0
// the head; index 0 means the field's whole value.
struct Row {
  int part;
  int field;
  int index;
  std::string value;
};

struct Item {
  std::string name;
  std::vector<Row> rows;
};

// The product of n and the constant wraps in 32-bit unsigned arithmetic, and %048X pads it with
// zeros to 48 hex digits. Because the constant is odd, different n below 2^32 give different
// names. round changes only the checksum text and the Noise seed, so the same n with another round
// gives the same name with new values.
Item makeItem(int n, unsigned round, size_t copyBytes, size_t textBytes) {
  Item item;
  char name[64];
  std::snprintf(name, sizeof name, "%048X", n * 2654435761u);
  item.name = name;
  std::string id = "/srv/share/projects/2024/reports/quarter-" + std::to_string(n) + ".pdf";
  auto head = [&](int field, int index, std::string value) {
    item.rows.push_back({0, field, index, std::move(value)});
  };
  // Seventeen head rows follow, all in part 0; the I_ID row comes first, which recordWithLarge and
  // main rely on when they take rows[0].
  head(I_ID, 1, id);
  head(C_CONNECTOR, 1, "dirwalk");
  head(C_DATASOURCE, 1, "projects");
  head(I_TIMESTAMP_D, 1, "2024-02-03");
  head(I_TIMESTAMP_T, 1, "10:11:12");
  head(I_TIMESTAMP_I, 1, std::to_string(1706951472 + n));
  head(I_CHECKSUM, 1, std::to_string(123456789 + n + round));
  head(I_LINKS, 1, "/srv/share/projects/index.html");
  head(I_LINKS, 2, "/srv/share/projects/2024/summary.pdf");
  head(I_PROPNAME, 1, "Owner");
  head(I_PROPVALUE, 1, "jdoe");
  head(I_PROPNAME, 2, "Department");
  head(I_PROPVALUE, 2, "Finance");
  head(I_ACL_USERS, 1, "jdoe");
  head(I_ACL_USERS, 2, "asmith");
  head(I_ACL_USERS, 3, "bjones");
  head(I_ACL_NOGROUPS, 1, "guests");
  auto part = [&](int field, int index, std::string value) {
    item.rows.push_back({1, field, index, std::move(value)});
  };
  // V_ID is the first part-1 row, so standinPut compares stored parts against "content" when it
  // looks for the part to write.
  part(V_ID, 1, "content");
  part(V_TYPE, 1, "0");
  part(V_BINARY, 1, Noise(copyBytes, static_cast<unsigned>(n) + round));
  part(X_TEXT, 0, Prose(textBytes));
  part(V_PROPNAME, 1, "Content-Type");
  part(V_PROPVALUE, 1, "application/pdf");
  part(V_PROPNAME, 2, "Content-Length");
  part(V_PROPVALUE, 2, std::to_string(copyBytes));
  return item;
}

// ---- the stand-in ------------------------------------------------------

void write(VykRecord rec, int field, int index, const std::string& value) {
  // A cursor is created for each call and released before returning; check exits the process on
  // failure, so no failed path needs to release it.
  VykCursor cur = nullptr;
  check(VykSetCursor(&cur, rec, field, 0, index), "VykSetCursor");
  check(VykReplaceItem(cur, value.data(), static_cast<int>(value.size())), "VykReplaceItem");
  VykDeleteCursor(&cur);
}

void clear(VykRecord rec, int field) {
  VykCursor cur = nullptr;
  // Index 0 addresses the field's whole value, so the delete drops every entry of the field.
  check(VykSetCursor(&cur, rec, field, 0, 0), "VykSetCursor");
  check(VykDeleteItem(cur), "VykDeleteItem");
  VykDeleteCursor(&cur);
}

std::string read(VykRecord rec, int field) {
  VykCursor cur = nullptr;
  // Only entry 1 of the field is read.
  check(VykSetCursor(&cur, rec, field, 0, 1), "VykSetCursor");
  int length = 0;
  // The buffer is one byte longer than the reported length. VykGetItem receives that capacity in
  // size and leaves the byte count in it, and resize trims to that count. For example, a length of
  // 10 gives an 11-byte buffer, and a returned size of 10 gives a 10-byte string.
  check(VykFieldInfo(cur, 1, &length), "VykFieldInfo");
  std::string out(static_cast<size_t>(length) + 1, '\0');
  int size = static_cast<int>(out.size());
  check(VykGetItem(cur, out.data(), &size), "VykGetItem");
  out.resize(static_cast<size_t>(size));
  VykDeleteCursor(&cur);
  return out;
}

// Opens the record by name as the registry does; a new one when it is free.
VykRecord openRecord(const std::string& name, int mode) {
  VykRecord rec = nullptr;
  check(VykCreateRecordControl(&rec), "VykCreateRecordControl");
  check(VykSetBase(rec, kStore, mode), "VykSetBase");
  int number = 0;
  // An existing name loads that record. A free name is accepted only in update mode and leaves a
  // new, unloaded record; every other status, including a free name in read mode, exits.
  int status = VykCheckRecordName(rec, name.c_str(), &number);
  if (status == VYK_NAME_EXISTS) check(VykGetRecordInBase(rec, number), "VykGetRecordInBase");
  else if (status != VYK_NAME_FREE || mode != VYK_MODE_UPDATE) die("cannot open record " + name);
  return rec;
}

// The calls of PutItem: head fields, lists cleared and rewritten, the value's
// part found by its name, the stored copy cleared and inserted.
void standinPut(const Item& item) {
  VykRecord rec = openRecord(item.name, VYK_MODE_UPDATE);
  // The list fields are cleared first, so rewriting indexes 1..n leaves no entries from a longer
  // list stored earlier.
  for (int field : {I_LINKS, I_IGNOREDLINKS, I_ACL_USERS, I_ACL_NOUSERS, I_ACL_GROUPS, I_ACL_NOGROUPS, I_OACL_USERS,
                    I_OACL_NOUSERS, I_OACL_GROUPS, I_OACL_NOGROUPS})
    clear(rec, field);
  int parts = 0;
  check(VykPartCount(rec, &parts), "VykPartCount");
  bool partSelected = false;
  for (const Row& row : item.rows) {
    if (row.part == 1 && !partSelected) {
      partSelected = true;
      int found = 0;
      // Runs once per item, at its first part-1 row, and scans the stored parts until one's V_ID
      // equals that row's value. A new record has no matching part, so found stays 0 and part 0 is
      // passed below.
      for (int p = 1; p <= parts && found == 0; ++p) {
        check(VykSetRecordPart(nullptr, rec, p), "VykSetRecordPart");
        if (read(rec, V_ID) == row.value) found = p;
      }
      check(VykSetRecordPart(nullptr, rec, found), "VykSetRecordPart");
    }
    if (row.field == V_BINARY) {
      // Without a stored copy PutItem only clears the field.
      clear(rec, V_BINARY);
      // An empty stored copy is only cleared, which matches Raw::put skipping empty V_BINARY rows.
      if (row.value.empty()) continue;
      VykCursor cur = nullptr;
      check(VykSetCursor(&cur, rec, V_BINARY, 0, 0), "VykSetCursor");
      check(VykInsertItem(cur, row.value.data(), static_cast<int>(row.value.size())), "VykInsertItem");
      VykDeleteCursor(&cur);
      continue;
    }
    write(rec, row.field, row.index, row.value);
  }
  check(VykPutRecord(rec), "VykPutRecord");
  VykDeleteRecordControl(&rec);
}

// ---- raw SQLite --------------------------------------------------------

class Raw {
public:
  explicit Raw(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) die("cannot open " + path);
    // WAL with synchronous=NORMAL is the setting the printed header names for both sides. The
    // unique index is the key that getValue_ and setValue_ look rows up by.
    exec(
        "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
        "CREATE TABLE records(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
        "CREATE TABLE vals(record INTEGER NOT NULL, part INTEGER NOT NULL, field INTEGER NOT NULL,"
        " idx INTEGER NOT NULL, value BLOB NOT NULL);"
        "CREATE UNIQUE INDEX vals_key ON vals(record, part, field, idx);");
    find_ = prepare("SELECT id FROM records WHERE name = ?1");
    addRecord_ = prepare("INSERT INTO records(name) VALUES(?1)");
    dropValues_ = prepare("DELETE FROM vals WHERE record = ?1");
    addValue_ = prepare("INSERT INTO vals(record, part, field, idx, value) VALUES(?1, ?2, ?3, ?4, ?5)");
    getValue_ = prepare("SELECT value FROM vals WHERE record = ?1 AND part = ?2 AND field = ?3 AND idx = ?4");
    setValue_ = prepare("UPDATE vals SET value = ?5 WHERE record = ?1 AND part = ?2 AND field = ?3 AND idx = ?4");
  }
  ~Raw() {
    // Statements are finalized before sqlite3_close, because the close returns SQLITE_BUSY while
    // prepared statements remain.
    for (sqlite3_stmt* s : {find_, addRecord_, dropValues_, addValue_, getValue_, setValue_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }

  int64_t find(const std::string& name) {
    sqlite3_bind_text(find_, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    // 0 means not found. Rowids that SQLite assigns start at 1, so 0 never names a stored record.
    int64_t id = sqlite3_step(find_) == SQLITE_ROW ? sqlite3_column_int64(find_, 0) : 0;
    sqlite3_reset(find_);
    return id;
  }

  // Create or replace by name, one transaction.
  void put(const Item& item) {
    // The lookup runs before BEGIN IMMEDIATE, outside the transaction.
    int64_t id = find(item.name);
    exec("BEGIN IMMEDIATE");
    if (id == 0) {
      sqlite3_bind_text(addRecord_, 1, item.name.data(), static_cast<int>(item.name.size()), SQLITE_STATIC);
      step(addRecord_);
      id = sqlite3_last_insert_rowid(db_);
    } else {
      // Replacing deletes every stored value of the record and then inserts all rows again.
      sqlite3_bind_int64(dropValues_, 1, id);
      step(dropValues_);
    }
    for (const Row& row : item.rows) {
      if (row.field == V_BINARY && row.value.empty()) continue;
      sqlite3_bind_int64(addValue_, 1, id);
      sqlite3_bind_int(addValue_, 2, row.part);
      sqlite3_bind_int(addValue_, 3, row.field);
      // Index 0 is stored as 1, so a whole-value row such as X_TEXT becomes entry 1 under the
      // unique key.
      sqlite3_bind_int(addValue_, 4, row.index == 0 ? 1 : row.index);
      // SQLITE_STATIC requires the bound bytes to stay valid until step finishes; the item
      // outlives the loop.
      sqlite3_bind_blob64(addValue_, 5, row.value.data(), row.value.size(), SQLITE_STATIC);
      step(addValue_);
    }
    exec("COMMIT");
  }

  std::string get(const std::string& name, int part, int field) {
    int64_t id = find(name);
    bindKey(getValue_, id, part, field);
    std::string out;
    // A missing name (id 0) or a missing row returns an empty string.
    if (sqlite3_step(getValue_) == SQLITE_ROW)
      out.assign(static_cast<const char*>(sqlite3_column_blob(getValue_, 0)),
                 static_cast<size_t>(sqlite3_column_bytes(getValue_, 0)));
    sqlite3_reset(getValue_);
    return out;
  }

  void set(const std::string& name, int part, int field, const std::string& value) {
    int64_t id = find(name);
    exec("BEGIN IMMEDIATE");
    // bindKey always targets entry 1. An UPDATE that matches no row still ends in SQLITE_DONE, so
    // a missing row does not stop the run.
    bindKey(setValue_, id, part, field);
    sqlite3_bind_blob64(setValue_, 5, value.data(), value.size(), SQLITE_STATIC);
    step(setValue_);
    exec("COMMIT");
  }

private:
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db_));
    return s;
  }
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db_));
  }
  void step(sqlite3_stmt* s) {
    // Only statements that return no rows may be passed here, since SQLITE_ROW also exits. The
    // reset lets the statement be stepped again with new bindings.
    if (sqlite3_step(s) != SQLITE_DONE) die(sqlite3_errmsg(db_));
    sqlite3_reset(s);
  }
  static void bindKey(sqlite3_stmt* s, int64_t id, int part, int field) {
    sqlite3_bind_int64(s, 1, id);
    sqlite3_bind_int(s, 2, part);
    sqlite3_bind_int(s, 3, field);
    // Entry 1 is the only entry get and set ever address.
    sqlite3_bind_int(s, 4, 1);
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* find_ = nullptr;
  sqlite3_stmt* addRecord_ = nullptr;
  sqlite3_stmt* dropValues_ = nullptr;
  sqlite3_stmt* addValue_ = nullptr;
  sqlite3_stmt* getValue_ = nullptr;
  sqlite3_stmt* setValue_ = nullptr;
};

// ---- measuring ---------------------------------------------------------

double totalSeconds(const std::function<void()>& op) {
  auto start = Clock::now();
  op();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A record with a head and one part per large value (V_BINARY).
Item recordWithLarge(const std::string& name, const std::vector<size_t>& sizes) {
  // The head comes from makeItem for n 7; the part rows are dropped and the name replaced. The 17
  // head rows remain, with the I_ID row first.
  Item item = makeItem(7, 0, 0, 0);
  item.name = name;
  item.rows.erase(std::remove_if(item.rows.begin(), item.rows.end(), [](const Row& r) { return r.part != 0; }),
                  item.rows.end());
  int part = 0;
  for (size_t size : sizes) {
    // Each large value gets its own part, numbered from 1. For example, sizes {600 KB, 50 MB} give
    // part 1 with V_ID "value1" and part 2 with V_ID "value2", each value seeded by its size.
    ++part;
    item.rows.push_back({part, V_ID, 1, "value" + std::to_string(part)});
    item.rows.push_back({part, V_BINARY, 1, Noise(size, static_cast<unsigned>(size))});
  }
  return item;
}

void standinStore(const Item& item) {
  VykRecord rec = openRecord(item.name, VYK_MODE_UPDATE);
  int selected = 0;
  for (const Row& row : item.rows) {
    // selected starts at 0, so head rows trigger nothing. VykSetRecordPart is called with 0
    // whenever a row's part differs from the previous row's.
    if (row.part != selected) {
      check(VykSetRecordPart(nullptr, rec, 0), "VykSetRecordPart");
      selected = row.part;
    }
    write(rec, row.field, row.index, row.value);
  }
  check(VykPutRecord(rec), "VykPutRecord");
  VykDeleteRecordControl(&rec);
}

}  // namespace

int main(int argc, char** argv) {
  int items = 400;
  int rounds = 15;
  // Options are read in pairs, and a trailing unpaired argument is ignored. Values below 1,
  // including text that atoi reads as 0, become 1.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--items") == 0) items = std::max(1, std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  std::string base = (fs::temp_directory_path() / "norbrtl_bench.XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the string's own buffer, so base then holds the created
  // directory.
  if (mkdtemp(base.data()) == nullptr) die("cannot make a scratch directory");
  // The variable is set before the store directory is looked up and the store file created in the
  // block below.
  setenv("NORBRTL_DATA_AREA", base.c_str(), 1);
  {
    std::string dir;
    std::string error;
    norbrtl::Design design;
    if (!norbrtl::storeDirectory(dir, error)) die(error);
    if (!norbrtl::parseDesignFile(ITEMREGISTRY_DESIGN, design, error)) die(error);
    if (norbrtl::createStoreFile(dir, kStore, design, error) != VYK_OK) die(error);
  }
  check(VykServerOpenSession("bench"), "VykServerOpenSession");
  Raw raw(base + "/raw.db");
  std::printf("norbrtl64 against raw SQLite %s (WAL, synchronous=NORMAL on both), scratch %s\n\n", sqlite3_libversion(),
              base.c_str());

  // Reading one small field beside large values.
  std::printf("read one small field (open by name, read I_ID, release), median of %d\n", rounds);
  std::printf("  %-14s %12s %12s %12s\n", "large values", "stand-in ms", "raw ms", "vs 0 MB");
  double readBase = 0;
  double readWorst = 0;
  // 0 MB stores no part. Otherwise mb << 20 is the size in bytes; for example, 10 becomes
  // 10485760.
  for (size_t mb : {0, 1, 10, 50}) {
    std::string name = "READ" + std::to_string(mb);
    Item item = recordWithLarge(name, mb == 0 ? std::vector<size_t>{} : std::vector<size_t>{mb << 20});
    standinStore(item);
    raw.put(item);
    // rows[0] is the I_ID head row that both reads must return.
    std::string expected = item.rows[0].value;
    double s = bench::MedianMs(rounds, [&] {
      VykRecord rec = openRecord(name, VYK_MODE_READ);
      if (read(rec, I_ID) != expected) die("read back a wrong value");
      VykDeleteRecordControl(&rec);
    });
    double r = bench::MedianMs(rounds, [&] {
      if (raw.get(name, 0, I_ID) != expected) die("raw read back a wrong value");
    });
    // The 0 MB case runs first, so readBase is set before any ratio is taken, and its own ratio
    // prints as 1.00x.
    if (mb == 0) readBase = s;
    readWorst = std::max(readWorst, s / readBase);
    std::printf("  %11zu MB %12.3f %12.3f %11.2fx\n", mb, s, r, s / readBase);
  }
  std::printf("  worst %.2fx of 0 MB (goal: at most 2x)\n\n", readWorst);

  // Updating one small field beside large values.
  std::printf("update one small field (open by name for update, replace I_CHECKSUM, put), median of %d\n", rounds);
  std::printf("  %-24s %12s %12s %12s\n", "large values", "stand-in ms", "raw ms", "vs none");
  double updateBase = 0;
  double updateWorst = 0;
  struct Case {
    const char* label;
    std::vector<size_t> sizes;
  };
  for (const Case& c :
       {Case{"none", {}}, Case{"600 KB", {600u << 10}}, Case{"600 KB + 50 MB", {600u << 10, 50u << 20}}}) {
    // The names are UPDATE0, UPDATE1 and UPDATE2, by the number of large values, so each case has
    // its own record.
    std::string name = std::string("UPDATE") + std::to_string(c.sizes.size());
    Item item = recordWithLarge(name, c.sizes);
    standinStore(item);
    raw.put(item);
    // n is shared by both timed lambdas, so each replacement writes a value different from the one
    // before it.
    int n = 0;
    double s = bench::MedianMs(rounds, [&] {
      VykRecord rec = openRecord(name, VYK_MODE_UPDATE);
      write(rec, I_CHECKSUM, 1, std::to_string(++n));
      check(VykPutRecord(rec), "VykPutRecord");
      VykDeleteRecordControl(&rec);
    });
    double r = bench::MedianMs(rounds, [&] { raw.set(name, 0, I_CHECKSUM, std::to_string(++n)); });
    if (c.sizes.empty()) updateBase = s;
    updateWorst = std::max(updateWorst, s / updateBase);
    std::printf("  %-24s %12.3f %12.3f %11.2fx\n", c.label, s, r, s / updateBase);
  }
  std::printf("  worst %.2fx of none (goal: at most 2x)\n\n", updateWorst);

  // PutItem-shaped writes, one transaction per record on both sides: as an
  // import pays them (no stored copy of the document, the default), and with
  // StoreCopy's 16 KB copy for reference.
  std::printf(
      "PutItem-shaped writes, %d records of 17 head values and one value part with 4 KB text,\n"
      "one transaction per record on both sides\n",
      items);
  // Starts high so the first copy-free case sets it. Only copy-free cases count toward the printed
  // import goal.
  double worstRatio = 1e9;
  struct WriteCase {
    const char* label;
    size_t copyBytes;
    unsigned round;
  };
  for (const WriteCase& c : {WriteCase{"new records", 0, 0}, WriteCase{"same again", 0, 1},
                             WriteCase{"new, 16 KB copy (StoreCopy)", 16 << 10, 2}}) {
    std::vector<Item> batch;
    for (int i = 0; i < items; ++i) {
      // The copy case is numbered from items upward, so its names are all new. "same again" reuses
      // the names of "new records" with round 1, so each put replaces a stored record with a new
      // checksum.
      batch.push_back(makeItem(i + (c.copyBytes != 0 ? items : 0), c.round, c.copyBytes, 4 << 10));
    }
    // Both sides take turns in small chunks, so that neither meets the
    // machine in a better moment.
    double s = 0;
    double r = 0;
    constexpr size_t kChunk = 20;
    // With 400 items and chunks of 20, each side runs 20 timed chunks, alternating with the other.
    for (size_t from = 0; from < batch.size(); from += kChunk) {
      size_t to = std::min(batch.size(), from + kChunk);
      s += totalSeconds([&] {
        for (size_t i = from; i < to; ++i) standinPut(batch[i]);
      });
      r += totalSeconds([&] {
        for (size_t i = from; i < to; ++i) raw.put(batch[i]);
      });
    }
    const double ours = s * 1e6 / items, peer = r * 1e6 / items;
    if (c.copyBytes == 0) worstRatio = std::min(worstRatio, peer / ours);
    bench::PrintRatio(std::string("  ") + c.label + ", stand-in (ours) vs raw SQLite (peer)", ours, peer, "us/record");
  }
  std::printf("  worst rate as an import writes: %.2fx of raw SQLite (goal: at least 0.7x)\n", worstRatio);

  VykServerCloseSession();
  std::error_code ignored;
  // The error_code form keeps a failed removal from throwing at exit.
  fs::remove_all(base, ignored);
  return 0;
}
