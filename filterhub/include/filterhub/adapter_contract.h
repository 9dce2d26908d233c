// The contract between the file filter API and its adapter libraries: the
// value types, callbacks and records that cross it, and the signatures of
// the functions every adapter exports under exactly these names.
#ifndef FILTERHUB_ADAPTER_CONTRACT_H
#define FILTERHUB_ADAPTER_CONTRACT_H

#include <stdint.h>

// The contract version this build speaks; adapters reporting more are refused.
#define NOPA_ADAPTER_API_VERSION 1

enum class AdapterOutputType : int32_t {
  Original = 0,
  Text = 1,
  Html = 2,
  MultipartMime = 3,
  Pdf = 4,
  Xml = 5,
};

// Answer of a conversion check; callers try Maybe adapters after Supported ones.
enum class ConvertAbility : int32_t {
  Supported = 0,
  Maybe = 1,
  NotSupported = -1,
};

// Opaque per-conversion record of an adapter; null on failure.
typedef void* ConversionHandle;

extern "C" {

// level: 1 fatal .. 5 debug; text is one finished message without date or level.
typedef void (*LogCallback)(void* user, int level, int code, const char* text);
// One chunk of output. text2 is null or empty from native adapters; no receiver reads it.
typedef void (*ConversionCallback)(const char* mimeType, const char* text2, const unsigned char* data, int length,
                                   void* user);
// Both strings are also NUL-terminated.
typedef void (*PropertyCallback)(const char* name, int nameLength, const char* value, int valueLength, void* user);
// Bytes read, 0 at the end, below 0 on error. (null, -1): total length of the
// input; (null, 0): rewind to the first byte.
typedef int (*ReadCallback)(unsigned char* buffer, int size, void* user);

}  // extern "C"

// Words to highlight; valid only during the SetHitInfo call.
struct HitWord {
  const char* word;  // NUL-terminated
  int32_t length;    // in bytes
};

struct HitInfo {
  int32_t version;  // 1; no adapter reads it
  int32_t hitCount;
  int32_t hitBytes;  // hitCount * 8
  const void* hits;  // 8 bytes each, as received; no adapter reads them
  int32_t wordCount;
  int32_t wordBytes;  // wordCount * 16
  const HitWord* words;
};

// The 17 entry points, in the order the file filter API keeps them.
extern "C" {
typedef int (*InitializeAdapterFn)(void);
typedef int (*UninitializeAdapterFn)(void);
typedef int (*GetAdapterApiVersionFn)(void);
typedef int (*SetConvertTextEncodingFn)(const char* encoding);
typedef int (*SetConversionCallbackFn)(ConversionCallback callback, void* user);
typedef int (*SetPropertyCallbackFn)(PropertyCallback callback, void* user);
typedef int (*SetLogCallbackFn)(LogCallback callback, int level, void* user);
typedef int (*SetAdapterPropertyFn)(const char* key, const char* value);
typedef int (*CheckConversionFn)(int outputType, const char* path);
typedef ConversionHandle (*ConversionOpenFileFn)(int outputType, const char* path);
typedef ConversionHandle (*ConversionOpenDataFn)(int outputType, const char* name, ReadCallback reader, void* user);
typedef int (*ConversionCloseFn)(ConversionHandle handle);
typedef int (*SetHitInfoFn)(ConversionHandle handle, const HitInfo* info);
typedef int (*ConvertFn)(ConversionHandle handle, const char* outputPath);
typedef int (*GetLastConversionErrorFn)(char* buffer, int size);
typedef int (*LoadDotnetFilterFn)(const char* assembly, const char* className);
typedef int (*LoadJavaFilterFn)(const char* javaVM, const char* jarDir, const char* libDir, const char* classPath,
                                const char* className);
}  // extern "C"

#endif
