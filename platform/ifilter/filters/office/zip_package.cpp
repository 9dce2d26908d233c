/*
 * Reads the whole archive into bytes_, points a memory ByteSource at those bytes and opens the ZIP
 * reader on it. The reader later reads members from these same bytes, so Open then rewrites, in
 * place, the local header of every member flagged with a data descriptor, copying CRC and sizes
 * from the reader's central directory entries. Has, Names and Read all use zip_, so they need a
 * successful Open first.
 */
#include "zip_package.h"

#include <strings.h>

#include "baselib/memory.h"
#include "filter_file.h"
#include "ifilter/runtime.h"

namespace ifilter::office {
namespace {

// The ZIP local file header signature, compared as a little-endian 32-bit value.
constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
// Fixed part of a local header, holding flags at offset 6, CRC at 14, compressed size at 18 and
// uncompressed size at 22.
constexpr size_t kLocalHeaderSize = 30;
// General-purpose flag bit 3, meaning CRC and sizes follow the member data instead of sitting in
// the local header.
constexpr uint16_t kDataDescriptorFlag = 0x0008;

// Little-endian read; the caller checks that all four bytes lie inside b.
uint32_t Get32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

void Put16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

void Put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

ZipPackage::~ZipPackage() {
  ZipFile_Close(zip_);
}

HRESULT ZipPackage::Open(const std::string& path) {
  if (HRESULT hr = ReadWholeFile(path, &bytes_); !Succeeded(hr)) return hr;
  source_ = ByteSource{BYTESOURCE_MEMORY, bytes_.data(), bytes_.size(), nullptr};
  zip_ = ZipFile_Open(&source_, nullptr);
  if (zip_ == nullptr) {
    SetErrorDescription(path + " is not a readable ZIP package, so it is no OOXML or OpenDocument file.");
    return FILTER_E_UNKNOWNFORMAT;
  }
  // Completion runs after ZipFile_Open because it takes its values from the entries the reader
  // built from the central directory.
  CompleteLocalHeaders();
  return S_OK;
}

void ZipPackage::CompleteLocalHeaders() {
  for (uint32_t i = 0; i < zip_->totalEntries; ++i) {
    const ZipEntry& e = zip_->entries[i];
    // Members without the descriptor flag already carry their sizes in the local header.
    if ((e.flags & kDataDescriptorFlag) == 0) continue;
    const size_t at = e.localHeaderOffset;
    // Headers that run past the end of the bytes or lack the signature are left alone; a header at
    // offset 1000 needs at least 1030 bytes.
    if (at + kLocalHeaderSize > bytes_.size() || Get32(bytes_, at) != kLocalHeaderSignature) continue;
    uint16_t flags = static_cast<uint16_t>(static_cast<unsigned char>(bytes_[at + 6]) |
                                           static_cast<unsigned char>(bytes_[at + 7]) << 8);
    // The flag is cleared so the reader takes the fields written just below.
    Put16(bytes_, at + 6, static_cast<uint16_t>(flags & ~kDataDescriptorFlag));
    Put32(bytes_, at + 14, e.crc32);
    Put32(bytes_, at + 18, e.compressedSize);
    Put32(bytes_, at + 22, e.uncompressedSize);
  }
}

bool ZipPackage::Has(const std::string& name) const {
  for (uint32_t i = 0; i < zip_->totalEntries; ++i)
    if (zip_->entries[i].name != nullptr && strcasecmp(zip_->entries[i].name, name.c_str()) == 0) return true;
  return false;
}

std::vector<std::string> ZipPackage::Names() const {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < zip_->totalEntries; ++i)
    if (zip_->entries[i].name != nullptr) names.emplace_back(zip_->entries[i].name);
  return names;
}

std::optional<std::string> ZipPackage::Read(const std::string& name) const {
  char* data = nullptr;
  int64_t length = ZipFile_ReadItem(zip_, name.c_str(), &data);
  // A negative length means the member is missing or unreadable; any buffer is still freed.
  if (length < 0) {
    KvoMemFree(data);
    return std::nullopt;
  }
  // Copying with an explicit length keeps embedded NUL bytes; a null buffer gives an empty member.
  std::string member(data != nullptr ? data : "", data != nullptr ? static_cast<size_t>(length) : 0);
  KvoMemFree(data);
  return member;
}

}  // namespace ifilter::office
