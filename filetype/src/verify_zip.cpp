// Verifiers that look inside ZIP-based office documents.
#include <cstring>

#include "baselib/memory.h"
#include "baselib/strings.h"
#include "filetype/verifiers.h"
#include "filetype/zipfile.h"

namespace {

// The evaluation's cached archive, opened on first use. A caller without a
// cache gets a handle of its own that it must close.
ZipFile* cachedArchive(const ByteSource* source, Logger* logger, ZipFile** cache) {
  if (cache != nullptr && *cache != nullptr) return *cache;
  ZipFile* zip = ZipFile_Open(source, logger);
  if (cache != nullptr) *cache = zip;
  return zip;
}

void releaseUncached(ZipFile* zip, ZipFile** cache) {
  if (cache == nullptr) ZipFile_Close(zip);
}

// Reads member and tells whether its text contains any of the patterns.
// Returns -1 when the member cannot be read.
int memberContains(ZipFile* zip, const char* member, const char* const* patterns, int count) {
  char* data = nullptr;
  const int64_t length = ZipFile_ReadItem(zip, member, &data);
  if (length <= 0 || data == nullptr) {
    KvoMemFree(data);
    return -1;
  }
  int found = 0;
  for (int i = 0; i < count && !found; ++i) found = strstr(data, patterns[i]) != nullptr;
  KvoMemFree(data);
  return found;
}

bool hasEntry(const ZipFile* zip, const char* name) {
  for (uint32_t i = 0; i < zip->totalEntries; ++i)
    if (zip->entries[i].name != nullptr && KvoStrNoCaseEquals(zip->entries[i].name, name)) return true;
  return false;
}

int verifyOoxml(const ByteSource* source, Logger* logger, ZipFile** cache, const char* const* patterns, int count) {
  ZipFile* zip = cachedArchive(source, logger, cache);
  if (zip == nullptr) return 0;
  int result = 0;
  if (!hasEntry(zip, "[Content_Types].xml")) {
    Logger_LogWarning(logger, "FileSig_VerifyOoxml", ZIP_ERR_MEMBER,
                      "The ZIP file does not match the expected structure of an OOXML document");
  } else {
    int found = memberContains(zip, "[Content_Types].xml", patterns, count);
    if (found < 0)
      Logger_LogWarning(logger, "FileSig_VerifyOoxml", ZIP_ERR_MEMBER,
                        "Could not read content types information from the OOXML file - file may be corrupt.");
    result = found > 0 ? 1 : 0;
  }
  releaseUncached(zip, cache);
  return result;
}

int verifyOpenDocument(const ByteSource* source, Logger* logger, ZipFile** cache, const char* mimeType) {
  ZipFile* zip = cachedArchive(source, logger, cache);
  if (zip == nullptr) return 0;
  int result = 0;
  if (hasEntry(zip, "mimetype")) result = memberContains(zip, "mimetype", &mimeType, 1) > 0 ? 1 : 0;
  releaseUncached(zip, cache);
  return result;
}

}  // namespace

int FileSig_VerifyOoxml(const ByteSource* source, Logger* logger, ZipFile** cache, const char* pattern) {
  return verifyOoxml(source, logger, cache, &pattern, 1);
}

int FileSig_VerifyDocx(const SignatureRecord*, const ByteSource* source, Logger* logger, ZipFile** cache) {
  return FileSig_VerifyOoxml(source, logger, cache,
                             "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
}

int FileSig_VerifyXlsx(const SignatureRecord*, const ByteSource* source, Logger* logger, ZipFile** cache) {
  return FileSig_VerifyOoxml(source, logger, cache, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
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
  return verifyOoxml(source, logger, cache, patterns, 2);
}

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
