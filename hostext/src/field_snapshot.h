// What a field of the current record holds (items, text body, blob), read
// before a routine changes it and written back when the routine fails.
#ifndef HOSTEXT_FIELD_SNAPSHOT_H
#define HOSTEXT_FIELD_SNAPSHOT_H

#include <string>
#include <vector>

#include "norbrtl64/norbrtl.h"

namespace hostext {

struct FieldSnapshot {
  int field = 0;
  int part = 0;  // 0 for a field that does not live in record parts
  int type = 0;
  int flags = 0;
  std::vector<std::string> items;
  std::string text;  // text body of a TEXT field
  std::string blob;  // blob of a STRING field
};

// Reads field (in part, when it lives in parts) into snap; false when any of
// it cannot be read.
bool FieldSnapshot_Read(VykRecord record, int field, int part, FieldSnapshot* snap);
// Puts the field back as snap holds it. Only what differs is written; when
// a write fails, what was written before it is put back, so that the field
// holds what it held before the call of this routine rather than a mix of
// both. False when a write failed, with its status in *status when given.
bool FieldSnapshot_Write(VykRecord record, const FieldSnapshot& snap, int* status = nullptr);

}  // namespace hostext

#endif
