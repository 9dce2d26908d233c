// The record's fields: checking them, reading and setting values, storing
// the results of a call (text, properties, the document's blob).
#ifndef HOSTEXT_RECORD_FIELDS_H
#define HOSTEXT_RECORD_FIELDS_H

#include <stddef.h>

#include "baselib/strbuf.h"
#include "context.h"
#include "norbrtl64/norbrtl.h"

namespace hostext {

int CheckTextField(AseContext* context, strbuf* name, char* message, int messageSize);
int Hostext_CheckFieldType(AseContext* context, const char* name, int expectedType, int* number, int* type,
                           char* message, int messageSize);
int Hostext_ReportError(AseContext* context, int status, const char* logContext);
int GetPhraseValuePtr(AseContext* context, int field, int part, int index, strbuf* target);
int SetFieldValue(AseContext* context, int field, int part, int index, const char* value, int length);
int StoreTextChunk(AseContext* context, VykCursor* textCursor, const char* bytes, int length, int final);
int StoreProperty(AseContext* context, const char* name, const char* value, int valueLength);
int StoreFileBlob(AseContext* context, const char* path);
// Appends bytes to the blob in pieces; the last status.
int Hostext_PutBlobBytes(AseContext* context, const char* bytes, size_t length);
// The runtime's text of a status, into buffer (size bytes).
void Hostext_StatusText(int status, char* buffer, int size);
// The longest prefix of at most limit bytes that ends on a character boundary
// of the session's character set.
size_t Hostext_CutLength(AseContext* context, const char* value, size_t length, size_t limit);

}  // namespace hostext

#endif
