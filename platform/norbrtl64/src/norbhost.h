// norbhost: the program that plays the database server for its extension
// library. Shared parts of its sources.
#ifndef NORBRTL64_NORBHOST_H
#define NORBRTL64_NORBHOST_H

#include <string>
#include <vector>

#include "baselib/json.h"
#include "norbrtl64/norbrtl.h"

namespace norbhost {

// A JSON string value holding the bytes exactly: the writer of baselib
// stores strings as given, so quotes, backslashes and control characters are
// escaped here.
TJsonValue* JsonString(const std::string& bytes);
void Add(TJsonObject* object, const char* name, TJsonValue* value);

// A record control bound to the store in update mode with the named record
// loaded, or a new record of that name when create is set (its blob field
// gets the document). Empty error on success.
struct OpenRecord {
  VykRecord record = nullptr;
  int number = 0;
};
bool LoadRecord(const std::string& store, const std::string& name, bool create, const std::string& document,
                int blobField, int part, OpenRecord* out, std::string* error);
// The first STRING field of the store, or the named one; 0 when none.
int BlobField(const std::string& store, const std::string& name, std::string* error);
// The record's fields with content, head and parts.
TJsonArray* RecordFields(const std::string& store, VykRecord record);
std::string StatusText(int status);

}  // namespace norbhost

#endif
