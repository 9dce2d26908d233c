// The hit list at the start of the input stream: int32 hit count, the hits
// (8 bytes each), int32 word count, and per word its int32 length and bytes.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "html_runner.h"
#include "workerlink/error_text.h"

namespace htmlrunner {

namespace {

const char kContext[] = "Converter";

// Exactly size bytes from the socket, never more: 0, or an errno value
// (ETIMEDOUT when nothing came for the worker time-out, ECONNRESET at an
// early end of the stream).
int ReadExact(SOCKET socket, void* target, size_t size, int seconds) {
  auto* bytes = static_cast<char*>(target);
  size_t done = 0;
  while (done < size) {
    pollfd wait{socket, POLLIN, 0};
    int ready = poll(&wait, 1, seconds > 0 ? seconds * 1000 : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    if (ready == 0) return ETIMEDOUT;
    ssize_t n = recv(socket, bytes + done, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ECONNRESET;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Little-endian: the bytes 01 00 00 00 give 1, and FF FF FF FF give -1. On error, value is left as
// it was.
int ReadInt32(workerlink::WorkerContext* context, int32_t* value) {
  unsigned char bytes[4];
  int error = ReadExact(context->inputSocket, bytes, sizeof bytes, context->timeout);
  if (error == 0) {
    *value = static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                                  static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
  }
  return error;
}

// The errno value becomes the result code, and refused keeps its default, so no refusal text is
// sent.
HitListResult Failed(workerlink::WorkerContext* context, const char* what, int error) {
  Logger_LogError(context->logger, kContext, error, "%s reading failed (code %d): %s", what, error,
                  workerlink::SystemErrorText(error).c_str());
  HitListResult result;
  result.code = error;
  return result;
}

// Returns code -1 with the reason, which Execute forwards to the caller as an error packet.
HitListResult Refused(workerlink::WorkerContext* context, const std::string& reason) {
  Logger_LogError(context->logger, kContext, 0, "Hit list refused: %s", reason.c_str());
  HitListResult result;
  result.code = -1;
  result.refused = true;
  result.reason = reason;
  return result;
}

}  // namespace

// info points straight into hits and hitWords, and each hitWord points into a string of words.
// Bind must therefore run again after either container changes, because a reallocation would leave
// stale pointers. The counts come from sizes: 24 bytes of hits give hitCount 3, and three words
// give wordBytes 48.
void Highlight::Bind() {
  hitWords.clear();
  for (const std::string& word : words) {
    hitWords.push_back(HitWord{word.c_str(), static_cast<int32_t>(word.size())});
  }
  info.version = 1;
  info.hitCount = static_cast<int32_t>(hits.size() / 8);
  info.hitBytes = static_cast<int32_t>(hits.size());
  info.hits = hits.empty() ? nullptr : hits.data();
  info.wordCount = static_cast<int32_t>(hitWords.size());
  info.wordBytes = static_cast<int32_t>(hitWords.size() * 16);
  info.words = hitWords.empty() ? nullptr : hitWords.data();
}

// Each count is checked against its limit before anything is allocated, so a huge count cannot
// force a large buffer. A hit count of zero or less skips the hits, but the word count is still
// read, and fewer than one word ends successfully. Hits replace any held before, while words are
// appended. Words read before a failure stay in highlight.
HitListResult ReadHitList(workerlink::WorkerContext* context, Highlight* highlight) {
  Logger* logger = context->logger;
  int32_t count = 0;
  Logger_LogDebug(logger, kContext, "Reading %d bytes from socket.\n", 4);
  if (int error = ReadInt32(context, &count); error != 0) return Failed(context, "Hit list count", error);
  Logger_LogInfo(logger, kContext, "Hit list count is %d.\n", count);
  if (count > 0) {
    if (static_cast<size_t>(count) > kMaxHits) {
      return Refused(context, "a count of " + std::to_string(count) + " hits exceeds the limit of " +
                                  std::to_string(kMaxHits) + ".");
    }
    // count is already bounded by kMaxHits, so the product of count and 8 stays small.
    highlight->hits.resize(static_cast<size_t>(count) * 8);
    int error = ReadExact(context->inputSocket, highlight->hits.data(), highlight->hits.size(), context->timeout);
    if (error != 0) return Failed(context, "Hit list", error);
    Logger_LogDebug(logger, kContext, "%zu bytes of the hit list read from socket.\n", highlight->hits.size());
  } else {
    Logger_LogInfo(logger, kContext, "No hits to be highlighted, hit list is not read.\n");
  }

  int32_t words = 0;
  if (int error = ReadInt32(context, &words); error != 0) return Failed(context, "Hit word count", error);
  Logger_LogInfo(logger, kContext, "Hit word count is %d.\n", words);
  if (words < 1) {
    Logger_LogInfo(logger, kContext, "No hits to be highlighted, hit words not read.\n");
    return {};
  }
  if (static_cast<size_t>(words) > kMaxHitWords) {
    return Refused(context, "a count of " + std::to_string(words) + " hit words exceeds the limit of " +
                                std::to_string(kMaxHitWords) + ".");
  }
  for (int32_t i = 0; i < words; ++i) {
    int32_t length = 0;
    if (int error = ReadInt32(context, &length); error != 0) return Failed(context, "Hit word", error);
    // Zero-length words pass the check and are stored as empty strings.
    if (length < 0 || static_cast<size_t>(length) > kMaxHitWordBytes) {
      return Refused(context, "hit word " + std::to_string(i + 1) + " has a length of " + std::to_string(length) +
                                  " bytes; at most " + std::to_string(kMaxHitWordBytes) + " are taken.");
    }
    std::string word(static_cast<size_t>(length), '\0');
    int error = ReadExact(context->inputSocket, word.data(), word.size(), context->timeout);
    if (error != 0) return Failed(context, "Hit word", error);
    highlight->words.push_back(std::move(word));
  }
  return {};
}

}  // namespace htmlrunner
