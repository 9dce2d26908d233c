// Record controls and field items of the runtime, held for one operation.
#ifndef ITEMSTORE_RECORD_IO_H
#define ITEMSTORE_RECORD_IO_H

#include <string>

#include "norbrtl64/norbrtl.h"

namespace itemstore {

// A record control released on destruction, with one cursor moved from field
// to field.
class RecordControl {
public:
  RecordControl() = default;
  ~RecordControl();
  RecordControl(const RecordControl&) = delete;
  RecordControl& operator=(const RecordControl&) = delete;

  // Creates the control and binds it to store in mode; a runtime status.
  int create(const char* store, int mode);
  // Creates the control unbound (a search binds it to the set's store).
  int createUnbound();
  VykRecord record() const { return record_; }

  // Item index (0: the whole field) of field; false when the cursor cannot be set.
  bool at(int field, int index);
  // Whole field or one item; runtime statuses.
  int write(int field, int index, const char* bytes, size_t length);
  int write(int field, int index, const std::string& text) { return write(field, index, text.data(), text.size()); }
  int insert(int field, const char* bytes, size_t length);
  int clear(int field);
  // Item index of field, whole; false when missing or unreadable.
  bool read(int field, int index, std::string& out);
  int count(int field);
  int selectPart(int part);

private:
  VykRecord record_ = nullptr;
  VykCursor cursor_ = nullptr;
};

// Opens the record of name in mode (1 read, 3 update, 6 delete): the status
// of the lookup (VYK_NAME_EXISTS with the record loaded; VYK_NAME_FREE, in
// mode 3 a new record of that name) or of the step that failed.
int OpenRecordByName(RecordControl& control, const char* store, const char* name, int mode);

}  // namespace itemstore

#endif
