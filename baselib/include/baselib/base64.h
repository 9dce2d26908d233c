// Base64 of RFC 4648 (standard alphabet, "=" padding, no line breaks).
#ifndef BASELIB_BASE64_H
#define BASELIB_BASE64_H

#include "baselib/export.h"

// Encodes n bytes into a new block stored in *out; returns the text length.
KVO_API int KvoBase64Encode(const void* data, int n, char** out);
// Decodes at most n characters (stopping at NUL or the first "="), skipping
// characters outside the alphabet; new block in *out; returns the byte count.
KVO_API int KvoBase64Decode(const char* text, int n, unsigned char** out);

#endif
