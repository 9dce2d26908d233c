// The packet writers: a packet on the output stream in link mode, else the
// file form on the output file, else nothing.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "baselib/codepage.h"
#include "baselib/memory.h"
#include "workerlink/error_text.h"
#include "workerlink/packets.h"

namespace workerlink {

namespace {

using workerlink::PacketElement;

// Names the caller keeps whole; longer ones are cut rather than arriving cut
// at an arbitrary point of the receiver's choosing.
size_t KeptNameLength(size_t length) {
  return length < workerlink::kPropertyNameMax ? length : workerlink::kPropertyNameMax;
}

// Formats into buffer (texts are cut to its size); the length placed.
__attribute__((format(printf, 3, 0))) size_t FormatInto(char* buffer, size_t size, const char* format, va_list args) {
  if (vsnprintf(buffer, size, format != nullptr ? format : "", args) < 0) buffer[0] = '\0';
  return std::strlen(buffer);
}

// One line of a file form; the bytes written or -1 (noted on the context).
__attribute__((format(printf, 2, 3))) int WriteFileLine(WorkerContext* context, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* line = nullptr;
  const int length = vasprintf(&line, format, args);
  va_end(args);
  if (length < 0) {
    NoteWriteFailure(context, ENOMEM);
    return -1;
  }
  const int written = WriteOutputFile(context, line, static_cast<size_t>(length));
  // The line is freed on both the success and the failure path of the write.
  free(line);
  return written;
}

}  // namespace

// Formats the message into a fixed buffer, cut to kFormattedTextSize. The message goes to stderr
// only when running in console mode at log level 0 and the output file is not stdout. It is then
// sent as a single string element of a PacketError in link mode, or written as bare text to the
// output file.
int QYWriteError(WorkerContext* context, const char* format, ...) {
  char message[workerlink::kFormattedTextSize];
  va_list args;
  va_start(args, format);
  const size_t length = FormatInto(message, sizeof message, format, args);
  va_end(args);
  Logger_LogDebug(context->logger, "QYWriteError", "Sending error message: %s", message);

  if (context->console != 0 && Logger_GetLogLevel(context->logger) == 0 && context->outputFile != stdout) {
    fprintf(stderr, "%s\n", message);
  }
  int written = 0;
  if (context->linkMode != 0) {
    PacketElement text{workerlink::kStringCode, message, length};
    int error = 0;
    // The error code filled in by SendWorkerPacket is not inspected here; a negative result is
    // passed back as it is.
    written = workerlink::SendWorkerPacket(context, PacketError, &text, 1, &error);
  } else if (context->outputFile != nullptr) {
    // An empty message writes nothing and returns 0. Unlike the INFO and PROPERTY lines, the file
    // form adds no prefix and no line end.
    written = length > 0 ? WriteOutputFile(context, message, length) : 0;
    Logger_LogDebug(context->logger, "QYWriteError", "%d byte chunk of error text block written to file.", written);
  }
  // Only positive counts are logged; 0 and -1 go back to the caller without a log line.
  if (written > 0) Logger_LogDebug(context->logger, "QYWriteError", "%d byte error message written", written);
  return written;
}

int QYWriteInfo(WorkerContext* context, const char* name, const char* format, ...) {
  char value[workerlink::kFormattedTextSize];
  va_list args;
  va_start(args, format);
  const size_t valueLength = FormatInto(value, sizeof value, format, args);
  va_end(args);
  // A null name is treated as empty: it becomes a zero-length element in a packet, or gives the
  // file line INFO :="...".
  if (name == nullptr) name = "";

  int written = 0;
  if (context->linkMode != 0) {
    // Only the name needs cutting here; the value was already cut to its buffer by FormatInto.
    PacketElement elements[2] = {{workerlink::kStringCode, name, KeptNameLength(std::strlen(name))},
                                 {workerlink::kStringCode, value, valueLength}};
    int error = 0;
    written = workerlink::SendWorkerPacket(context, PacketInfo, elements, 2, &error);
    if (written < 0) {
      Logger_LogDebug(context->logger, "QYWriteInfo", "ERROR #%d writing TEXT: %s", error,
                      workerlink::SystemErrorText(error).c_str());
      return written;
    }
  } else if (context->outputFile != nullptr) {
    // For example, name "Pages" and value "3" give the line INFO Pages:="3" followed by CRLF.
    // Quotes inside the value are written unchanged.
    written = WriteFileLine(context, "INFO %s:=\"%s\"\r\n", name, value);
  }
  if (written > 0) Logger_LogDebug(context->logger, "QYWriteInfo", "%d byte info chunk written", written);
  return written;
}

// Both texts come with explicit lengths and are printed with %.*s, so they need not end in a NUL
// byte.
int QYWritePropertyA(WorkerContext* context, const char* name, int nameLength, const char* value, int valueLength) {
  // A null pointer or a negative length is treated as an empty text.
  if (name == nullptr || nameLength < 0) nameLength = 0;
  if (value == nullptr || valueLength < 0) valueLength = 0;
  char* convertedName = nullptr;
  char* convertedValue = nullptr;
  if (context->unicode == 0) {
    // Without "-unicode" the caller expects the ANSI code page.
    int n = nameLength > 0 ? Utf8ToAcp(name, nameLength, 0, &convertedName) : 0;
    // The converted text replaces the UTF-8 text only when a buffer came back and the count is not
    // negative. Otherwise the original bytes and length are used.
    if (convertedName != nullptr && n >= 0) {
      name = convertedName;
      nameLength = n;
    }
    n = valueLength > 0 ? Utf8ToAcp(value, valueLength, 0, &convertedValue) : 0;
    if (convertedValue != nullptr && n >= 0) {
      value = convertedValue;
      valueLength = n;
    }
  }
  // This logs the name and value after any conversion, so it shows exactly what is about to be
  // sent.
  Logger_LogDebug(context->logger, "QYWritePropertyA", "Property %.*s = \"%.*s\"", nameLength, name ? name : "",
                  valueLength, value ? value : "");

  int written = 0;
  if (context->linkMode != 0) {
    PacketElement elements[2] = {{workerlink::kStringCode, name, KeptNameLength(static_cast<size_t>(nameLength))},
                                 {workerlink::kStringCode, value, static_cast<size_t>(valueLength)}};
    int error = 0;
    written = workerlink::SendWorkerPacket(context, PacketProperty, elements, 2, &error);
    // A failed send is logged as an error here, but there is no early return, so the converted
    // buffers are still freed below.
    if (written < 0) {
      Logger_LogError(context->logger, "QYWritePropertyA", error, "ERROR #%d writing TEXT: %s", error,
                      workerlink::SystemErrorText(error).c_str());
    }
  } else if (context->outputFile != nullptr) {
    // Text that did not end its line keeps its bytes; the property goes below it.
    written = WriteFileLine(context, "%sPROPERTY %.*s:=\"%.*s\"\r\n", context->outputMidLine != 0 ? "\r\n" : "",
                            nameLength, name ? name : "", valueLength, value ? value : "");
  }
  if (written > 0) Logger_LogDebug(context->logger, "QYWritePropertyA", "%d byte property chunk written", written);
  // These are freed on every path. Both stay null when the unicode flag is set or when no
  // conversion happened.
  KvoMemFree(convertedName);
  KvoMemFree(convertedValue);
  return written;
}

}  // namespace workerlink
