// A name for a document that came without one, from its content.
#include <stdio.h>
#include <string.h>

#include <string>

#include "baselib/files.h"
#include "file_sig.h"
#include "filetype/signatures.h"
#include "record_fields.h"

namespace hostext {

namespace {

// The path of an FD_PATH document: its length of bytes, no NUL needed.
std::string documentPath(const FilterData* d) {
  // An empty string when there is no data or the length is not positive; strnlen stops at the
  // first NUL within the given length, so a terminated path shorter than vyk_data_length yields
  // only the path.
  if (d->vyk_data == nullptr || d->vyk_data_length <= 0) return "";
  const char* bytes = static_cast<const char*>(d->vyk_data);
  return std::string(bytes, strnlen(bytes, static_cast<size_t>(d->vyk_data_length)));
}

// Copies up to count bytes starting at offset, through a 1024-byte piece buffer. It returns the
// number of bytes copied, which is short at end of stream or on a read error and 0 when the seek
// fails. The stream is left wherever the read stopped.
size_t readStream(FILE* stream, void* buffer, uint64_t offset, size_t count) {
  if (fseeko(stream, static_cast<off_t>(offset), SEEK_SET) != 0) return 0;
  size_t copied = 0;
  char piece[1024];
  while (copied < count) {
    size_t want = count - copied < sizeof piece ? count - copied : sizeof piece;
    size_t n = fread(piece, 1, want, stream);
    if (n == 0) break;
    memcpy(static_cast<char*>(buffer) + copied, piece, n);
    copied += n;
  }
  return copied;
}

}  // namespace

// This is the read callback for the signature check: it fills buffer with up to count bytes of the
// document from offset and returns how many were copied. vyk_options picks the source: an open
// stream, a path, the memory block, or, for FD_MEMORY with no data, the record's blob through
// vyk_blob_cursor.
size_t Hostext_FileSigCallback(void* user, void* buffer, uint64_t offset, size_t count) {
  auto* context = static_cast<AseContext*>(user);
  const char* ctx = "Hostext_FileSigCallback";
  FilterData* d = Data(context);
  Logger_LogDebug(context->logger, ctx, "Request for file data with offset=%llu and length=%zu",
                  static_cast<unsigned long long>(offset), count);
  if ((d->vyk_options & FD_MEMORY) == 0) {
    if ((d->vyk_options & FD_FILE) != 0 && d->vyk_data != nullptr) {
      FILE* stream = static_cast<FILE*>(d->vyk_data);
      // The stream's position is saved and restored around the read, so the caller's stream stands
      // where it did. Offsets count from fileBase, which Hostext_CheckFileSig sets to where the
      // document began.
      off_t position = ftello(stream);
      if (position < 0) return 0;
      size_t copied = readStream(stream, buffer, static_cast<uint64_t>(context->fileBase) + offset, count);
      fseeko(stream, position, SEEK_SET);
      return copied;
    }
    if ((d->vyk_options & FD_PATH) != 0) {
      // The file is opened and closed on every request, so no handle outlives the call.
      FILE* file = fopen(documentPath(d).c_str(), "rbe");
      if (file == nullptr) return 0;
      size_t copied = readStream(file, buffer, offset, count);
      fclose(file);
      return copied;
    }
    return 0;
  }
  if (d->vyk_data != nullptr) {
    uint64_t length = d->vyk_data_length > 0 ? static_cast<uint64_t>(d->vyk_data_length) : 0;
    if (offset >= length) return 0;
    // Clamped to the block's end: with a length of 5000, an offset of 4096 and a count of 2048, n
    // is 904.
    size_t n = length - offset < count ? static_cast<size_t>(length - offset) : count;
    memcpy(buffer, static_cast<const char*>(d->vyk_data) + offset, n);
    return n;
  }
  // The record's blob in blocks of 1024 bytes numbered from 1.
  char block[1024];
  size_t copied = 0;
  // Offset 2500 begins in block 3 (2500 / 1024 + 1) at byte 452 of it; every later block is read
  // from byte 0.
  uint64_t number = offset / 1024 + 1;
  size_t position = static_cast<size_t>(offset % 1024);
  // The block number goes to the runtime as an int, so the walk stops past the largest int.
  while (copied < count && number <= 0x7fffffff) {
    Logger_LogDebug(context->logger, ctx, "Reading block number %d from STRING field", static_cast<int>(number));
    int length = 0;
    if (!odd(VykGetBlobBlock(d->vyk_blob_cursor, static_cast<int>(number), sizeof block, block, &length))) break;
    // A failed read, or a block no longer than the position wanted in it (a short last block),
    // ends the copy with what was gathered so far.
    if (length < 0 || static_cast<size_t>(length) <= position) break;
    size_t take = static_cast<size_t>(length) - position;
    if (take > count - copied) take = count - copied;
    Logger_LogDebug(context->logger, ctx, "Copying %zu bytes from the block at offset %zu", take, position);
    memcpy(static_cast<char*>(buffer) + copied, block + position, take);
    copied += take;
    ++number;
    position = 0;
  }
  return copied;
}

// Works out the document's length for its source and hands FileSig_Evaluate a function-backed
// source that reads through Hostext_FileSigCallback, with the context as user data. FD_MEMORY is
// tested before FD_PATH and FD_FILE, so it wins when several are set. A source that fits no case
// is evaluated with length 0.
const SignatureRecord* Hostext_CheckFileSig(AseContext* context) {
  FilterData* d = Data(context);
  uint64_t length = 0;
  if ((d->vyk_options & FD_MEMORY) != 0 && d->vyk_data != nullptr) {
    length = d->vyk_data_length > 0 ? static_cast<uint64_t>(d->vyk_data_length) : 0;
  } else if ((d->vyk_options & FD_MEMORY) != 0) {
    int size = 0;
    int status = VykGetBlobSize(d->vyk_blob_cursor, &size);
    if (!odd(status)) {
      // The failure is logged only above log level 1, but it returns null at any level.
      if (context->logLevel > 1) {
        char text[1024];
        Hostext_StatusText(status, text, sizeof text);
        Logger_LogError(context->logger, "Hostext_CheckFileSig", status, "Error #%d while getting blob size: %s",
                        status, text);
      }
      return nullptr;
    }
    length = size > 0 ? static_cast<uint64_t>(size) : 0;
  } else if ((d->vyk_options & FD_PATH) != 0) {
    KvoFileStat st;
    // A failed stat or an empty file leaves length at 0.
    if (KvoStatFile(&st, documentPath(d).c_str()) == 0 && st.size > 0) length = static_cast<uint64_t>(st.size);
  } else if ((d->vyk_options & FD_FILE) != 0 && d->vyk_data != nullptr) {
    // A stream that cannot seek (a pipe) cannot be looked at without
    // consuming the document: it gets no type.
    FILE* stream = static_cast<FILE*>(d->vyk_data);
    off_t position = ftello(stream);
    // Seeking to the end measures the stream, and the old position is restored before anything
    // else.
    if (position < 0 || fseeko(stream, 0, SEEK_END) != 0) return nullptr;
    off_t end = ftello(stream);
    fseeko(stream, position, SEEK_SET);
    if (end < position) return nullptr;
    // The document begins where the stream stands.
    context->fileBase = position;
    length = static_cast<uint64_t>(end - position);
  }
  ByteSource source{BYTESOURCE_FUNCTION, reinterpret_cast<const void*>(&Hostext_FileSigCallback), length, context};
  return FileSig_Evaluate(&source, context->logger);
}

// The name given when none came with the document: "dummy" joined with the matched record's
// extension, or else the fixed "DUMMY.DOC". Each outcome is logged.
std::string Hostext_FallbackName(AseContext* context, const char* logContext) {
  Logger_LogInfo(context->logger, logContext, "No file name recieved - attempting file type analysis.");
  std::string name;
  if (const SignatureRecord* row = Hostext_CheckFileSig(context)) {
    name = std::string("dummy") + row->extension;
    Logger_LogInfo(context->logger, logContext, "File data identified as \"%s\"", row->description);
  } else {
    Logger_LogWarning(context->logger, "Hostext_ViewConvertToHtmls", kCodeFileTypeAnalysis,
                      "File type analysis failed.");
    name = "DUMMY.DOC";
  }
  Logger_LogInfo(context->logger, "Hostext_ViewConvertToHtmls", "Using \"%s\" as file name.", name.c_str());
  return name;
}

}  // namespace hostext
