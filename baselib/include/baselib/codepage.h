// Conversions between UTF-8, UTF-16 and the ANSI or OEM code page.
// The code pages are settings (ORVOQEL_ACP, ORVOQEL_OEMCP: iconv names,
// UTF-8 by default). Characters the target lacks become "?". Each routine
// stores a new block (free with KvoMemFree) and returns its byte count;
// for n = -1 the NUL-terminated text including its NUL is converted.
#ifndef BASELIB_CODEPAGE_H
#define BASELIB_CODEPAGE_H

#include "baselib/export.h"
#ifndef __cplusplus
#include <uchar.h>
#endif

KVO_API int Ucs2ToUtf8(const char16_t* units, int count, char** out);
KVO_API int Utf8ToAcp(const char* text, int n, int oem, char** out);
KVO_API int AcpToUtf8(const char* text, int n, int oem, char** out);
KVO_API int WideToAcp(const char16_t* wtext, int n, char** out);

#endif
