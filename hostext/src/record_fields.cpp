// Reading and writing the current record through the server runtime.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "baselib/memory.h"
#include "prop_map.h"
#include "record_fields.h"

namespace hostext {

namespace {

// The largest number of bytes handed to VykPutBlobBlock in one call.
constexpr size_t kBlobPiece = 30000;

// The value in the session's character set: converted from UTF-8 when the
// session uses another one; false (value unchanged) when that failed.
bool toSessionCharset(AseContext* context, const char* bytes, size_t length, std::string& out) {
  // Starts from the unconverted bytes, so a failed conversion still leaves the caller a value.
  out.assign(bytes, length);
  if (context->charset == VYK_CHARSET_UTF8 || length == 0) return true;
  // Keeps 2 * length + 1 within the range of an int.
  if (length > 0x3fffffff) return false;
  // The output gets room for twice the input plus one byte. outLength goes in as that room and
  // comes back as the converted length.
  std::vector<char> converted(2 * length + 1);
  int outLength = static_cast<int>(converted.size());
  int status = VykChsetConvert(context->charset, VYK_CHARSET_UTF8, converted.data(), &outLength, bytes,
                               static_cast<int>(length));
  if (!odd(status) || outLength < 0) return false;
  out.assign(converted.data(), static_cast<size_t>(outLength));
  return true;
}

}  // namespace

// The buffer is left empty rather than stale when the lookup fails; a truncated text is kept.
void Hostext_StatusText(int status, char* buffer, int size) {
  if (buffer == nullptr || size < 1) return;
  buffer[0] = '\0';
  int length = size;
  int rc = VykMessage(status, buffer, &length);
  if (!odd(rc) && rc != VYK_TRUNCATED) buffer[0] = '\0';
}

// An example in UTF-8 with limit 5: if "é" (C3 A9) starts at byte 4, then byte 5 is a continuation
// byte. The loop steps back to 4, so the value is cut before "é". Other character sets are cut at
// limit. Reading value[limit] stays in range because length is greater than limit.
size_t Hostext_CutLength(AseContext* context, const char* value, size_t length, size_t limit) {
  if (length <= limit) return length;
  size_t n = limit;
  if (context->charset == VYK_CHARSET_UTF8) {
    // Step back over continuation bytes to the start of the cut character.
    size_t steps = 0;
    while (n > 0 && steps < 4 && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80) {
      --n;
      ++steps;
    }
    if (steps == 4) n = limit;  // not UTF-8 here: cut where asked
  }
  return n;
}

// Logs the status text. When the call has filter data, it also sets the client message and
// vyk_result. The status is returned so callers can pass it straight on.
int Hostext_ReportError(AseContext* context, int status, const char* logContext) {
  char text[256];
  Hostext_StatusText(status, text, sizeof text);
  const char* where = logContext != nullptr && logContext[0] != '\0' ? logContext : "Orvoqel";
  Logger_LogError(context->logger, where, status, "%s", text);
  if (FilterData* d = Data(context)) {
    Hostext_SetMessage(context, "Error #%d in %s: %s", status, where, text);
    d->vyk_result = status;
  }
  return status;
}

// Resolves the field by name and stores its number in textField, even when the field is then
// rejected. Returns 1 only for a TEXT field in original layout. A wrong type or layout sets the
// message and vyk_result to 0 and returns 0. A failed lookup returns the runtime status with the
// message filled in.
int CheckTextField(AseContext* context, strbuf* name, char* message, int messageSize) {
  FilterData* d = Data(context);
  int number = 0;
  int type = 0;
  int flags = 0;
  int status = VykCheckField(d->vyk_record, strbuf_get(name), &number, &type, &flags);
  if (!odd(status)) {
    Hostext_StatusText(status, message, messageSize);
    Hostext_SetMessage(context, "Could not verify text field \"%s\". %s\n", strbuf_get(name), message);
    Logger_LogError(context->logger, "CheckTextField", status, "Could not verify text field \"%s\". %s",
                    strbuf_get(name), message);
    d->vyk_result = status;
    return status;
  }
  context->textField = number;
  if (type == VYK_TYPE_TEXT && (flags & VYK_FLAG_ORIGINAL) != 0) return 1;
  if (type != VYK_TYPE_TEXT) {
    Hostext_SetMessage(context, "Invalid argument - field \"%s\" is not a text field.\n", strbuf_get(name));
  } else {
    Hostext_SetMessage(context, "Invalid argument - text field \"%s\" is not in original layout.\n", strbuf_get(name));
  }
  Logger_LogError(context->logger, "CheckTextField", 0, "%s", d->vyk_message);
  d->vyk_result = 0;
  return 0;
}

// The name is cut to 64 bytes before the lookup. number and type are written only on a match. A
// field that exists with another type gives VYK_FIELD_OTHER_TYPE, and a failed lookup gives its
// own status. message receives the text of either when it has room.
int Hostext_CheckFieldType(AseContext* context, const char* name, int expectedType, int* number, int* type,
                           char* message, int messageSize) {
  char field[65];
  size_t n = strnlen(name, 64);
  memcpy(field, name, n);
  field[n] = '\0';
  int num = 0;
  int t = 0;
  int flags = 0;
  int status = VykCheckField(Data(context)->vyk_record, field, &num, &t, &flags);
  if (odd(status) && t == expectedType) {
    if (number != nullptr) *number = num;
    if (type != nullptr) *type = t;
    return status;
  }
  int result = odd(status) ? VYK_FIELD_OTHER_TYPE : status;
  if (message != nullptr && messageSize > 1) Hostext_StatusText(result, message, messageSize);
  return result;
}

// Reads one line of up to 250 bytes from item index of the field, within the given part when part
// is positive. target is cleared first. A result of 0 returns -1, results 1 to 32 store the line
// and return 1, and any other result is returned unchanged.
int GetPhraseValuePtr(AseContext* context, int field, int part, int index, strbuf* target) {
  FilterData* d = Data(context);
  strbuf_clear(target);
  VykCursor cursor = nullptr;
  if (part > 0) {
    int status = VykSetRecordPart(&cursor, d->vyk_record, part);
    if (!odd(status)) return Hostext_ReportError(context, status, "GetPhraseValuePtr/VykSetRecordPart");
  }
  int status = VykSetCursor(&cursor, d->vyk_record, field, 0, index);
  if (!odd(status)) {
    char text[256];
    Hostext_StatusText(status, text, sizeof text);
    Logger_LogError(context->logger, "GetPhraseValuePtr/VykSetCursor", status, "VykSetCursor failed for field #%d. %s",
                    field, text);
    if (cursor != nullptr) VykDeleteCursor(&cursor);
    return status;
  }
  char line[251];
  int length = 0;
  int result = VykGetLine(cursor, line, &length, 250);
  VykDeleteCursor(&cursor);
  if (result == 0) return -1;
  if (result >= 1 && result <= 32) {
    strbuf_set_str(target, line, length);
    return 1;
  }
  return result;
}

// A negative length means value is NUL-terminated. VykCheckField gets the number already set and
// an empty name, and supplies the field's type and flags. The part is applied only to fields that
// have parts, and a TEXT field takes index in the other cursor position. The value is cut on a
// character boundary to 32000 bytes for TEXT, 30 for types 9 to 12 and 256 otherwise, and then
// replaces the item.
int SetFieldValue(AseContext* context, int field, int part, int index, const char* value, int length) {
  FilterData* d = Data(context);
  size_t n = length < 0 ? strlen(value) : static_cast<size_t>(length);
  int number = field;
  int type = 0;
  int flags = 0;
  int status = VykCheckField(d->vyk_record, "", &number, &type, &flags);
  if (!odd(status)) return Hostext_ReportError(context, status, "SetFieldValue/VykCheckField");
  VykCursor cursor = nullptr;
  if ((flags & VYK_FLAG_PARTS) != 0 && part > 0) {
    status = VykSetRecordPart(&cursor, d->vyk_record, part);
    if (!odd(status)) return Hostext_ReportError(context, status, "SetFieldValue/VykSetRecordPart");
  }
  if (type == VYK_TYPE_TEXT) status = VykSetCursor(&cursor, d->vyk_record, field, index, 0);
  else status = VykSetCursor(&cursor, d->vyk_record, field, 0, index);
  if (!odd(status)) {
    if (cursor != nullptr) VykDeleteCursor(&cursor);
    return Hostext_ReportError(context, status, "SetFieldValue/VykSetCursor");
  }
  size_t limit = type == VYK_TYPE_TEXT ? 32000 : (type >= 9 && type <= 12 ? 30 : 256);
  n = Hostext_CutLength(context, value, n, limit);
  status = VykReplaceItem(cursor, value, static_cast<int>(n));
  VykDeleteCursor(&cursor);
  // A value that was not written fails the call, like the steps before it.
  if (!odd(status)) return Hostext_ReportError(context, status, "SetFieldValue/VykReplaceItem");
  return status;
}

// Bytes gather in context->carryOver across calls. Before the final call, only text up to the last
// carriage return is stored and that return is dropped: "ab\rcd" stores "ab" and keeps "cd". With
// no carriage return, the whole buffer is stored. The final call stores everything left, and
// returns 1 at once when nothing is left.
int StoreTextChunk(AseContext* context, VykCursor* textCursor, const char* bytes, int length, int final) {
  if (context->carryOver == nullptr) context->carryOver = strbuf_create(4096, "");
  strbuf* buffer = context->carryOver;
  if (buffer == nullptr) return VYK_ERR_NO_MEMORY;
  if (bytes != nullptr && length > 0) strbuf_append(buffer, bytes, length);
  const char* text = strbuf_get(buffer);
  size_t total = static_cast<size_t>(strbuf_length(buffer));
  size_t storeLength = total;
  size_t keepFrom = total;
  if (final == 0) {
    // Text up to the last carriage return goes now; the rest waits.
    for (size_t i = total; i > 0; --i) {
      if (text[i - 1] == '\r') {
        storeLength = i - 1;
        keepFrom = i;
        break;
      }
    }
  } else if (total == 0) {
    return 1;
  }
  // When conversion fails, the warning is logged and the unconverted bytes are stored.
  std::string out;
  if (context->charset != VYK_CHARSET_UTF8) {
    if (toSessionCharset(context, text, storeLength, out)) {
      Logger_LogDebug(context->logger, "ProcessChunk", "Converted text chunk to session character set (%d)",
                      context->charset);
    } else {
      Logger_LogWarning(context->logger, "ProcessChunk", 0,
                        "Failed to convert text chunk to session character set (%d)", context->charset);
    }
  } else {
    out.assign(text, storeLength);
  }
  Logger_LogDebug(context->logger, "ProcessChunk", "lCount=%d  len=%d  chunk=%.*s", length,
                  static_cast<int>(out.size()), static_cast<int>(out.size() < 128 ? out.size() : 128), out.c_str());
  if (!out.empty()) {
    int status = VykPutFieldInfo(*textCursor, static_cast<int>(out.size()), out.data());
    if (!odd(status)) {
      Logger_LogWarning(context->logger, "ProcessChunk", status, "Failed to store text chunk.");
      return status;
    }
  }
  // Removes what was stored, including the dropped carriage return.
  strbuf_ltrunc(buffer, static_cast<int>(keepFrom));
  return 1;
}

// The value is converted to the session character set, keeping its original bytes if that fails.
// The name is searched for, ignoring case, among the items of the name field. When it is absent,
// it goes after the longer of the two lists: counts of 3 and 4 put it at 5. The value is written
// at the same index. Unless the value is empty, it is also written to the first property-map entry
// that lists the name.
int StoreProperty(AseContext* context, const char* name, const char* value, int valueLength) {
  const char* ctx = "StoreProperty";
  FilterData* d = Data(context);
  std::string converted;
  toSessionCharset(context, value, static_cast<size_t>(valueLength > 0 ? valueLength : 0), converted);
  int part = context->propertyPart;
  VykCursor nameCursor = nullptr;
  VykCursor valueCursor = nullptr;
  auto cleanup = [&]() {
    if (nameCursor != nullptr) VykDeleteCursor(&nameCursor);
    if (valueCursor != nullptr) VykDeleteCursor(&valueCursor);
  };
  int status = 1;
  if (part > 0) status = VykSetRecordPart(&nameCursor, d->vyk_record, part);
  char text[256];
  const int fields[2] = {context->propNameField, context->propValueField};
  VykCursor* cursors[2] = {&nameCursor, &valueCursor};
  int counts[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    status = VykSetCursor(cursors[i], d->vyk_record, fields[i], 0, 0);
    if (!odd(status)) {
      Hostext_StatusText(status, text, sizeof text);
      Logger_LogError(context->logger, ctx, status, "Could not store property - setcursor to field #%d failed. %s",
                      fields[i], text);
      cleanup();
      return status;
    }
  }
  for (int i = 0; i < 2; ++i) {
    status = VykItemCount(*cursors[i], &counts[i]);
    if (!odd(status)) {
      Hostext_StatusText(status, text, sizeof text);
      Logger_LogError(context->logger, ctx, status, "Could not store property - field size for #%d is unavailavble. %s",
                      fields[i], text);
      cleanup();
      return status;
    }
  }
  // Lists of different lengths produce a warning but are still used.
  if (counts[0] != counts[1]) {
    Logger_LogWarning(context->logger, ctx, 0, "Field count for #%d and #%d differs (%d vs. %d).", fields[0], fields[1],
                      counts[0], counts[1]);
  }
  cleanup();

  int index = 0;
  for (int i = 1; i <= counts[0] && index == 0; ++i) {
    if (GetPhraseValuePtr(context, context->propNameField, part, i, context->scratch) == 1 &&
        strcasecmp(strbuf_get(context->scratch), name) == 0)
      index = i;
  }
  if (index == 0) {
    index = (counts[0] > counts[1] ? counts[0] : counts[1]) + 1;
    status = SetFieldValue(context, context->propNameField, part, index, name, -1);
    if (!odd(status)) return status;
  }
  status = SetFieldValue(context, context->propValueField, part, index, converted.data(),
                         static_cast<int>(converted.size()));
  if (converted.empty()) return status;

  for (SPropMap* entry = context->propMap; entry != nullptr; entry = entry->next) {
    SPropMapName* match = nullptr;
    for (SPropMapName* n = entry->names; n != nullptr && match == nullptr; n = n->next) {
      if (strcasecmp(n->name, name) == 0) match = n;
    }
    if (match == nullptr) continue;
    // A target is cleared only before its first stored piece, so later properties for the same
    // entry append to it.
    if (entry->storedCount == 0) {
      VykCursor clear = nullptr;
      if (part > 0) VykSetRecordPart(&clear, d->vyk_record, part);
      status = VykSetCursor(&clear, d->vyk_record, entry->fieldNumber, 0, 0);
      if (odd(status)) status = VykDeleteItem(clear);
      if (clear != nullptr) VykDeleteCursor(&clear);
      if (!odd(status)) return Hostext_ReportError(context, status, "StoreProperty/VykDeleteItem");
    }
    auto storePiece = [&](const char* piece, size_t length) {
      status =
          SetFieldValue(context, entry->fieldNumber, part, entry->storedCount + 1, piece, static_cast<int>(length));
      if (odd(status)) ++entry->storedCount;
    };
    // With separators, the value is split and empty pieces are dropped: separator ";" and value
    // "a;;b" store "a" and "b" as two items. storedCount grows only on success, and status ends as
    // the last piece's result.
    if (match->separators != nullptr) {
      size_t start = 0;
      for (size_t i = 0; i <= converted.size(); ++i) {
        if (i == converted.size() || strchr(match->separators, converted[i]) != nullptr) {
          if (i > start) storePiece(converted.data() + start, i - start);
          start = i + 1;
        }
      }
    } else {
      storePiece(converted.data(), converted.size());
    }
    break;
  }
  return status;
}

// Stops at the first failed block. 70000 bytes go as 30000, 30000 and 10000, and zero bytes return
// 1.
int Hostext_PutBlobBytes(AseContext* context, const char* bytes, size_t length) {
  FilterData* d = Data(context);
  int status = 1;
  for (size_t done = 0; done < length && odd(status); done += kBlobPiece) {
    size_t n = length - done < kBlobPiece ? length - done : kBlobPiece;
    status = VykPutBlobBlock(d->vyk_blob_cursor, static_cast<int>(n), bytes + done);
  }
  return status;
}

// With glibc, the "e" mode flag opens the file close-on-exec. Returns -1 when the file cannot be
// opened, otherwise the last block's status. Reading ends when fread returns 0 bytes, and the
// total is logged only on success.
int StoreFileBlob(AseContext* context, const char* path) {
  FILE* file = fopen(path, "rbe");
  if (file == nullptr) return -1;
  std::vector<char> piece(kBlobPiece);
  int status = 1;
  long long total = 0;
  for (;;) {
    size_t n = fread(piece.data(), 1, piece.size(), file);
    if (n == 0) break;
    status = VykPutBlobBlock(Data(context)->vyk_blob_cursor, static_cast<int>(n), piece.data());
    if (!odd(status)) break;
    total += static_cast<long long>(n);
  }
  if (odd(status)) {
    Logger_LogDebug(context->logger, "StoreFileBlob", "Wrote a file of %lld bytes to STRING field.", total);
  }
  fclose(file);
  return status;
}

}  // namespace hostext
