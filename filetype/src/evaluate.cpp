/*
 * Identifies a document by trying the rows of SignatureTable in order and returning the first that
 * matches. FileSig_CheckSig compares a row's bytes, then recursively tries every row of each kind
 * the row lists in subKinds, and runs the row's own verifier only when none of them matched.
 * FileSig_Evaluate owns one ZipFile slot that is passed down through every call, so verifiers can
 * share an opened archive; a row's cleanup or the end of the evaluation closes it. File and
 * function documents are read through a cache of their head.
 */
#include <cstdint>
#include <cstring>

#include "filetype/signatures.h"
#include "filetype/verifiers.h"
#include "filetype/zipfile.h"

namespace {

// The head of a file or callback document, read once per evaluation: the
// rows and verifiers then read from memory instead of seeking the stream or
// calling back dozens of times. Reads past the head go to the document.
struct HeadCache {
  const ByteSource* document;
  size_t length;
  uint8_t bytes[FILESIG_HEAD_SIZE];
};

// Serves a read from the cached head when every byte it returns lies inside it, else reads the
// document. Example: with a head of 8191 bytes, 4 bytes at offset 8190 end at 8194, so they go to
// the document.
size_t readThroughCache(void* user, void* buffer, uint64_t offset, size_t count) {
  const HeadCache* cache = static_cast<const HeadCache*>(user);
  const uint64_t remaining = cache->document->length - offset;  // offset < length here
  const size_t cut = remaining < count ? static_cast<size_t>(remaining) : count;
  if (offset + cut <= cache->length) {
    memcpy(buffer, cache->bytes + offset, cut);
    return cut;
  }
  return FileSig_ReadAt(cache->document, buffer, offset, count);
}

constexpr const char* kNoExtension = ".___";

// True when every signature byte not marked as skipped equals the document byte at row->offset
// plus its index. A row without signature bytes matches without reading; a short read never
// matches.
bool signatureMatches(const SignatureRecord* row, const ByteSource* source) {
  if (row->length <= 0) return true;
  uint8_t bytes[FILESIG_MAX_LENGTH];
  const size_t length = static_cast<size_t>(row->length);
  if (row->offset < 0 || FileSig_ReadAt(source, bytes, static_cast<uint64_t>(row->offset), length) < length)
    return false;
  bool skip[FILESIG_MAX_LENGTH] = {};
  for (int i = 0; i < FILESIG_MAX_LENGTH && row->skipped[i] != 0; ++i)
    if (row->skipped[i] <= FILESIG_MAX_LENGTH) skip[row->skipped[i] - 1] = true;
  for (size_t i = 0; i < length; ++i)
    if (!skip[i] && bytes[i] != row->signature[i]) return false;
  return true;
}

}  // namespace

// Depth first: a row's sub-kinds are tried before the row itself, so a ZIP is first offered to its
// OOXML rows, and the verifier runs only if no sub-kind row matched.
const SignatureRecord* FileSig_CheckSig(const SignatureRecord* row, const ByteSource* source, Logger* logger,
                                        ZipFile** cache) {
  if (row == nullptr || !signatureMatches(row, source)) return nullptr;
  if (logger)
    Logger_LogInfo(logger, "FileSig_CheckSig", "Possible file signature match for \"%s\" - %s", row->extension,
                   row->description);

  int tried = 0;
  for (int s = 0; s < FILESIG_MAX_SUBKINDS && row->subKinds[s] < FILEKIND_END; ++s) {
    for (const SignatureRecord& candidate : SignatureTable) {
      if (candidate.kind != row->subKinds[s]) continue;
      ++tried;
      if (logger)
        Logger_LogDebug(logger, "FileSig_CheckSig", "Checking \"%s\" subtype #%d: \"%s\"", row->extension, tried,
                        candidate.description);
      // Returning here skips this row's verifier and cleanup, leaving any shared ZipFile open for
      // FileSig_Evaluate to close.
      if (const SignatureRecord* match = FileSig_CheckSig(&candidate, source, logger, cache)) return match;
    }
  }

  bool verified = true;
  if (row->verify != nullptr) {
    if (logger) Logger_LogDebug(logger, "FileSig_CheckSig", "No subtype matched. Performing %sextra validation.", "");
    verified = row->verify(row, source, logger, cache) != 0;
  }
  // Clearing the slot after the owning row releases the handle keeps a later row or
  // FileSig_Evaluate from closing it a second time.
  if (row->cleanup != nullptr && cache != nullptr) {
    row->cleanup(*cache);
    *cache = nullptr;
  }
  if (!verified) return nullptr;
  // A sub-kind row without signature or verifier only groups its own sub-kinds.
  if (row->isSubKind && row->length == 0 && row->verify == nullptr) return nullptr;
  if (logger)
    Logger_LogInfo(logger, "FileSig_CheckSig", "Signature matched for \"%s\" - %s", row->extension, row->description);
  return row;
}

const SignatureRecord* FileSig_Evaluate(const ByteSource* document, Logger* logger) {
  const ByteSource* source = document;
  HeadCache head;
  ByteSource cached;
  if (document != nullptr && document->kind != BYTESOURCE_MEMORY) {
    head.document = document;
    head.length = FileSig_ReadAt(document, head.bytes, 0, FILESIG_HEAD_SIZE);
    // head lives in this stack frame, so cached is valid only until this call returns.
    cached = {BYTESOURCE_FUNCTION, reinterpret_cast<const void*>(&readThroughCache), document->length, &head};
    source = &cached;
  }
  ZipFile* cache = nullptr;
  const SignatureRecord* match = nullptr;
  // Row 0 is never tried, and the first FILEKIND_END row ends the loop; a null result means no row
  // matched.
  for (int i = 1; i < FILESIG_ROW_COUNT && SignatureTable[i].kind < FILEKIND_END; ++i) {
    const SignatureRecord* row = &SignatureTable[i];
    if (row->isSubKind) continue;
    if (logger) {
      if (strcmp(row->extension, kNoExtension) != 0)
        Logger_LogDebug(logger, "FileSig_Evaluate", "Checking signature for extension \"%s\"", row->extension);
      else Logger_LogDebug(logger, "FileSig_Evaluate", "Checking signatures for \"%s\"", row->description);
    }
    match = FileSig_CheckSig(row, source, logger, &cache);
    if (match != nullptr) break;
  }
  if (cache != nullptr) ZipFile_Close(cache);
  return match;
}
