// A small ZIP reader: lists an archive's central directory and extracts one
// member by name, stored or deflated. Used by the office-format verifiers.
#ifndef FILETYPE_ZIPFILE_H
#define FILETYPE_ZIPFILE_H

#include <stdint.h>
#include "baselib/logging.h"
#include "filetype/bytesource.h"

enum {
  ZIP_ERR_OPEN = 50001,    // the archive cannot be opened
  ZIP_ERR_MEMBER = 50002,  // a member is missing or unreadable
  ZIP_ERR_MEMORY = 50009,  // out of memory, inflate failure, member over the size limit
};

// A member may inflate to at most this many bytes; larger ones are refused
// so that a hostile archive cannot take unbounded memory.
inline constexpr uint32_t ZIP_MAX_MEMBER_SIZE = 16u * 1024u * 1024u;

struct ZipFileInternal;

// One central directory header, fields in the order of the format.
struct ZipEntry {
  uint32_t signature;
  uint16_t versionMadeBy;
  uint16_t versionNeeded;
  uint16_t flags;
  uint16_t method;
  uint16_t modTime;
  uint16_t modDate;
  uint32_t crc32;
  uint32_t compressedSize;
  uint32_t uncompressedSize;
  uint16_t nameLength;
  uint16_t extraLength;
  uint16_t commentLength;
  uint16_t diskStart;
  uint16_t internalAttributes;
  uint32_t externalAttributes;
  uint32_t localHeaderOffset;
  char* name;     // NUL-terminated copy, kept by the handle
  char* comment;  // NUL-terminated copy, kept by the handle
};

// An opened archive (zero-filled heap record).
struct ZipFile {
  Logger* logger;            // may be null
  const ByteSource* source;  // owned by the caller; must outlive the handle
  ZipEntry* entries;         // totalEntries of them
  uint32_t eocdSignature;
  uint16_t diskNumber;
  uint16_t directoryDisk;
  uint16_t diskEntries;
  uint16_t totalEntries;
  uint32_t directorySize;
  uint32_t directoryOffset;
  uint16_t commentLength;
  uint64_t dataPosition;      // start of the member being read
  ZipFileInternal* internal;  // entry texts and members already read (the reader's own)
};

// Reads the central directory; null (after an error line, code 50001) when
// the document is not a readable ZIP archive.
ZipFile* ZipFile_Open(const ByteSource* source, Logger* logger);

// Extracts the first member whose name equals name without regard to case.
// A member written with a data descriptor is read with the sizes of its
// central directory entry. Returns its length and puts the data (NUL-terminated, freed by the caller
// with KvoMemFree) into *out; -1 on failure; 0 for a null handle.
int64_t ZipFile_ReadItem(ZipFile* zip, const char* name, char** out);

// Frees the handle and everything it holds; null is ignored.
void ZipFile_Close(ZipFile* zip);

#endif
