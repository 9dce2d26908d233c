/*
 * Prints norbadmin listings of one store: record numbers and names, waiting index requests, or
 * whole records. Each entry point opens the store through openForReading, which turns a failing
 * status into a message, then writes lines to out. dumpRecords loads each record with loadRecord.
 * It reads stored-apart items and text bodies in full through loadValue, and prints only the size
 * of blobs. Names and values pass through printable.
 */
#include "record_dump.h"

#include <vector>

#include "norbrtl64/norbrtl.h"
#include "record_data.h"
#include "sqlite_db.h"
#include "store_file.h"

namespace norbrtl {

namespace {

// Control bytes would garble a terminal; show them escaped.
std::string printable(const std::string& bytes) {
  // Example: byte 0x1B prints as \x1B, a tab as \x09 and a newline as \n. A backslash is doubled
  // so escapes stay unambiguous, and bytes 0x80 and up pass through unchanged.
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\n') out += "\\n";
    else if (c == '\\') out += "\\\\";
    else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

struct OpenStore {
  Connection db;
  Design design;
  std::string name;
};

// The status is returned as given; error is set only on failure.
int openForReading(const std::string& dir, const std::string& store, OpenStore& s, std::string& error) {
  int status = openStoreFile(dir, store, s.db, s.design, s.name);
  if (status == VYK_ERR_NO_STORE) error = "store " + store + " does not exist";
  else if (status == VYK_ERR_STORE_NAME) error = "invalid store name \"" + store + "\"";
  else if (status == VYK_ERR_STORE_FORMAT) error = "store " + store + " has a format this norbadmin does not know";
  else if (status != VYK_OK) error = "cannot read store " + store;
  return status;
}

// The loaded bytes stay in v. A value whose stored copy is gone prints a placeholder instead of
// stopping the dump.
std::string whole(OpenStore& s, const Owner& owner, Value& v) {
  if (loadValue(s.db, owner, v) != VYK_OK) return "(changed meanwhile)";
  return v.bytes;
}

void dumpOne(OpenStore& s, const Owner& owner, const std::string& name, RecordData& data, std::ostream& out) {
  int64_t number = owner.record;
  // partCount does not include the head.
  out << "record " << number << " " << printable(name) << " (" << data.partCount() << " parts)\n";
  for (size_t p = 0; p < data.parts.size(); ++p) {
    bool headerDone = false;
    for (auto& [field, fv] : data.parts[p].fields) {
      // Empty fields print nothing, and a part is headed only once its first non-empty field is
      // found.
      if (fv.empty()) continue;
      if (!headerDone) {
        out << (p == 0 ? std::string("  head\n") : "  part " + std::to_string(p) + "\n");
        headerDone = true;
      }
      const FieldDef* f = s.design.byNumber(field);
      // A field missing from the design is shown by its number, as "#7".
      out << "    " << (f != nullptr ? f->name : "#" + std::to_string(field)) << "\n";
      for (size_t i = 0; i < fv.items.size(); ++i)
        out << "      " << i + 1 << ": " << printable(whole(s, owner, fv.items[i])) << "\n";
      if (!fv.text.empty()) out << "      text: " << printable(whole(s, owner, fv.text)) << "\n";
      // Blobs are never loaded; for an unloaded one size() is its stored size.
      if (!fv.blob.empty()) out << "      blob: " << fv.blob.size() << " bytes\n";
    }
  }
}

}  // namespace

int listRecords(const std::string& dir, const std::string& store, std::ostream& out, std::string& error) {
  OpenStore s;
  int status = openForReading(dir, store, s, error);
  if (status != VYK_OK) return status;
  Statement list(s.db, "SELECT number, name FROM records ORDER BY number");
  int rc;
  while ((rc = list.step()) == SQLITE_ROW) out << list.integer(0) << " " << printable(list.text(1)) << "\n";
  if (rc != SQLITE_DONE) {
    error = "cannot read store " + store;
    return VYK_ERR_STORE_IO;
  }
  return VYK_OK;
}

int listIndexRequests(const std::string& dir, const std::string& store, std::ostream& out, std::string& error) {
  OpenStore s;
  int status = openForReading(dir, store, s, error);
  if (status != VYK_OK) return status;
  Statement list(s.db, "SELECT id, requested, kind, text FROM index_requests ORDER BY id");
  int rc;
  while ((rc = list.step()) == SQLITE_ROW)
    out << list.integer(0) << " " << list.text(1) << " kind " << list.integer(2) << " " << printable(list.text(3))
        << "\n";
  Statement waiting(s.db, "SELECT count(*) FROM records WHERE indexed = 0");
  // The count is queried only when the listing itself finished cleanly.
  if (rc != SQLITE_DONE || waiting.step() != SQLITE_ROW) {
    error = "cannot read store " + store;
    return VYK_ERR_STORE_IO;
  }
  out << waiting.integer(0) << " records not indexed\n";
  return VYK_OK;
}

int dumpRecords(const std::string& dir, const std::string& store, const std::string& name, std::ostream& out,
                std::string& error) {
  OpenStore s;
  int status = openForReading(dir, store, s, error);
  if (status != VYK_OK) return status;
  std::vector<int64_t> numbers;
  {
    // One query lists all records in number order, the other finds the records with the given
    // name.
    Statement list(s.db, name.empty() ? "SELECT number FROM records ORDER BY number"
                                      : "SELECT number FROM records WHERE name = ?1");
    if (!name.empty()) list.bind(1, name);
    while (list.step() == SQLITE_ROW) numbers.push_back(list.integer(0));
  }
  // A name that matches no record is an error; an empty store with no name asked is not.
  if (!name.empty() && numbers.empty()) {
    error = "no record named " + name;
    return VYK_ERR_NO_RECORD;
  }
  for (int64_t number : numbers) {
    RecordData data;
    std::string recordName;
    int64_t version = 0;
    bool found = false;
    if (!loadRecord(s.db, number, data, recordName, version, found)) {
      if (!found) continue;  // deleted meanwhile
      error = "cannot read record " + std::to_string(number);
      return VYK_ERR_STORE_IO;
    }
    // The owner carries the version just loaded, so loadValue rejects values written since.
    dumpOne(s, Owner{number, version}, recordName, data, out);
  }
  return VYK_OK;
}

}  // namespace norbrtl
