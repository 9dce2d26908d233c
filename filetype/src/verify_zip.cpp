// Verifiers that look inside ZIP-based office documents.
#include <cstdint>
#include <cstring>

#include "filetype/verifiers.h"
#include "filetype/zipfile.h"
#include "zip_internal.h"

namespace {

// The evaluation's cached archive, opened on first use. A caller without a
// cache gets a handle of its own that it must close.
ZipFile* cachedArchive(const ByteSource* source, Logger* logger, ZipFile** cache) {
  // A cached handle is reused without reopening. When the cache holds null, opening is tried
  // again.
  if (cache != nullptr && *cache != nullptr) return *cache;
  ZipFile* zip = filetype::openForLookup(source, logger);
  // From here the cache holds the new handle, even a null one, and verifiers leave a cached handle
  // open.
  if (cache != nullptr) *cache = zip;
  return zip;
}

// Pairs with cachedArchive: only a handle opened without a cache is closed here, because a cached
// one serves the evaluation's later rows.
void releaseUncached(ZipFile* zip, ZipFile** cache) {
  if (cache == nullptr) ZipFile_Close(zip);
}

constexpr const char* kContentTypes = "[Content_Types].xml";

// True when any of the count patterns occurs in text; the match is case-sensitive.
bool containsAny(const char* text, const char* const* patterns, int count) {
  for (int i = 0; i < count; ++i)
    if (strstr(text, patterns[i]) != nullptr) return true;
  return false;
}

// Judges the [Content_Types].xml member against the patterns. Warnings are logged only on the call
// that first looked the member up (types.first), so a cached archive warns at most once however
// many OOXML rows ask.
int verifyOoxml(const ByteSource* source, Logger* logger, ZipFile** cache, const char* const* patterns, int count) {
  ZipFile* zip = cachedArchive(source, logger, cache);
  if (zip == nullptr) return 0;
  const filetype::MemberText types = filetype::cachedMember(zip, kContentTypes);
  int result = 0;
  // Read: the patterns decide. Unreadable, meaning present but ZipFile_ReadItem gave no text or
  // empty text: warn. Missing: warn only when there is no "mimetype" member either, and that
  // lookup is cached too.
  if (types.state == filetype::MemberState::Read) {
    result = containsAny(types.text, patterns, count) ? 1 : 0;
  } else if (types.first && types.state == filetype::MemberState::Unreadable) {
    Logger_LogWarning(logger, "FileSig_VerifyOoxml", ZIP_ERR_MEMBER,
                      "Could not read content types information from the OOXML file - file may be corrupt.");
  } else if (types.first && filetype::cachedMember(zip, "mimetype").state == filetype::MemberState::Missing) {
    // A package that names its type in a "mimetype" member (OpenDocument,
    // EPUB) is simply no OOXML document: nothing to warn about.
    Logger_LogWarning(logger, "FileSig_VerifyOoxml", ZIP_ERR_MEMBER,
                      "The ZIP file does not match the expected structure of an OOXML document");
  }
  // This comes after the last use of types.text, which points into the handle; a handle opened
  // without a cache is closed here.
  releaseUncached(zip, cache);
  return result;
}

// Gives 1 when the "mimetype" member's text contains mimeType. Because this is a substring test,
// "application/vnd.oasis.opendocument.text-template" also passes for the text type. A missing or
// unreadable member gives 0 and logs nothing.
int verifyOpenDocument(const ByteSource* source, Logger* logger, ZipFile** cache, const char* mimeType) {
  ZipFile* zip = cachedArchive(source, logger, cache);
  if (zip == nullptr) return 0;
  const filetype::MemberText member = filetype::cachedMember(zip, "mimetype");
  const int result = member.state == filetype::MemberState::Read && strstr(member.text, mimeType) != nullptr;
  releaseUncached(zip, cache);
  return result;
}

// The first local header as office suites write OOXML packages.
constexpr uint8_t kOfficeFirstHeader[] = {0x50, 0x4B, 0x03, 0x04, 0x14, 0x00, 0x06, 0x00};

}  // namespace

// Wraps the single pattern as an array of one for verifyOoxml.
int FileSig_VerifyOoxml(const ByteSource* source, Logger* logger, ZipFile** cache, const char* pattern) {
  return verifyOoxml(source, logger, cache, &pattern, 1);
}

// When the first bytes match, this returns 1 without opening the archive. Otherwise the content
// types member only has to exist.
int FileSig_VerifyOoxmlPackage(const SignatureRecord*, const ByteSource* source, Logger* logger, ZipFile** cache) {
  uint8_t first[sizeof kOfficeFirstHeader];
  if (FileSig_ReadAt(source, first, 0, sizeof first) == sizeof first &&
      memcmp(first, kOfficeFirstHeader, sizeof first) == 0)
    return 1;
  // Other writers start with other versions and flags (LibreOffice:
  // 14 00 08 08); the content types member is what makes a package OOXML.
  ZipFile* zip = cachedArchive(source, logger, cache);
  if (zip == nullptr) return 0;
  // The test is state != Missing, so an Unreadable member still counts as a package.
  const int result = filetype::cachedMember(zip, kContentTypes).state != filetype::MemberState::Missing;
  releaseUncached(zip, cache);
  return result;
}

int FileSig_VerifyDocx(const SignatureRecord*, const ByteSource* source, Logger* logger, ZipFile** cache) {
  return FileSig_VerifyOoxml(source, logger, cache,
                             "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
}

int FileSig_VerifyXlsx(const SignatureRecord*, const ByteSource* source, Logger* logger, ZipFile** cache) {
  return FileSig_VerifyOoxml(source, logger, cache,
                             "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
}

int FileSig_VerifyPptx(const SignatureRecord*, const ByteSource* source, Logger* logger, ZipFile** cache) {
  return FileSig_VerifyOoxml(source, logger, cache,
                             "application/vnd.openxmlformats-officedocument.presentationml.presentation");
}

int FileSig_VerifyDotx(const SignatureRecord*, const ByteSource* source, Logger* logger, ZipFile** cache) {
  return FileSig_VerifyOoxml(source, logger, cache,
                             "application/vnd.openxmlformats-officedocument.wordprocessingml.template");
}

int FileSig_VerifyXltx(const SignatureRecord*, const ByteSource* source, Logger* logger, ZipFile** cache) {
  return FileSig_VerifyOoxml(source, logger, cache,
                             "application/vnd.openxmlformats-officedocument.spreadsheetml.template");
}

int FileSig_VerifyPotx(const SignatureRecord*, const ByteSource* source, Logger* logger, ZipFile** cache) {
  return FileSig_VerifyOoxml(source, logger, cache,
                             "application/vnd.openxmlformats-officedocument.presentationml.template");
}

int FileSig_VerifyPpsx(const SignatureRecord*, const ByteSource* source, Logger* logger, ZipFile** cache) {
  // A slide show, else any presentation part that names slide layouts.
  static const char* const patterns[] = {
      "application/vnd.openxmlformats-officedocument.presentationml.slideshow",
      "application/vnd.openxmlformats-officedocument.presentationml.slideLayout+xml",
  };
  // Either pattern found in the content types suffices.
  return verifyOoxml(source, logger, cache, patterns, 2);
}

// The six mimetype verifiers below differ only in the text they look for.
int FileSig_VerifyOdt(const SignatureRecord*, const ByteSource* source, Logger* logger, ZipFile** cache) {
  return verifyOpenDocument(source, logger, cache, "application/vnd.oasis.opendocument.text");
}

int FileSig_VerifyOds(const SignatureRecord*, const ByteSource* source, Logger* logger, ZipFile** cache) {
  return verifyOpenDocument(source, logger, cache, "application/vnd.oasis.opendocument.spreadsheet");
}

int FileSig_VerifyOdp(const SignatureRecord*, const ByteSource* source, Logger* logger, ZipFile** cache) {
  return verifyOpenDocument(source, logger, cache, "application/vnd.oasis.opendocument.presentation");
}

int FileSig_VerifySxw(const SignatureRecord*, const ByteSource* source, Logger* logger, ZipFile** cache) {
  return verifyOpenDocument(source, logger, cache, "application/vnd.sun.xml.writer");
}

int FileSig_VerifySxc(const SignatureRecord*, const ByteSource* source, Logger* logger, ZipFile** cache) {
  return verifyOpenDocument(source, logger, cache, "application/vnd.sun.xml.calc");
}

int FileSig_VerifySxi(const SignatureRecord*, const ByteSource* source, Logger* logger, ZipFile** cache) {
  return verifyOpenDocument(source, logger, cache, "application/vnd.sun.xml.impress");
}
