// Readable listings of a store's records for norbadmin.
#ifndef NORBRTL64_RECORD_DUMP_H
#define NORBRTL64_RECORD_DUMP_H

#include <ostream>
#include <string>

namespace norbrtl {

// One line per record: number and name. A VYK_* status.
int listRecords(const std::string& dir, const std::string& store, std::ostream& out, std::string& error);
// The background indexing requests that wait in the store, one line each
// (id, time of the request, kind, text), and the number of records that
// are not indexed yet. A VYK_* status.
int listIndexRequests(const std::string& dir, const std::string& store, std::ostream& out, std::string& error);
// Every record, or the one named: per part and field its items, text body
// and blob size. A VYK_* status.
int dumpRecords(const std::string& dir, const std::string& store, const std::string& name, std::ostream& out,
                std::string& error);

}  // namespace norbrtl

#endif
