// libFuzzer target: the ZIP reader over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "baselib/memory.h"
#include "filetype/zipfile.h"
#include "fuzz_logger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteSource source{BYTESOURCE_MEMORY, data, size, nullptr};
  ZipFile* zip = ZipFile_Open(&source, fuzzLogger(size));
  if (zip == nullptr) return 0;
  // Read the first members by name, as the verifiers do, plus the two they ask for.
  const uint32_t count = zip->totalEntries < 8 ? zip->totalEntries : 8;
  for (uint32_t i = 0; i <= count + 1; ++i) {
    const char* name = i < count ? zip->entries[i].name : (i == count ? "[Content_Types].xml" : "mimetype");
    char* out = nullptr;
    const int64_t length = ZipFile_ReadItem(zip, name, &out);
    if (length >= 0 && (out == nullptr || out[length] != '\0')) __builtin_trap();
    KvoMemFree(out);
  }
  ZipFile_Close(zip);
  return 0;
}
