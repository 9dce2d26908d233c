/*
 * Reads every item of one field of a named record through chained library calls; the first failing
 * step skips the rest and leaves the result empty. Items are read by moving the cursor to each
 * 1-based index, and whichever handles exist are deleted.
 */
#include "record_field.h"

#include "norbrtl64/norbrtl.h"

namespace testsupport {

std::vector<std::string> RecordField(const std::string& store, const std::string& recordName, const std::string& field,
                                     int part) {
  std::vector<std::string> out;
  VykRecord record = nullptr;
  VykCursor cursor = nullptr;
  int number = 0;
  int type = 0;
  int flags = 0;
  int fieldNumber = 0;
  if (VykCreateRecordControl(&record) == VYK_OK && VykSetBase(record, store.c_str(), VYK_MODE_READ) == VYK_OK &&
      VykCheckRecordName(record, recordName.c_str(), &number) == VYK_NAME_EXISTS &&
      VykGetRecordInBase(record, number) == VYK_OK &&
      VykCheckField(record, field.c_str(), &fieldNumber, &type, &flags) == VYK_OK &&
      (part == 0 || VykSetRecordPart(nullptr, record, part) == VYK_OK) &&
      VykSetCursor(&cursor, record, fieldNumber, 0, 0) == VYK_OK) {
    int count = 0;
    VykItemCount(cursor, &count);
    for (int i = 1; i <= count; ++i) {
      VykSetCursor(&cursor, record, fieldNumber, 0, i);
      int length = 0;
      VykFieldInfo(cursor, 1, &length);
      // One byte beyond the reported length is offered; got goes in as that size and is read back
      // as the item's length, so length 5 gives a 6-byte buffer cut to 5, and a negative got gives
      // an empty item.
      std::string value(static_cast<size_t>(length) + 1, '\0');
      int got = length + 1;
      VykGetItem(cursor, value.data(), &got);
      value.resize(static_cast<size_t>(got > 0 ? got : 0));
      out.push_back(value);
    }
  }
  if (cursor != nullptr) VykDeleteCursor(&cursor);
  if (record != nullptr) VykDeleteRecordControl(&record);
  return out;
}

}  // namespace testsupport
