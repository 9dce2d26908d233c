#include "filetype/zipfile.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "baselib/memory.h"
#include "baselib/strings.h"
#include "zip_internal.h"

namespace {

constexpr uint32_t kEocdSignature = 0x06054B50;
constexpr uint32_t kDirectorySignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr size_t kEocdSize = 22;
constexpr size_t kDirectoryHeaderSize = 46;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kChunkSize = 16384;
constexpr uint16_t kFlagDataDescriptor = 0x0008;
// Deflate cannot expand data by more than this factor.
constexpr uint64_t kMaxDeflateRatio = 1032;
// The central directory is read in one piece up to this size; past it, or
// past a directory size recorded too small, in pieces of this size.
constexpr size_t kDirectoryWindow = 4u * 1024u * 1024u;

uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The handle, its entries and their texts never leave this module, so they
// come straight from the C heap; only member data handed to callers is
// allocated through KvoMemAlloc.

// Reads the central directory through one buffer instead of a seek and a
// read per field: documents behind a file stream or a callback would
// otherwise pay a system call for every header, name and comment.
class DirectoryReader {
public:
  explicit DirectoryReader(const ByteSource* source) : source_(source) {}
  ~DirectoryReader() { free(buffer_); }
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;

  // Reads what is expected at offset in one piece (a memory block is read in place).
  void preload(uint64_t offset, uint64_t expected) {
    if (source_->kind != BYTESOURCE_MEMORY) load(offset, expected);
  }

  // Up to count bytes at offset, as FileSig_ReadAt gives them.
  size_t read(void* out, uint64_t offset, size_t count) {
    if (source_->kind == BYTESOURCE_MEMORY || count == 0) return FileSig_ReadAt(source_, out, offset, count);
    if (!holds(offset, count)) load(offset, count > kDirectoryWindow ? count : kDirectoryWindow);
    if (!holds(offset, count)) return FileSig_ReadAt(source_, out, offset, count);
    memcpy(out, buffer_ + (offset - start_), count);
    return count;
  }

private:
  bool holds(uint64_t offset, size_t count) const {
    return offset >= start_ && offset - start_ <= held_ && count <= held_ - (offset - start_);
  }

  void load(uint64_t offset, uint64_t want) {
    if (offset >= source_->length) return;
    const uint64_t remaining = source_->length - offset;
    if (want > remaining) want = remaining;
    if (want > kDirectoryWindow) want = kDirectoryWindow;
    if (want > capacity_) {
      uint8_t* grown = static_cast<uint8_t*>(realloc(buffer_, static_cast<size_t>(want)));
      if (grown == nullptr) return;
      buffer_ = grown;
      capacity_ = static_cast<size_t>(want);
    }
    start_ = offset;
    held_ = FileSig_ReadAt(source_, buffer_, offset, static_cast<size_t>(want));
  }

  const ByteSource* source_;
  uint8_t* buffer_ = nullptr;
  size_t capacity_ = 0;
  uint64_t start_ = 0;
  size_t held_ = 0;
};

// A NUL-terminated copy of length bytes at offset, kept by the handle; null
// when fewer exist (or memory is short).
char* readText(ZipFile* zip, DirectoryReader& reader, uint64_t offset, uint16_t length) {
  char* text = filetype::keepText(zip, static_cast<size_t>(length) + 1);
  if (text == nullptr) return nullptr;
  if (length > 0 && reader.read(text, offset, length) < length) return nullptr;
  text[length] = '\0';
  return text;
}

void parseDirectoryHeader(const uint8_t* h, ZipEntry& e) {
  e.signature = le32(h);
  e.versionMadeBy = le16(h + 4);
  e.versionNeeded = le16(h + 6);
  e.flags = le16(h + 8);
  e.method = le16(h + 10);
  e.modTime = le16(h + 12);
  e.modDate = le16(h + 14);
  e.crc32 = le32(h + 16);
  e.compressedSize = le32(h + 20);
  e.uncompressedSize = le32(h + 24);
  e.nameLength = le16(h + 28);
  e.extraLength = le16(h + 30);
  e.commentLength = le16(h + 32);
  e.diskStart = le16(h + 34);
  e.internalAttributes = le16(h + 36);
  e.externalAttributes = le32(h + 38);
  e.localHeaderOffset = le32(h + 42);
}

ZipFile* failOpen(ZipFile* zip, Logger* logger, int code, const char* message) {
  Logger_LogError(logger, "ZipFile_Open", code, "%s", message);
  ZipFile_Close(zip);
  return nullptr;
}

ZipFile* discard(ZipFile* zip) {
  ZipFile_Close(zip);
  return nullptr;
}

// The output of one member: a heap block that grows by doubling up to the
// member size limit, always with room for a closing NUL.
struct Output {
  char* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  bool overLimit = false;
  bool outOfMemory = false;

  bool reserve(size_t room) {
    if (room > ZIP_MAX_MEMBER_SIZE) room = ZIP_MAX_MEMBER_SIZE;
    char* grown = static_cast<char*>(KvoMemRealloc(data, room + 1));
    if (grown == nullptr) {
      outOfMemory = true;
      return false;
    }
    data = grown;
    capacity = room;
    return true;
  }

  bool append(const void* bytes, size_t n) {
    if (n == 0) return true;
    if (n > ZIP_MAX_MEMBER_SIZE - size) {
      overLimit = true;
      return false;
    }
    if (size + n > capacity) {
      size_t room = capacity < 4096 ? 4096 : capacity;
      while (room < size + n) room *= 2;
      if (!reserve(room)) return false;
    }
    memcpy(data + size, bytes, n);
    size += n;
    return true;
  }
};

void logInflateFailure(Logger* logger, int result, const char* name) {
  const char* context = "ZipFile_ReadItem/ZLIB";
  switch (result) {
    case Z_NEED_DICT:
      Logger_LogError(logger, context, ZIP_ERR_MEMORY, "Dictionary needed");
      fputs("Dictionary needed\n", stderr);
      break;
    case Z_VERSION_ERROR:
      Logger_LogError(logger, context, ZIP_ERR_MEMORY, "zlib version mismatch");
      break;
    case Z_MEM_ERROR:
      Logger_LogError(logger, context, ZIP_ERR_MEMORY, "Out of memory");
      break;
    case Z_DATA_ERROR:
      Logger_LogError(logger, context, ZIP_ERR_MEMORY, "Invalid or inomplete deflate data");
      break;
    case Z_STREAM_ERROR:
      Logger_LogError(logger, context, ZIP_ERR_MEMORY, "Invalid comrepssion level");
      break;
    case Z_ERRNO:
      Logger_LogError(logger, context, ZIP_ERR_MEMORY, "I/O error extracting ZIP file item \"%s\"", name);
      break;
    default:
      Logger_LogError(logger, context, ZIP_ERR_MEMORY, "Unknown or unhandled error (%d)", result);
      break;
  }
}

}  // namespace

namespace {

// "Directory header <number>/<total> <what>"
void directoryError(Logger* logger, const char* what, int number, int total) {
  Logger_LogError(logger, "ZipFile_Open", ZIP_ERR_OPEN, "Directory header %d/%d %s", number, total, what);
}

constexpr const char* kTruncatedHeader = "is truncated - the ZIP file is corrupt.";
constexpr const char* kBadHeaderSignature = "has an invalid signature - the ZIP file is corrupt.";
constexpr const char* kTruncatedName = "has a truncated file name - the ZIP file is corrupt.";
constexpr const char* kTruncatedComment = "has a truncated comment - the ZIP file is corrupt.";

// A handle with the end-of-directory record read and checked; null (after
// the error line) when the document is no ZIP archive this reader opens.
ZipFile* openEnd(const ByteSource* source, Logger* logger) {
  ZipFile* zip = static_cast<ZipFile*>(calloc(1, sizeof(ZipFile)));
  if (zip == nullptr) return failOpen(nullptr, logger, ZIP_ERR_MEMORY, "Out of memory");
  zip->logger = logger;
  zip->source = source;

  uint8_t magic[2];
  if (source == nullptr || FileSig_ReadAt(source, magic, 0, 2) < 2)
    return failOpen(zip, logger, ZIP_ERR_OPEN, "Unable to read first two bytes - file too short?");
  if (magic[0] != 'P' || magic[1] != 'K')
    return failOpen(zip, logger, ZIP_ERR_OPEN, "Invalid file signature - not a ZIP file.");

  // The end record is looked for only at the very end: an archive comment
  // makes the archive unreadable here.
  uint8_t eocd[kEocdSize];
  if (source->length < kEocdSize || FileSig_ReadAt(source, eocd, source->length - kEocdSize, kEocdSize) < kEocdSize)
    return failOpen(zip, logger, ZIP_ERR_OPEN, "Unable to read all of the EOCD block - file too short to be ZIP file.");
  zip->eocdSignature = le32(eocd);
  zip->diskNumber = le16(eocd + 4);
  zip->directoryDisk = le16(eocd + 6);
  zip->diskEntries = le16(eocd + 8);
  zip->totalEntries = le16(eocd + 10);
  zip->directorySize = le32(eocd + 12);
  zip->directoryOffset = le32(eocd + 16);
  zip->commentLength = le16(eocd + 20);
  if (zip->eocdSignature != kEocdSignature)
    return failOpen(zip, logger, ZIP_ERR_OPEN, "Invalid EOCD header signature - file is corrupt or not a ZIP file.");
  Logger_LogDebug(logger, "ZipFile_Open", "Opened ZIP file with %d entries", static_cast<int>(zip->totalEntries));
  return zip;
}

// Reads the central directory into the handle's raw copy and notes where
// each header starts, with the checks of a full open; no names are copied.
bool indexDirectory(ZipFile* zip, Logger* logger) {
  ZipFileInternal* in = filetype::internalOf(zip);
  if (in == nullptr) return false;
  const ByteSource* source = zip->source;
  const uint64_t length = source->length;
  const uint64_t start = zip->directoryOffset;
  // True when the bytes from the directory's start up to end are held,
  // reading on (in one piece, or doubling) when they are not yet.
  auto holds = [&](uint64_t end) -> bool {
    if (end <= start + in->directorySize) return true;
    if (end > length) return false;
    uint64_t want = end - start;
    want = want > zip->directorySize ? want : zip->directorySize;
    want = want > 2 * in->directorySize ? want : 2 * in->directorySize;
    if (want > length - start) want = length - start;
    auto* grown = static_cast<uint8_t*>(realloc(in->directory, static_cast<size_t>(want)));
    if (grown == nullptr) throw std::bad_alloc();
    in->directory = grown;
    const size_t had = in->directorySize;
    in->directorySize = had + FileSig_ReadAt(source, grown + had, start + had, static_cast<size_t>(want) - had);
    return end <= start + in->directorySize;
  };
  const int total = zip->totalEntries;
  in->headers.reserve(static_cast<size_t>(total));
  uint64_t position = start;
  for (int i = 0; i < total; ++i) {
    const int number = i + 1;
    if (position >= length || !holds(position + kDirectoryHeaderSize)) {
      directoryError(logger, kTruncatedHeader, number, total);
      return false;
    }
    const uint8_t* h = in->directory + (position - start);
    if (le32(h) != kDirectorySignature) {
      directoryError(logger, kBadHeaderSignature, number, total);
      return false;
    }
    const uint16_t nameLength = le16(h + 28);
    const uint16_t extraLength = le16(h + 30);
    const uint16_t commentLength = le16(h + 32);
    const uint64_t namePosition = position + kDirectoryHeaderSize;
    if (nameLength > 0 && !holds(namePosition + nameLength)) {
      directoryError(logger, kTruncatedName, number, total);
      return false;
    }
    const uint64_t commentPosition = namePosition + nameLength + extraLength;
    if (commentLength > 0 && !holds(commentPosition + commentLength)) {
      directoryError(logger, kTruncatedComment, number, total);
      return false;
    }
    in->headers.push_back(static_cast<size_t>(position - start));
    position = commentPosition + commentLength;
  }
  return true;
}

// Equal without regard to case (the letters a to z only) as C texts: a name
// stored with a NUL ends there.
bool sameName(const uint8_t* stored, size_t storedLength, const char* name, size_t nameLength) {
  const void* nul = memchr(stored, 0, storedLength);
  if (nul != nullptr) storedLength = static_cast<size_t>(static_cast<const uint8_t*>(nul) - stored);
  if (storedLength != nameLength) return false;
  for (size_t i = 0; i < nameLength; ++i) {
    uint8_t a = stored[i], b = static_cast<uint8_t>(name[i]);
    if (a >= 'a' && a <= 'z') a = static_cast<uint8_t>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<uint8_t>(b - 32);
    if (a != b) return false;
  }
  return true;
}

}  // namespace

ZipFile* ZipFile_Open(const ByteSource* source, Logger* logger) {
  ZipFile* zip = openEnd(source, logger);
  if (zip == nullptr) return nullptr;
  const int total = zip->totalEntries;
  if (total == 0) return zip;
  zip->entries = static_cast<ZipEntry*>(calloc(static_cast<size_t>(total), sizeof(ZipEntry)));
  if (zip->entries == nullptr) return failOpen(zip, logger, ZIP_ERR_MEMORY, "Out of memory");

  uint64_t position = zip->directoryOffset;
  DirectoryReader reader(source);
  reader.preload(position, zip->directorySize);
  for (int i = 0; i < total; ++i) {
    const int number = i + 1;
    uint8_t header[kDirectoryHeaderSize];
    if (position >= source->length || reader.read(header, position, kDirectoryHeaderSize) < kDirectoryHeaderSize) {
      directoryError(logger, kTruncatedHeader, number, total);
      return discard(zip);
    }
    ZipEntry& entry = zip->entries[i];
    parseDirectoryHeader(header, entry);
    if (entry.signature != kDirectorySignature) {
      directoryError(logger, kBadHeaderSignature, number, total);
      return discard(zip);
    }
    const uint64_t namePosition = position + kDirectoryHeaderSize;
    entry.name = readText(zip, reader, namePosition, entry.nameLength);
    if (entry.name == nullptr) {
      directoryError(logger, kTruncatedName, number, total);
      return discard(zip);
    }
    const uint64_t commentPosition = namePosition + entry.nameLength + entry.extraLength;
    entry.comment = readText(zip, reader, commentPosition, entry.commentLength);
    if (entry.comment == nullptr) {
      directoryError(logger, kTruncatedComment, number, total);
      return discard(zip);
    }
    Logger_LogDebug(logger, "ZipFile_Open", "Entry #%d: %s", number, entry.name);
    position = commentPosition + entry.commentLength;
  }
  return zip;
}

namespace filetype {

ZipFile* openForLookup(const ByteSource* source, Logger* logger) {
  // Debug lines list every entry by name: only a full open gives them.
  if (logger != nullptr && Logger_GetLogLevel(logger) >= LOG_LEVEL_DEBUG) return ZipFile_Open(source, logger);
  ZipFile* zip = openEnd(source, logger);
  if (zip == nullptr || zip->totalEntries == 0) return zip;
  bool indexed = false;
  try {
    indexed = indexDirectory(zip, logger);
    if (!indexed && zip->internal == nullptr) failOpen(nullptr, logger, ZIP_ERR_MEMORY, "Out of memory");
  } catch (const std::bad_alloc&) {
    failOpen(nullptr, logger, ZIP_ERR_MEMORY, "Out of memory");
  }
  return indexed ? zip : discard(zip);
}

bool findEntry(const ZipFile* zip, const char* name, ZipEntry* out) {
  if (zip->entries != nullptr) {
    for (uint32_t i = 0; i < zip->totalEntries; ++i) {
      const ZipEntry& e = zip->entries[i];
      if (e.name == nullptr || !KvoStrNoCaseEquals(e.name, name)) continue;
      if (out != nullptr) *out = e;
      return true;
    }
    return false;
  }
  const ZipFileInternal* in = zip->internal;
  if (in == nullptr) return false;
  const size_t length = strlen(name);
  for (size_t at : in->headers) {
    const uint8_t* h = in->directory + at;
    const uint16_t nameLength = le16(h + 28);
    if (nameLength < length || !sameName(h + kDirectoryHeaderSize, nameLength, name, length)) continue;
    if (out != nullptr) {
      parseDirectoryHeader(h, *out);
      out->name = nullptr;
      out->comment = nullptr;
    }
    return true;
  }
  return false;
}

}  // namespace filetype

int64_t ZipFile_ReadItem(ZipFile* zip, const char* name, char** out) {
  if (out != nullptr) *out = nullptr;
  if (zip == nullptr) return 0;
  Logger* logger = zip->logger;
  const char* context = "ZipFile_ReadItem";
  if (name == nullptr) name = "";

  ZipEntry found{};
  const ZipEntry* entry = filetype::findEntry(zip, name, &found) ? &found : nullptr;
  if (entry == nullptr) {
    Logger_LogWarning(logger, context, ZIP_ERR_MEMBER, "No such entry: \"%s\"", name);
    return -1;
  }
  if (out == nullptr) return -1;

  const ByteSource* source = zip->source;
  uint8_t local[kLocalHeaderSize];
  if (source == nullptr || entry->localHeaderOffset >= source->length ||
      FileSig_ReadAt(source, local, entry->localHeaderOffset, kLocalHeaderSize) < kLocalHeaderSize) {
    Logger_LogError(logger, context, ZIP_ERR_MEMBER, "Truncated local header for item \"%s\"", name);
    return -1;
  }
  if (le32(local) != kLocalSignature) {
    Logger_LogError(logger, context, ZIP_ERR_MEMBER, "Invalid local header signature for item \"%s\"", name);
    return -1;
  }
  const uint16_t flags = le16(local + 6);
  const uint16_t method = le16(local + 8);
  uint32_t compressedSize = le32(local + 18);
  uint32_t uncompressedSize = le32(local + 22);
  // Sizes that follow the data (as streaming writers leave them) are also
  // in the central directory, which is complete by the time it is written.
  if (flags & kFlagDataDescriptor) {
    compressedSize = entry->compressedSize;
    uncompressedSize = entry->uncompressedSize;
  }
  zip->dataPosition = uint64_t{entry->localHeaderOffset} + kLocalHeaderSize + le16(local + 26) + le16(local + 28);

  if (uncompressedSize > ZIP_MAX_MEMBER_SIZE) {
    Logger_LogError(logger, context, ZIP_ERR_MEMORY, "Item \"%s\" is larger than the limit of %u bytes", name,
                    ZIP_MAX_MEMBER_SIZE);
    return -1;
  }
  // Room for the declared size, but no more than the data present can give.
  const uint64_t present = zip->dataPosition < source->length ? source->length - zip->dataPosition : 0;
  const uint64_t readable = compressedSize < present ? compressedSize : present;
  const uint64_t possible = method == 0 ? readable : readable * kMaxDeflateRatio;
  Output output;
  if (!output.reserve(static_cast<size_t>(uncompressedSize < possible ? uncompressedSize : possible))) {
    Logger_LogError(logger, context, ZIP_ERR_MEMORY, "Unable to allocate %u bytes of output memory", uncompressedSize);
    return -1;
  }

  z_stream stream{};
  int result = Z_OK;
  if (method != 0) result = inflateInit2(&stream, -MAX_WBITS);
  if (result == Z_OK) {
    uint8_t input[kChunkSize];
    uint8_t block[kChunkSize];
    uint64_t position = zip->dataPosition;
    uint64_t remaining = compressedSize;
    bool done = false;
    while (remaining > 0 && !done) {
      const size_t want = remaining < kChunkSize ? static_cast<size_t>(remaining) : kChunkSize;
      const size_t got = FileSig_ReadAt(source, input, position, want);
      if (got == 0) break;
      position += got;
      remaining -= got;
      if (method == 0) {
        done = !output.append(input, got);
        continue;
      }
      stream.next_in = input;
      stream.avail_in = static_cast<uInt>(got);
      do {
        stream.next_out = block;
        stream.avail_out = kChunkSize;
        result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_NEED_DICT || result == Z_DATA_ERROR || result == Z_MEM_ERROR) {
          done = true;
          break;
        }
        // No progress for want of input is no error: the stream simply ends early.
        if (result == Z_BUF_ERROR) result = Z_OK;
        if (!output.append(block, kChunkSize - stream.avail_out)) {
          done = true;
          break;
        }
      } while (stream.avail_out == 0 && result != Z_STREAM_END);
      if (result == Z_STREAM_END) done = true;
    }
    if (method != 0) inflateEnd(&stream);
  }

  if (output.overLimit || output.outOfMemory) {
    if (output.overLimit)
      Logger_LogError(logger, context, ZIP_ERR_MEMORY, "Item \"%s\" is larger than the limit of %u bytes", name,
                      ZIP_MAX_MEMBER_SIZE);
    else
      Logger_LogError(logger, context, ZIP_ERR_MEMORY, "Unable to allocate %u bytes of output memory",
                      uncompressedSize);
    KvoMemFree(output.data);
    return -1;
  }
  if (result != Z_OK && result != Z_STREAM_END) {
    logInflateFailure(logger, result, name);
    KvoMemFree(output.data);
    return -1;
  }
  output.data[output.size] = '\0';
  *out = output.data;
  return static_cast<int64_t>(output.size);
}

void ZipFile_Close(ZipFile* zip) {
  if (zip == nullptr) return;
  filetype::releaseInternal(zip);
  free(zip->entries);
  free(zip);
}
