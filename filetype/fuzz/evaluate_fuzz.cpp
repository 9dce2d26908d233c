// libFuzzer target: the whole evaluation over a document in memory.
#include <cstddef>
#include <cstdint>

#include "filetype/signatures.h"
#include "fuzz_logger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteSource source{BYTESOURCE_MEMORY, data, size, nullptr};
  const SignatureRecord* match = FileSig_Evaluate(&source, fuzzLogger(size));
  if (match != nullptr && (match < SignatureTable || match >= SignatureTable + FILESIG_ROW_COUNT)) __builtin_trap();
  return 0;
}
