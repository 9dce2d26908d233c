// strptrlist: a flat list of strings that the list owns (process heap).
#ifndef BASELIB_STRPTRLIST_H
#define BASELIB_STRPTRLIST_H

#include <stddef.h>
#include <stdint.h>

#include "baselib/export.h"

typedef struct strptrlist strptrlist;

// A new empty list with room for 32 strings; null when memory runs out.
KVO_API strptrlist* strptrlist_new(void);
KVO_API void strptrlist_delete(strptrlist* list);
// Append a copy of the text (or of n bytes and a NUL): 0, or -1 for a null
// list or text, or when the list cannot grow.
KVO_API int strptrlist_add(strptrlist* list, const char* text);
KVO_API int strptrlist_ladd(strptrlist* list, const char* data, int64_t n);
// The string at i; null for a null list or i outside the list.
KVO_API const char* strptrlist_get(const strptrlist* list, int64_t i);
// Keeps a sorted list sorted (bytes compared unsigned); an equal string goes
// before the ones already there.
KVO_API int strptrlist_add_sorted(strptrlist* list, const char* text);
// Index of a string equal to text in a sorted list, -1 when there is none.
KVO_API int64_t strptrlist_find_sorted(const strptrlist* list, const char* text);
KVO_API int strptrlist_remove_at(strptrlist* list, int64_t i);

#endif
