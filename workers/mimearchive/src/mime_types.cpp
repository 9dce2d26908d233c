/*
 * Holds the fixed MIME type table and maps a file name to one of its rows by the name's last
 * extension. GetMimeType takes the text from the last dot, compares it case-insensitively with the
 * extension list, and returns the matching row's entry; anything unmatched gets row 17. The
 * returned pointers point into a static table and stay valid for the whole run.
 */
#include "mimearchive/mime_types.h"

#include <strings.h>

#include <cstring>

namespace mimearchive {

namespace {

// Each row sits at the index equal to its code, so kTable[row].code == row. Rows 16 and 17 hold
// the same type, and unmatched names use row 17.
const MimeTypeEntry kTable[kMimeTypeRows] = {
    {0, ""},
    {1, "text/html"},
    {2, "text/plain"},
    {3, "text/richtext"},
    {4, "text/sgml"},
    {5, "text/css"},
    {6, "text/xml"},
    {7, "text/rtf"},
    {8, "image/jpeg"},
    {9, "image/gif"},
    {10, "image/xbm"},
    {11, "image/tiff"},
    {12, "image/png"},
    {13, "audio/basic"},
    {14, "audio/mpeg"},
    {15, "audio/x-aiff"},
    {16, "application/octet-stream"},
    {17, "application/octet-stream"},
    {18, "application/postscript"},
    {19, "application/rtf"},
    {20, "application/pdf"},
    {21, "application/zip"},
    {22, "application/x-zip-compressed"},
    {23, "application/msword"},
    {24, "application/vnd.framemaker"},
    {25, "application/mif"},
    {26, "application/vnd.ms-excel"},
    {27, "application/vnd.ms-works"},
    {28, "application/vnd.ms-powerpoint"},
    {29, "application/vnd.ms-project"},
    {30, "application/vnd.ms-asf"},
    {31, "application/x-bcpio"},
    {32, "application/x-cpio"},
    {33, "application/x-csh"},
    {34, "application/acad"},
    {35, "application/dxf"},
    {36, "application/x-setext"},
    {37, "video/mpeg"},
    {38, "video/quicktime"},
    {39, "video/x-msvideo"},
    {40, "video/x-fli"},
    {41, ""},
};

// Maps one extension, dot included, to a row of kTable; every row listed lies between 1 and 40.
struct Extension {
  const char* extension;
  int row;
};

// The extensions whose type is one of the known types. Every other
// extension (.exe, .js, .mif, .wav, ...) ends at application/octet-stream,
// as does a name without an extension.
const Extension kExtensions[] = {
    {".htm", 1},   {".html", 1},  {".asc", 2},   {".c", 2},    {".cc", 2},   {".f90", 2},    {".h", 2},
    {".hh", 2},    {".m", 2},     {".txt", 2},   {".rtx", 3},  {".sgm", 4},  {".sgml", 4},   {".css", 5},
    {".xml", 6},   {".rtf", 7},   {".jpe", 8},   {".jpeg", 8}, {".jpg", 8},  {".gif", 9},    {".tif", 11},
    {".tiff", 11}, {".png", 12},  {".au", 13},   {".snd", 13}, {".mp2", 14}, {".mp3", 14},   {".mpga", 14},
    {".aif", 15},  {".aifc", 15}, {".aiff", 15}, {".ai", 18},  {".eps", 18}, {".ps", 18},    {".pdf", 20},
    {".zip", 22},  {".doc", 23},  {".fm", 24},   {".fmk", 24}, {".xlc", 26}, {".xll", 26},   {".xlm", 26},
    {".xls", 26},  {".xlw", 26},  {".pps", 28},  {".ppt", 28}, {".ppz", 28}, {".bcpio", 31}, {".cpio", 32},
    {".csh", 33},  {".dwg", 34},  {".dxf", 35},  {".etx", 36}, {".mpe", 37}, {".mpeg", 37},  {".mpg", 37},
    {".mov", 38},  {".qt", 38},   {".avi", 39},  {".fli", 40},
};

}  // namespace

const MimeTypeEntry* MimeTypeTable() {
  return kTable;
}

const MimeTypeEntry* GetMimeType(const char* name, const void*, size_t) {
  // strrchr finds the last dot anywhere in the name: "a.tar.gz" is looked up as ".gz".
  // "dir.v2/file" is looked up as ".v2/file", which matches nothing. A null name falls through to
  // the default.
  const char* dot = name != nullptr ? std::strrchr(name, '.') : nullptr;
  if (dot != nullptr) {
    for (const Extension& entry : kExtensions) {
      // The list is scanned in order, and the first case-insensitive match wins, so ".PDF" maps to
      // row 20.
      if (strcasecmp(entry.extension, dot) == 0) return &kTable[entry.row];
    }
  }
  return &kTable[kOctetStreamRow];
}

}  // namespace mimearchive
