// Store files: one SQLite file per store in WAL mode, holding its design,
// records, parts, items, text bodies, blobs and the search index.
#ifndef NORBRTL64_STORE_FILE_H
#define NORBRTL64_STORE_FILE_H

#include <sqlite3.h>

#include <string>

#include "design.h"

namespace norbrtl {

// Creates the store file with the design; a VYK_* status.
int createStoreFile(const std::string& dir, const std::string& name, const Design& design, std::string& error);
// Removes the store file with its WAL files; a VYK_* status.
int dropStoreFile(const std::string& dir, const std::string& name, std::string& error);
// Opens an existing store and reads its design and created name; a VYK_*
// status, *db set on success.
int openStoreFile(const std::string& dir, const std::string& name, sqlite3** db, Design& design,
                  std::string& createdName);

}  // namespace norbrtl

#endif
