// The MIME type of a part, by the file name's extension.
#include <gtest/gtest.h>

#include <string>

#include "mimearchive/mime_types.h"

namespace mimearchive {
namespace {

// Every row's code equals its index, so a code returned by GetMimeType also indexes the table.
// Rows 0 and 41 carry an empty type.
TEST(MimeTypes, TableRowsAreTheirCodes) {
  const MimeTypeEntry* table = MimeTypeTable();
  for (int row = 0; row < kMimeTypeRows; ++row) EXPECT_EQ(table[row].code, row);
  EXPECT_STREQ(table[0].type, "");
  EXPECT_STREQ(table[41].type, "");
}

// Each case checks both type and code. Matching ignores case, so .HTML and .JPEG map like their
// lowercase forms. Names whose extension is unmapped or absent get application/octet-stream with
// code 17.
TEST(MimeTypes, ExtensionsGiveTheirTypeWithoutRegardToCase) {
  const struct {
    const char* name;
    const char* type;
    int code;
  } cases[] = {
      {"index.htm", "text/html", 1},
      {"a.HTML", "text/html", 1},
      {"x.f90", "text/plain", 2},
      {"style.css", "text/css", 5},
      {"picture.jpg", "image/jpeg", 8},
      {"P.JPEG", "image/jpeg", 8},
      {"a.gif", "image/gif", 9},
      {"t.tiff", "image/tiff", 11},
      {"i.png", "image/png", 12},
      {"s.mp3", "audio/mpeg", 14},
      {"x.eps", "application/postscript", 18},
      {"d.pdf", "application/pdf", 20},
      {"z.zip", "application/x-zip-compressed", 22},
      {"w.doc", "application/msword", 23},
      {"f.fmk", "application/vnd.framemaker", 24},
      {"s.xlw", "application/vnd.ms-excel", 26},
      {"p.ppz", "application/vnd.ms-powerpoint", 28},
      {"c.dwg", "application/acad", 34},
      {"m.mov", "video/quicktime", 38},
      {"v.fli", "video/x-fli", 40},
      // Listed extensions whose type is not a known one, unknown ones, none.
      {"a.mif", "application/octet-stream", 17},
      {"b.exe", "application/octet-stream", 17},
      {"c.wav", "application/octet-stream", 17},
      {"d.svg", "application/octet-stream", 17},
      {"README", "application/octet-stream", 17},
      {"archive.tar.gz", "application/octet-stream", 17},
  };
  // One GetMimeType lookup per case, with the same second and third arguments every time, so only
  // the name varies.
  for (const auto& c : cases) {
    const MimeTypeEntry* entry = GetMimeType(c.name, "", 0);
    // The name is streamed into each failure message so a failing case identifies itself.
    EXPECT_STREQ(entry->type, c.type) << c.name;
    EXPECT_EQ(entry->code, c.code) << c.name;
  }
}

}  // namespace
}  // namespace mimearchive
