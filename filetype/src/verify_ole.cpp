// Verifiers of OLE2 compound files: the streams under the root storage say
// which application wrote the file. The first sector alone does not: writers
// such as LibreOffice put a FAT sector there, whatever the document.
#include <cstdint>
#include <cstring>
#include <vector>

#include "filetype/verifiers.h"

namespace {

constexpr uint64_t kHeaderSize = 512;
constexpr uint32_t kLastRegularSector = 0xFFFFFFF9;  // above: free, end of chain, FAT, DIFAT
constexpr uint32_t kNoEntry = 0xFFFFFFFF;
constexpr size_t kEntrySize = 128;
constexpr uint32_t kHeaderDifatEntries = 109;
// Bounds for hostile files: directory sectors followed, DIFAT sectors walked.
constexpr uint32_t kMaxDirectorySectors = 1024;
constexpr uint32_t kMaxDifatSectors = 4096;

uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

class CompoundFile {
public:
  explicit CompoundFile(const ByteSource* source) : source_(source) {}

  bool readHeader() {
    if (FileSig_ReadAt(source_, header_, 0, kHeaderSize) < kHeaderSize) return false;
    const uint16_t shift = le16(header_ + 0x1E);
    if (le16(header_ + 0x1C) != 0xFFFE || (shift != 9 && shift != 12)) return false;
    sectorSize_ = uint64_t{1} << shift;
    return true;
  }

  // The directory entries, in directory order, following the chain from the
  // header's first directory sector. False when the chain cannot be read.
  bool readDirectory(std::vector<uint8_t>& entries) {
    uint32_t sector = le32(header_ + 0x30);
    std::vector<uint8_t> block(static_cast<size_t>(sectorSize_));
    for (uint32_t count = 0; sector <= kLastRegularSector; ++count) {
      if (count == kMaxDirectorySectors || !readSector(sector, block.data())) return count > 0;
      entries.insert(entries.end(), block.begin(), block.end());
      if (!next(sector, sector)) return false;
    }
    return !entries.empty();
  }

private:
  bool readSector(uint32_t sector, uint8_t* out) const {
    const uint64_t offset = (uint64_t{sector} + 1) * sectorSize_;
    return FileSig_ReadAt(source_, out, offset, static_cast<size_t>(sectorSize_)) == sectorSize_;
  }

  bool readWord(uint32_t sector, uint64_t index, uint32_t& value) const {
    uint8_t bytes[4];
    if (FileSig_ReadAt(source_, bytes, (uint64_t{sector} + 1) * sectorSize_ + index * 4, 4) < 4) return false;
    value = le32(bytes);
    return true;
  }

  // The FAT's entry for sector: the next sector of its chain.
  bool next(uint32_t sector, uint32_t& following) const {
    const uint64_t perSector = sectorSize_ / 4;
    uint64_t fatIndex = sector / perSector;
    uint32_t fatSector = 0;
    if (fatIndex < kHeaderDifatEntries) {
      fatSector = le32(header_ + 0x4C + fatIndex * 4);
    } else {
      // Further FAT sectors are listed in the DIFAT chain: perSector - 1
      // entries per sector, then the next DIFAT sector.
      fatIndex -= kHeaderDifatEntries;
      uint32_t difat = le32(header_ + 0x44);
      for (uint32_t hops = 0; fatIndex >= perSector - 1; ++hops) {
        if (hops == kMaxDifatSectors || difat > kLastRegularSector || !readWord(difat, perSector - 1, difat))
          return false;
        fatIndex -= perSector - 1;
      }
      if (difat > kLastRegularSector || !readWord(difat, fatIndex, fatSector)) return false;
    }
    if (fatSector > kLastRegularSector) return false;
    return readWord(fatSector, sector % perSector, following);
  }

  const ByteSource* source_;
  uint8_t header_[kHeaderSize];
  uint64_t sectorSize_ = 512;
};

// Whether the entry's name equals name (ASCII, without regard to case, as
// the format compares names).
bool nameIs(const uint8_t* entry, const char* name) {
  const size_t bytes = le16(entry + 0x40);
  const size_t length = strlen(name);
  if (bytes != (length + 1) * 2) return false;
  for (size_t i = 0; i < length; ++i) {
    const uint16_t unit = le16(entry + i * 2);
    char a = static_cast<char>(unit);
    char b = name[i];
    if (unit > 0x7F) return false;
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

// 1 when a stream directly under the root has one of the names, 0 when
// none has, -1 when the directory cannot be read.
int rootHasStream(const ByteSource* source, const char* const* names, int count) {
  CompoundFile file(source);
  std::vector<uint8_t> directory;
  if (!file.readHeader() || !file.readDirectory(directory) || directory.size() < kEntrySize) return -1;
  const size_t entries = directory.size() / kEntrySize;
  const uint8_t* root = directory.data();
  if (root[0x42] != 5) return -1;  // the first entry is the root storage
  // The root's children form a tree through their left and right siblings.
  std::vector<uint32_t> pending = {le32(root + 0x4C)};
  std::vector<bool> seen(entries, false);
  while (!pending.empty()) {
    const uint32_t id = pending.back();
    pending.pop_back();
    if (id == kNoEntry || id >= entries || seen[id]) continue;
    seen[id] = true;
    const uint8_t* entry = directory.data() + size_t{id} * kEntrySize;
    if (entry[0x42] == 2)
      for (int i = 0; i < count; ++i)
        if (nameIs(entry, names[i])) return 1;
    pending.push_back(le32(entry + 0x44));
    pending.push_back(le32(entry + 0x48));
  }
  return 0;
}

bool bytesAt512(const ByteSource* source, const uint8_t* expected, size_t length) {
  uint8_t bytes[8];
  return FileSig_ReadAt(source, bytes, 512, length) == length && memcmp(bytes, expected, length) == 0;
}

int verdict(const SignatureRecord* row, const ByteSource* source, const char* const* names, int count,
            const uint8_t* firstSector, size_t firstSectorLength) {
  const int found = rootHasStream(source, names, count);
  if (found >= 0) return found;
  if (row != nullptr && row->length > 0) return 1;
  return firstSector != nullptr && bytesAt512(source, firstSector, firstSectorLength) ? 1 : 0;
}

}  // namespace

int FileSig_VerifyOleWord(const SignatureRecord* row, const ByteSource* source, Logger*, ZipFile**) {
  static const char* const names[] = {"WordDocument"};
  static const uint8_t fib[] = {0xEC, 0xA5, 0xC1, 0x00};
  return verdict(row, source, names, 1, fib, sizeof fib);
}

int FileSig_VerifyOleExcel(const SignatureRecord* row, const ByteSource* source, Logger*, ZipFile**) {
  static const char* const names[] = {"Workbook", "Book"};
  static const uint8_t bof[] = {0x09, 0x08, 0x10, 0x00, 0x00, 0x06, 0x05, 0x00};
  return verdict(row, source, names, 2, bof, sizeof bof);
}

int FileSig_VerifyOlePowerPoint(const SignatureRecord* row, const ByteSource* source, Logger*, ZipFile**) {
  static const char* const names[] = {"PowerPoint Document"};
  return verdict(row, source, names, 1, nullptr, 0);
}

int FileSig_OleDirectoryReadable(const ByteSource* source) {
  return rootHasStream(source, nullptr, 0) >= 0 ? 1 : 0;
}
