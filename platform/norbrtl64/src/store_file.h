// Store files: one SQLite file per store in WAL mode, holding its design,
// records, parts, items, text bodies, blobs and the search index. Stores of
// the earlier format are brought to the current one when opened.
#ifndef NORBRTL64_STORE_FILE_H
#define NORBRTL64_STORE_FILE_H

#include <sqlite3.h>

#include <string>

#include "design.h"
#include "sqlite_db.h"

namespace norbrtl {

// Creates the store file with the design; a VYK_* status.
int createStoreFile(const std::string& dir, const std::string& name, const Design& design, std::string& error);
// Removes the store file with its WAL files; a VYK_* status.
int dropStoreFile(const std::string& dir, const std::string& name, std::string& error);
// Opens an existing store and reads its design and created name; a VYK_*
// status (VYK_ERR_STORE_FORMAT for a format this runtime does not know),
// db holding the connection on success.
int openStoreFile(const std::string& dir, const std::string& name, Connection& db, Design& design,
                  std::string& createdName);

}  // namespace norbrtl

#endif
