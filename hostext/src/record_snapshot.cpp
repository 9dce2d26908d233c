// What the fields an extraction writes held before it began, so that a failed
// call leaves the record as it was.
#include <vector>

#include "field_snapshot.h"
#include "record_snapshot.h"

namespace hostext {

struct RecordSnapshot {
  std::vector<FieldSnapshot> fields;
};

void Snapshot_AddField(AseContext* context, int field, int part) {
  if (field <= 0) return;
  if (context->snapshot == nullptr) context->snapshot = new RecordSnapshot();
  VykRecord record = Data(context)->vyk_record;
  int number = field, type = 0, flags = 0;
  if ((VykCheckField(record, "", &number, &type, &flags) & 1) == 0) return;
  if ((flags & VYK_FLAG_PARTS) == 0) part = 0;
  for (const FieldSnapshot& s : context->snapshot->fields) {
    if (s.field == field && s.part == part) return;
  }
  FieldSnapshot snap;
  if (FieldSnapshot_Read(record, field, part, &snap)) {
    context->snapshot->fields.push_back(std::move(snap));
  } else {
    Logger_LogWarning(context->logger, "RecordSnapshot", 0,
                      "Could not read field #%d; it cannot be restored should the call fail.", field);
  }
}

void Snapshot_Restore(AseContext* context) {
  if (context->snapshot == nullptr) return;
  for (const FieldSnapshot& snap : context->snapshot->fields) {
    if (!FieldSnapshot_Write(Data(context)->vyk_record, snap)) {
      Logger_LogError(context->logger, "RecordSnapshot", VykRetCode(), "Could not restore field #%d.", snap.field);
    }
  }
  Logger_LogInfo(context->logger, "RecordSnapshot", "The record's fields were restored after the failure.");
}

void Snapshot_Free(AseContext* context) {
  delete context->snapshot;
  context->snapshot = nullptr;
}

}  // namespace hostext
