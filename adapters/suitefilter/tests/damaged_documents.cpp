/*
 * Builds damaged copies of sample compound files and ZIP packages for tests, by cutting them short
 * or by flipping one bit at a position found from the file's own bytes. The compound-file damages
 * first locate the directory through DirectoryOffset. The ZIP damages search for the content-types
 * member name. Each function returns "" whenever the layout it needs is absent, so a test can tell
 * an unsuitable sample from a damaged one.
 */
#include "damaged_documents.h"

#include <cstdint>

namespace damaged {
namespace {

// Reads width bytes starting at at as a little-endian number: bytes 00 02 with width 2 give
// 0x0200, which is 512. The caller must keep at + width within the string.
uint32_t Le(const std::string& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// Where the directory's first sector starts, or 0 when the header says
// nothing usable.
size_t DirectoryOffset(const std::string& compound) {
  if (compound.size() < 1024 || compound.compare(0, 4, "\xD0\xCF\x11\xE0") != 0) return 0;
  const uint32_t shift = Le(compound, 0x1E, 2);
  if (shift != 9 && shift != 12) return 0;
  // A 4-byte value v and a shift of 9 give (v + 1) << 9, so v = 2 gives 1536. Offsets at or below
  // 1024, and offsets without 128 bytes after them, are refused.
  const size_t offset = (static_cast<size_t>(Le(compound, 0x30, 4)) + 1) << shift;
  return offset > 1024 && offset + 128 <= compound.size() ? offset : 0;
}

constexpr const char kContentTypes[] = "[Content_Types].xml";

}  // namespace

std::string CutBeforeDirectory(const std::string& compound) {
  const size_t offset = DirectoryOffset(compound);
  return offset == 0 ? "" : compound.substr(0, offset);
}

std::string RootTypeFlipped(const std::string& compound) {
  const size_t offset = DirectoryOffset(compound);
  // The root entry's type byte at offset + 0x42 must read 5; xor with 1 turns it into 4.
  if (offset == 0 || compound[offset + 0x42] != 5) return "";
  std::string bytes = compound;
  bytes[offset + 0x42] ^= 1;
  return bytes;
}

std::string CutInHalf(const std::string& package) {
  return package.compare(0, 2, "PK") == 0 ? package.substr(0, package.size() / 2) : "";
}

std::string ContentTypesNameFlipped(const std::string& package) {
  // The first occurrence is taken as the local entry's name and the last as the central
  // directory's. A single occurrence gives "", since flipping it would hit the local name instead.
  const size_t local = package.find(kContentTypes), central = package.rfind(kContentTypes);
  if (local == std::string::npos || central == local) return "";
  std::string bytes = package;
  bytes[central] ^= 1;
  return bytes;
}

std::string ContentTypesDataFlipped(const std::string& package) {
  const size_t name = package.find(kContentTypes);
  if (name == std::string::npos || name < 30) return "";
  const size_t header = name - 30;
  if (package.compare(header, 4, "PK\x03\x04") != 0 || Le(package, header + 8, 2) != 8) return "";  // deflated
  // The data begins after the name and the two 16-bit lengths stored at header + 26 and header +
  // 28. The bit flipped is 0x10 of its ninth byte, and 16 data bytes must lie in range.
  const size_t data = name + Le(package, header + 26, 2) + Le(package, header + 28, 2);
  if (data + 16 > package.size()) return "";
  std::string bytes = package;
  bytes[data + 8] ^= 0x10;
  return bytes;
}

}  // namespace damaged
