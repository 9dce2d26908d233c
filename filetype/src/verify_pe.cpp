// Portable executables: the machine field of the PE header.
#include <cstdint>

#include "filetype/verifiers.h"

namespace {

constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint64_t kHeaderOffsetField = 60;

// Reads a little-endian value; bytes past the end count as 0.
uint64_t readLittleEndian(const ByteSource* source, uint64_t offset, size_t width, size_t* got) {
  uint8_t bytes[8] = {};
  *got = FileSig_ReadAt(source, bytes, offset, width);
  uint64_t value = 0;
  for (size_t i = width; i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

// The machine of the PE header, or -1 when the document has none.
int32_t peMachine(const ByteSource* source) {
  if (source == nullptr || source->length <= kHeaderOffsetField) return -1;
  size_t got = 0;
  const uint64_t header = readLittleEndian(source, kHeaderOffsetField, 4, &got);
  if (got == 0 || header >= source->length) return -1;
  uint8_t magic[4] = {};
  FileSig_ReadAt(source, magic, header, sizeof magic);
  if (magic[0] != 'P' || magic[1] != 'E' || magic[2] != 0 || magic[3] != 0) return -1;
  if (header + 4 >= source->length) return -1;
  return static_cast<int32_t>(readLittleEndian(source, header + 4, 2, &got));
}

}  // namespace

int FileSig_VerifyPe32(const SignatureRecord*, const ByteSource* source, Logger*, ZipFile**) {
  return peMachine(source) == kMachineI386 ? 1 : 0;
}

int FileSig_VerifyPe64(const SignatureRecord*, const ByteSource* source, Logger*, ZipFile**) {
  return peMachine(source) == kMachineAmd64 ? 1 : 0;
}
