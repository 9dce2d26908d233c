// Small builders for the documents the detection tests feed in: raw bytes,
// OLE2 and PE headers, and office packages.
#ifndef FILETYPE_TESTS_FIXTURES_H
#define FILETYPE_TESTS_FIXTURES_H

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zip_writer.h"

namespace fixtures {

// Bytes given as numbers, for signatures with NULs and high bytes.
std::string bytes(std::initializer_list<int> values);
// content placed at offset in a document of at least total bytes of fill.
std::string placeAt(size_t offset, const std::string& content, size_t total = 0, char fill = '\0');

// An OLE2 compound file header whose first sector (offset 512) begins with atSector.
std::string oleDocument(const std::string& atSector);
// An entry of a compound file's directory: a stream (type 2) or a storage
// (type 1) with entries of its own.
struct OleEntry {
  OleEntry(std::string entryName, int entryType = 2, std::vector<OleEntry> entries = {})
      : name(std::move(entryName)), type(entryType), children(std::move(entries)) {}
  std::string name;
  int type;
  std::vector<OleEntry> children;
};
// A compound file as LibreOffice writes one: 512-byte sectors, the FAT in
// sector 0 (so FD FF FF FF at offset 512), the directory after it in
// sectors chained in reverse order; the root holds the entries given.
std::string compoundFile(const std::vector<OleEntry>& rootEntries);
// An MS Office 6.0 header with atSector at offset 512.
std::string office6Document(const std::string& atSector);
// "MZ" stub, PE header at headerOffset with the machine field.
std::string peImage(uint16_t machine, uint32_t headerOffset = 0x80);

using testsupport::ZipMember;
// A ZIP archive of the members in order, with an optional archive comment.
using testsupport::ZipArchive;
// data compressed in the gzip format.
std::string gzipOf(const std::string& data);
// A tar archive header for name (POSIX "ustar\0" or GNU "ustar  "), then data.
std::string tarOf(const std::string& name, const std::string& data, bool gnu = false);
// Raw deflate of data (no zlib header).
using testsupport::DeflateRaw;
// Inverse of DeflateRaw.
std::string inflateRaw(const std::string& data);
// A raw deflate stream that inflates to mebibytes MiB of zeros.
std::string deflateBomb(size_t mebibytes);

// "[Content_Types].xml" naming the main part type and any further types.
std::string contentTypes(const std::string& mainType, const std::vector<std::string>& moreTypes = {});
// An OOXML package as office suites write it: the first header 50 4B 03 04 14 00 06 00.
std::string ooxmlPackage(const std::string& contentTypesXml, uint16_t firstFlags = 6);
// An OpenDocument package whose first member "mimetype" is stored.
std::string odfPackage(const std::string& mimeType, uint16_t version = 20, uint16_t flags = 0);

// Main part types of the OOXML families.
inline const char* const kDocxMain = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
inline const char* const kXlsxMain = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
inline const char* const kPptxMain =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml";
inline const char* const kDotxMain = "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml";
inline const char* const kXltxMain = "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml";
inline const char* const kPotxMain = "application/vnd.openxmlformats-officedocument.presentationml.template.main+xml";
inline const char* const kPpsxMain = "application/vnd.openxmlformats-officedocument.presentationml.slideshow.main+xml";
inline const char* const kSlideLayout = "application/vnd.openxmlformats-officedocument.presentationml.slideLayout+xml";
inline const char* const kPptmMain = "application/vnd.ms-powerpoint.presentation.macroEnabled.main+xml";

}  // namespace fixtures

#endif
