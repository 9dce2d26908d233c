// The conversion callback that adapters receive while an entry's UTF-8 flag
// is set: every "text/plain" chunk reaches the caller ending on a whole
// UTF-8 character; the rest waits for the next chunk.
#ifndef FILTERHUB_UTF8_CHUNKS_H
#define FILTERHUB_UTF8_CHUNKS_H

#include "adapter_entry.h"

namespace filterhub {

// user is the AdapterEntry that keeps the caller's callback.
void Utf8ChunkWrapper(const char* mimeType, const char* text2, const unsigned char* data, int length, void* user);
// Bytes of an incomplete trailing sequence at the end of data (0 when none).
int IncompleteTailLength(const unsigned char* data, int length);
// Delivers bytes still held when a document's conversion ends, so that they
// stay with their document instead of leading the next one.
void FlushHeldTail(AdapterEntry* entry);

}  // namespace filterhub

#endif
