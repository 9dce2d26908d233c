// The exports of an adapter library, declared once so that every adapter's
// definitions are checked against the contract's signatures. An adapter
// defines the required ones and those optional ones it offers.
#ifndef ADAPTERCOMMON_CONTRACT_EXPORTS_H
#define ADAPTERCOMMON_CONTRACT_EXPORTS_H

#include "baselib/export.h"
#include "filterhub/adapter_contract.h"

// Required.
KVO_API int GetAdapterApiVersion(void);
KVO_API int SetConvertTextEncoding(const char* encoding);
KVO_API int SetConversionCallback(ConversionCallback callback, void* user);
KVO_API int SetPropertyCallback(PropertyCallback callback, void* user);
KVO_API int CheckConversion(int outputType, const char* path);
KVO_API ConversionHandle ConversionOpenFile(int outputType, const char* path);
KVO_API ConversionHandle ConversionOpenData(int outputType, const char* name, ReadCallback reader, void* user);
KVO_API int ConversionClose(ConversionHandle handle);
KVO_API int Convert(ConversionHandle handle, const char* outputPath);
KVO_API int GetLastConversionError(char* buffer, int size);

// Optional (InitializeAdapter is needed whenever initialization is asked for).
KVO_API int InitializeAdapter(void);
KVO_API int UninitializeAdapter(void);
KVO_API int SetLogCallback(LogCallback callback, int level, void* user);
KVO_API int SetAdapterProperty(const char* key, const char* value);
KVO_API int SetHitInfo(ConversionHandle handle, const HitInfo* info);

// Required when the adapter's section sets IsDotNet or IsJava.
KVO_API int LoadDotnetFilter(const char* assembly, const char* className);
KVO_API int LoadJavaFilter(const char* javaVM, const char* jarDir, const char* libDir, const char* classPath,
                           const char* className);

#endif
