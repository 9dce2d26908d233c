#include <cerrno>
#include <cstdio>

#include "baselib/codepage.h"
#include "baselib/memory.h"
#include "text_runner.h"
#include "workerlink/error_text.h"
#include "workerlink/packets.h"

namespace textrunner {

namespace {

constexpr int kHoldBytes = 1024;

bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The part to the output file; false when it could not be written (the
// failure is noted on the context).
bool WriteToFile(workerlink::WorkerContext* context, const char* text, size_t length) {
  FILE* file = context->outputFile;
  if (file == nullptr) return true;  // no target: the text goes nowhere, as any other packet
  if (context->unicode != 0 && (file == stdout || file == stderr)) {
    char* converted = nullptr;
    const int n = Utf8ToAcp(text, static_cast<int>(length), 0, &converted);
    bool ok = n == 0;
    if (n > 0 && converted != nullptr) {
      ok = workerlink::WriteOutputFile(context, converted, static_cast<size_t>(n)) >= 0;
    } else if (!ok) {
      workerlink::NoteWriteFailure(context, EILSEQ);
    }
    KvoMemFree(converted);
    return ok;
  }
  return workerlink::WriteOutputFile(context, text, length) >= 0;
}

}  // namespace

int QYWriteText(workerlink::WorkerContext* context, const char* chunk, int length) {
  static const char kContext[] = "QYWriteText";
  if (context->textBuffer == nullptr) {
    context->textBuffer = strbuf_create(4096, nullptr);
    if (context->textBuffer == nullptr) return 0;
  }
  strbuf* held = context->textBuffer;
  if (context->writeError != 0) {
    // The results can no longer reach their target and the run fails: held
    // text would only grow and be resent in full with every chunk.
    strbuf_clear(held);
    return 0;
  }
  size_t part = 0;
  if (chunk != nullptr) {
    if (length > 0) {
      Logger_LogDebug(context->logger, kContext, "%d byte text chunk: %.*s", length,
                      length < kHoldBytes ? length : kHoldBytes, chunk);
      strbuf_append(held, chunk, length);
    }
    const int heldBytes = strbuf_length(held);
    if (heldBytes < kHoldBytes) return 0;
    const char* text = strbuf_get(held);
    part = static_cast<size_t>(heldBytes);
    for (int i = heldBytes; i > 0; --i) {
      if (IsWhite(text[i - 1])) {
        part = static_cast<size_t>(i);
        break;
      }
    }
  } else {
    int n = strbuf_length(held);
    const char* text = strbuf_get(held);
    while (n > 0 && IsWhite(text[n - 1])) --n;
    strbuf_set_str(held, text, n);
    part = static_cast<size_t>(n);
  }
  if (part == 0) return 0;

  // The held-back rest is the start of a word: it follows as it is, with
  // nothing added, so the receiver joins the chunks into the same text.
  const char* text = strbuf_get(held);
  if (context->linkMode != 0) {
    workerlink::PacketElement element{workerlink::kStringCode, text, part};
    int error = 0;
    if (workerlink::SendWorkerPacket(context, workerlink::PacketText, &element, 1, &error) < 0) {
      Logger_LogError(context->logger, kContext, error, "ERROR #%d writing TEXT: %s", error,
                      workerlink::SystemErrorText(error).c_str());
      return 0;
    }
    Logger_LogDebug(context->logger, kContext, "%d byte text message written", static_cast<int>(part));
  } else if (!WriteToFile(context, text, part)) {
    Logger_LogError(context->logger, kContext, context->writeError, "ERROR #%d writing TEXT: %s", context->writeError,
                    workerlink::SystemErrorText(context->writeError).c_str());
    return 0;
  }
  strbuf_ltrunc(held, static_cast<int>(part));
  return static_cast<int>(part);
}

}  // namespace textrunner
