// The MIME types the archive names for the files beside the HTML file.
#ifndef MIMEARCHIVE_MIME_TYPES_H
#define MIMEARCHIVE_MIME_TYPES_H

#include <stddef.h>
#include <stdint.h>

namespace mimearchive {

struct MimeTypeEntry {
  int32_t code;    // the row number
  char type[256];  // empty in rows 0 and 41
};

constexpr int kMimeTypeRows = 42;
constexpr int kOctetStreamRow = 17;

// Rows 1 to 40 hold the known types; rows 0 and 41 are empty and never match.
const MimeTypeEntry* MimeTypeTable();

// The entry whose type a part gets, by the file name's extension (without
// regard to case); unknown types and names give application/octet-stream.
// There is no content sniffing on this platform: bytes and size are not read.
const MimeTypeEntry* GetMimeType(const char* name, const void* bytes, size_t size);

}  // namespace mimearchive

#endif
