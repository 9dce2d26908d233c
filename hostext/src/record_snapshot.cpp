// What the fields an extraction writes held before it began, so that a failed
// call leaves the record as it was.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "field_snapshot.h"
#include "record_snapshot.h"

namespace hostext {

struct RecordSnapshot {
  std::vector<FieldSnapshot> fields;
  std::vector<int> unread;  // fields that could not be read, so not restored
};

namespace {

// Adds the note to the call's message, cutting the message rather than the
// note when both do not fit.
void appendToMessage(AseContext* context, const std::string& note) {
  FilterData* d = Data(context);
  if (d == nullptr) return;
  const size_t room = sizeof d->vyk_message - 1;
  std::string text(d->vyk_message, strnlen(d->vyk_message, sizeof d->vyk_message));
  if (!text.empty() && text.back() != '\n') text += '\n';
  if (text.size() + note.size() > room) {
    text.resize(note.size() + 1 < room ? room - note.size() - 1 : 0);
    if (!text.empty()) text += '\n';
  }
  text += note;
  if (text.size() > room) text.resize(room);
  memcpy(d->vyk_message, text.c_str(), text.size() + 1);
}

}  // namespace

void Snapshot_AddField(AseContext* context, int field, int part) {
  if (field <= 0) return;
  if (context->snapshot == nullptr) context->snapshot = new RecordSnapshot();
  VykRecord record = Data(context)->vyk_record;
  int number = field, type = 0, flags = 0;
  if (!odd(VykCheckField(record, "", &number, &type, &flags))) return;
  if ((flags & VYK_FLAG_PARTS) == 0) part = 0;
  for (const FieldSnapshot& s : context->snapshot->fields) {
    if (s.field == field && s.part == part) return;
  }
  FieldSnapshot snap;
  if (FieldSnapshot_Read(record, field, part, &snap)) {
    context->snapshot->fields.push_back(std::move(snap));
  } else {
    context->snapshot->unread.push_back(field);
    Logger_LogWarning(context->logger, "RecordSnapshot", 0,
                      "Could not read field #%d; it cannot be restored should the call fail.", field);
  }
}

void Snapshot_Restore(AseContext* context) {
  if (context->snapshot == nullptr) return;
  std::vector<int> failed = context->snapshot->unread;
  for (const FieldSnapshot& snap : context->snapshot->fields) {
    int status = 0;
    if (!FieldSnapshot_Write(Data(context)->vyk_record, snap, &status)) {
      Logger_LogError(context->logger, "RecordSnapshot", status, "Could not restore field #%d.", snap.field);
      failed.push_back(snap.field);
    }
  }
  if (failed.empty()) {
    Logger_LogInfo(context->logger, "RecordSnapshot", "The record's fields were restored after the failure.");
    return;
  }
  // The caller learns which fields may still hold what the call wrote.
  // A field of several parts is named once.
  std::vector<int> fields;
  for (int field : failed) {
    if (std::find(fields.begin(), fields.end(), field) == fields.end()) fields.push_back(field);
  }
  std::string list;
  for (int field : fields) list += (list.empty() ? "#" : ", #") + std::to_string(field);
  std::string note = std::string(fields.size() == 1 ? "Could not restore field " : "Could not restore fields ") + list +
                     " after the failure.\n";
  Logger_LogError(context->logger, "RecordSnapshot", 0, "%s", note.substr(0, note.size() - 1).c_str());
  appendToMessage(context, note);
}

void Snapshot_Free(AseContext* context) {
  delete context->snapshot;
  context->snapshot = nullptr;
}

}  // namespace hostext
