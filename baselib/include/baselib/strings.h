// Comparisons, the separator tokenizer and in-place trimming.
// White space is blank, tab, line feed, vertical tab, form feed and carriage
// return; case folding touches only the ASCII letters.
#ifndef BASELIB_STRINGS_H
#define BASELIB_STRINGS_H

#include "baselib/export.h"

// -1, 0 or 1; bytes compare as signed 8-bit values; null counts as "".
KVO_API int KvoCompareNoCase(const char* a, const char* b);
KVO_API int KvoCompareLenNoCase(const char* a, const char* b, int n);
KVO_API int KvoCompareLen(const char* a, const char* b, int n);
// 1 when equal; two nulls are equal, a null and a text are not.
KVO_API int KvoStrEquals(const char* a, const char* b);
KVO_API int KvoStrNoCaseEquals(const char* a, const char* b);
KVO_API int KvoStrLenEquals(const char* a, const char* b, int n);
KVO_API int KvoStrLenNoCaseEquals(const char* a, const char* b, int n);

// Next token of text separated by sep, from the offset in *pos; 1 with the
// trimmed token in out (cut to outSize - 1 bytes), 0 when nothing is left.
KVO_API int KvoNextToken(const char* text, char sep, char* out, int outSize, int* pos);
// Removes leading and trailing white space in place; null is ignored.
KVO_API void TrimString(char* text);

#endif
