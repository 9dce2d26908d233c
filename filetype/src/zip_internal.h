// What the reader and the verifiers keep with an opened archive: the texts
// of its entries, and the members already read. The rows of one evaluation
// share the cached archive, so each member is found and inflated once
// however many rows ask for it.
#ifndef FILETYPE_SRC_ZIP_INTERNAL_H
#define FILETYPE_SRC_ZIP_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "filetype/zipfile.h"

namespace filetype {

enum class MemberState { Missing, Unreadable, Read };

}  // namespace filetype

struct ZipFileInternal {
  // Names and comments of the entries, packed into large blocks: an archive
  // of thousands of entries would otherwise cost two heap blocks each.
  std::vector<char*> textBlocks;
  size_t blockUsed = 0;
  size_t blockSize = 0;

  struct Member {
    std::string name;
    filetype::MemberState state;
    char* text;
    int64_t length;
  };
  std::vector<Member> members;

  // An archive opened for lookups only (entries is null): its central
  // directory as read, and where each header starts in it.
  // (The directory is read straight into a block that is not zeroed first.)
  uint8_t* directory = nullptr;
  size_t directorySize = 0;
  std::vector<size_t> headers;
};

namespace filetype {

// Opens the archive for member lookups by name: the same checks and messages
// as ZipFile_Open, but the entries are left in the directory's raw bytes
// (entries stays null) unless the logger takes debug lines, which list them.
ZipFile* openForLookup(const ByteSource* source, Logger* logger);

// The directory header of the first entry named (without regard to case),
// with null name and comment; false when there is none.
bool findEntry(const ZipFile* zip, const char* name, ZipEntry* out);

// The handle's internal record, made on first use; null when out of memory.
ZipFileInternal* internalOf(ZipFile* zip);

// Room for size bytes of entry text that lives as long as the handle.
char* keepText(ZipFile* zip, size_t size);

struct MemberText {
  MemberState state;
  const char* text;  // NUL-terminated; owned by the handle; null unless Read
  int64_t length;
  bool first;  // this call looked the member up; later calls get the same answer
};

// The member named (without regard to case). A missing member is not looked
// up through ZipFile_ReadItem, so it logs nothing.
MemberText cachedMember(ZipFile* zip, const char* name);

// Frees the internal record and all it holds; called by ZipFile_Close.
void releaseInternal(ZipFile* zip);

}  // namespace filetype

#endif
