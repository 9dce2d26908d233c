// The file filter API: adapters registered from the filter configuration,
// loaded on demand and driven one conversion at a time. Process-wide and
// unlocked: one thread drives it at a time.
#ifndef FILTERHUB_FILTER_API_H
#define FILTERHUB_FILTER_API_H

#include "baselib/export.h"
#include "filterhub/adapter_contract.h"
#include "filterhub/error_codes.h"

// Items of NopaAdapterInfo.
enum AdapterInfoItem : int {
  AdapterInfoLabel = 1,
  AdapterInfoManufacturer = 2,
  AdapterInfoEnabled = 3,
  AdapterInfoPriority = 4,
  AdapterInfoApiVersion = 5,
};

// Registry (nopa.conf and the adapter files of its adapter directory).
KVO_API int NopaInitialize(const char* configPath);
KVO_API int NopaShutdown(void);

// Loads (and with initialize != 0 initializes) an adapter; 0 or a NopaErrorCode.
KVO_API int NopaLoadAdapter(const char* id, int initialize);

// Log sink and last error.
KVO_API int NopaSetLogCallback(LogCallback callback, int level, void* user);
KVO_API int NopaGetLastError(char* buffer, int size);
KVO_API int NopaSetLastError(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Enumeration and description.
KVO_API int NopaEnumerateAdapters(int* index, char* buffer, unsigned int size);
// For the label and manufacturer the text buffer must hold *value + 1 bytes:
// ask first with a null buffer.
KVO_API int NopaAdapterInfo(const char* id, int item, char* text, unsigned int* value);

// Calls into one adapter, named by its id.
KVO_API int NopaInitializeAdapter(const char* id);
KVO_API int NopaUninitializeAdapter(const char* id);
KVO_API int NopaSetTextEncoding(const char* id, const char* encoding);
KVO_API int NopaSetConversionCallback(const char* id, ConversionCallback callback, void* user);
KVO_API int NopaSetPropertyCallback(const char* id, PropertyCallback callback, void* user);
// A ConvertAbility value; -1 also when the adapter cannot be loaded.
KVO_API int NopaCheckConversion(const char* id, int outputType, const char* path);
KVO_API ConversionHandle NopaOpenFile(const char* id, int outputType, const char* path);
KVO_API ConversionHandle NopaOpenData(const char* id, int outputType, const char* name, ReadCallback reader,
                                      void* user);
KVO_API int NopaSetHitInfo(const char* id, ConversionHandle handle, const HitInfo* info);
// A null or empty output path delivers the output through the conversion callback.
KVO_API int NopaConvert(const char* id, ConversionHandle handle, const char* outputPath);
KVO_API int NopaClose(const char* id, ConversionHandle handle);

#endif
