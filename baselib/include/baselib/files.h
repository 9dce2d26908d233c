// File and path routines. Paths use "/"; routines that split paths accept
// "\" as a separator too.
#ifndef BASELIB_FILES_H
#define BASELIB_FILES_H

#include <stdint.h>
#include <stdio.h>
#include "baselib/export.h"

// Mode bits of KvoFileStat; callers test KVO_FILE_DIRECTORY.
#define KVO_FILE_ARCHIVE 0x1
#define KVO_FILE_COMPRESSED 0x2
#define KVO_FILE_DEVICE 0x4
#define KVO_FILE_DIRECTORY 0x8
#define KVO_FILE_ENCRYPTED 0x10
#define KVO_FILE_HIDDEN 0x20
#define KVO_FILE_NORMAL 0x40
#define KVO_FILE_NOT_INDEXED 0x80
#define KVO_FILE_REPARSE_POINT 0x100
#define KVO_FILE_READONLY 0x200
#define KVO_FILE_SYSTEM 0x800
#define KVO_FILE_VIRTUAL 0x1000
#define KVO_FILE_TEMPORARY 0x2000
#define KVO_FILE_EXECUTABLE 0x8000

typedef struct KvoFileStat {
  int32_t mode;
  int64_t created;  // seconds since 1970-01-01 UTC
  int64_t modified;
  int64_t accessed;
  int64_t size;
} KvoFileStat;

// 0, or the errno value when the path cannot be looked up (stat is then zero).
KVO_API int KvoStatFile(KvoFileStat* stat, const char* path);
KVO_API int CreatePath(const char* path);
KVO_API int CopyDirTree(const char* dest, const char* src);
// The temporary directory with a final "/"; the length, or the size needed
// when the buffer is too small, 0 on failure.
KVO_API int KvoGetTempDir(char* buffer, int size);
// Creates a new empty file (0600, never through a symlink) with an
// unpredictable name that begins with prefix and puts its path into out; 0 or -1.
KVO_API int KvoGetTempFileName(char* out, int size, const char* prefix);
KVO_API char* GetFileLine(char* buffer, int size, FILE* stream);
// Writes the absolute form of dir into out (cut to size - 1 bytes); returns the length written.
KVO_API int KvoRelativeDirToAbsolute(char* out, int size, const char* dir);
// Replaces arguments holding "*" or "?" by the sorted matching names; 1 or 0.
KVO_API int WildcardExpander(int* argc, char*** argv, int mask);

#endif
