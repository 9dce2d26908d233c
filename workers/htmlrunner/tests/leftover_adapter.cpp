// An adapter that fails after writing: it leaves converted.html and a
// picture beside the output path, then reports a failed conversion. Only
// the exports a load needs; every document is "supported".
#include <stdio.h>

#include <string>

#include "adaptercommon/adapter_skeleton.h"
#include "adaptercommon/contract_exports.h"
#include "baselib/export.h"

using namespace adaptercommon;

namespace {
// Its address serves as the conversion handle from both open calls. Its value is never read.
int g_handle;
}

KVO_API int InitializeAdapter(void) {
  return 0;
}
KVO_API int GetAdapterApiVersion(void) {
  return 1;
}
KVO_API int SetConvertTextEncoding(const char* encoding) {
  return AcceptTextEncoding(encoding);
}
KVO_API int SetConversionCallback(ConversionCallback callback, void* user) {
  return StoreConversionCallback(callback, user);
}
KVO_API int SetPropertyCallback(PropertyCallback callback, void* user) {
  return StorePropertyCallback(callback, user);
}
// Every check answers Supported, so the runner always goes on to open and convert.
KVO_API int CheckConversion(int, const char*) {
  return static_cast<int>(ConvertAbility::Supported);
}
KVO_API ConversionHandle ConversionOpenFile(int, const char*) {
  return &g_handle;
}
KVO_API ConversionHandle ConversionOpenData(int, const char*, ReadCallback, void*) {
  return &g_handle;
}

// Writes "half-written" to outputPath and to leftover.png in the same directory. dir keeps the
// trailing slash; with no slash, rfind gives npos, npos + 1 wraps to 0, and dir is empty. It then
// fails with a stored message.
KVO_API int Convert(ConversionHandle, const char* outputPath) {
  const std::string path = outputPath != nullptr ? outputPath : "";
  const std::string dir = path.substr(0, path.rfind('/') + 1);
  for (const std::string& name : {path, dir + "leftover.png"}) {
    if (FILE* file = fopen(name.c_str(), "wb")) {
      fputs("half-written", file);
      fclose(file);
    }
  }
  return SetLastConversionError(AdapterErrorConversionFailed, "The leftover adapter gave up half-way");
}

// Clears the stored error, so the runner has to read the error before it closes the conversion.
KVO_API int ConversionClose(ConversionHandle) {
  ClearLastConversionError();
  return 0;
}
KVO_API int GetLastConversionError(char* buffer, int size) {
  return CopyLastConversionError(buffer, size);
}
