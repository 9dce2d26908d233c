// A gzip file is a tar archive when its data starts with a tar header; only
// the first bytes are inflated to find out.
#include <zlib.h>

#include <cstdint>
#include <cstring>

#include "filetype/verifiers.h"

namespace {

constexpr size_t kTarMagicOffset = 257;
constexpr char kTarMagic[] = "ustar";  // followed by NUL (POSIX) or a space (GNU)
constexpr size_t kWanted = kTarMagicOffset + sizeof kTarMagic - 1;
constexpr size_t kChunk = 4096;

}  // namespace

int FileSig_VerifyTarInGzip(const SignatureRecord*, const ByteSource* source, Logger*, ZipFile**) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return 0;  // gzip wrapper
  uint8_t input[kChunk];
  uint8_t output[kWanted];
  stream.next_out = output;
  stream.avail_out = sizeof output;
  uint64_t offset = 0;
  int result = Z_OK;
  while (stream.avail_out > 0 && result == Z_OK && offset < FILESIG_GZIP_INPUT_LIMIT) {
    if (stream.avail_in == 0) {
      const size_t got = FileSig_ReadAt(source, input, offset, kChunk);
      if (got == 0) break;
      offset += got;
      stream.next_in = input;
      stream.avail_in = static_cast<uInt>(got);
    }
    result = inflate(&stream, Z_NO_FLUSH);
    if (result == Z_BUF_ERROR && stream.avail_in == 0) result = Z_OK;  // wants more input
  }
  const size_t produced = sizeof output - stream.avail_out;
  inflateEnd(&stream);
  return produced == kWanted && memcmp(output + kTarMagicOffset, kTarMagic, sizeof kTarMagic - 1) == 0 ? 1 : 0;
}
