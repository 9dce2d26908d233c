// strbuf: the flat growable byte string that crosses deliverables. The text
// is always followed by a NUL; storage grows in steps of the block size.
#ifndef BASELIB_STRBUF_H
#define BASELIB_STRBUF_H

#include <stdint.h>
#include "baselib/export.h"

// Callers use the routines and read no field directly; the order is fixed.
typedef struct strbuf {
  char* text;         // storage: text, NUL, free room
  int32_t capacity;   // usable bytes, room for the NUL included
  int32_t length;     // bytes of text (may hold NUL bytes)
  char* end;          // text + length
  int32_t blockSize;  // growth step
  char* scratch;      // buffer of strbuf_getBufferSetLength, or null
  int32_t scratchSize;
} strbuf;

KVO_API strbuf* strbuf_create(int blockSize, const char* initial);
KVO_API void strbuf_destroy(strbuf* sb);
KVO_API void strbuf_clear(strbuf* sb);
KVO_API void strbuf_copy(strbuf* dst, const strbuf* src);
KVO_API int strbuf_reserve(strbuf* sb, int n);
KVO_API char* strbuf_set_str(strbuf* sb, const char* data, int n);
KVO_API char* strbuf_append(strbuf* sb, const char* data, int n);
KVO_API int strbuf_insert(strbuf* sb, const char* data, int n, int pos);
KVO_API int strbuf_length(const strbuf* sb);
// Hands the text to the caller (free with KvoMemFree); the record is left empty.
KVO_API char* strbuf_detach(strbuf* sb);
// Format into a 16,384-byte working buffer: a longer text is cut to 16,383
// bytes. Return the length placed, or -1 when formatting fails.
KVO_API int strbuf_format(strbuf* sb, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
KVO_API int strbuf_append_format(strbuf* sb, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
KVO_API char* strbuf_get(const strbuf* sb);
KVO_API char strbuf_getat(const strbuf* sb, int i);
KVO_API char* strbuf_getBufferSetLength(strbuf* sb, int size);
KVO_API int strbuf_releaseBuffer(strbuf* sb, int apply, int n);
KVO_API int strbuf_compareNoCase(const strbuf* sb, const char* text);
KVO_API void strbuf_trim(strbuf* sb);
KVO_API int strbuf_endswith(const strbuf* sb, const char* text, int n, int noCase);
KVO_API int strbuf_ltrunc(strbuf* sb, int n);

#endif
