// Sending one document to the Tika server and reading its answer.
#include <curl/curl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "adaptercommon/adapter_skeleton.h"
#include "baselib/strbuf.h"
#include "baselib/strings.h"
#include "baselib_internal/leading_integer.h"
#include "filetype/signatures.h"
#include "rest_state.h"

namespace restfilter {
namespace {

using adaptercommon::LogMessage;

// Error text set for every failed or aborted upload.
constexpr char kUploadFailed[] = "CURL upload to Tika server failed";

// The response code known so far, or 0 before the status line or without a handle. The callbacks
// use it to tell a successful answer from a failed one while the transfer runs.
long CurrentStatus(const ConversionRecord* record) {
  long status = 0;
  if (record->http != nullptr) curl_easy_getinfo(record->http, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// Fills libcurl's upload buffer from the file or from the host's reader. The request is capped at
// INT_MAX because the reader takes an int, and returning 0 ends the body.
size_t ReadCallback(char* buffer, size_t size, size_t count, void* data) {
  auto* record = static_cast<ConversionRecord*>(data);
  size_t wanted = size * count;
  if (wanted > static_cast<size_t>(INT_MAX)) wanted = INT_MAX;
  long long got = 0;
  if (record->mode == InputMode::File) {
    got = record->file != nullptr ? static_cast<long long>(fread(buffer, 1, wanted, record->file)) : 0;
    LogMessage(5, 0, "tikaserver/__curl_read_callback: read %lld bytes from file\n", got);
    // A read error must not pass for the end of the document.
    if (record->file != nullptr && ferror(record->file)) got = -1;
  } else {
    got = record->reader != nullptr
              ? record->reader(reinterpret_cast<unsigned char*>(buffer), static_cast<int>(wanted), record->readerUser)
              : 0;
    LogMessage(5, 0, "tikaserver/__curl_read_callback: read %lld bytes via nopa callback\n", got);
  }
  LogMessage(5, 0, "tikaserver/__curl_read_callback: returning %d", static_cast<int>(got));
  // A failed read, or a reader claiming more bytes than were asked for, aborts the transfer, which
  // Outcome sees as CURLE_ABORTED_BY_CALLBACK.
  if (got < 0 || static_cast<size_t>(got) > wanted) return CURL_READFUNC_ABORT;
  return static_cast<size_t>(got);
}

void HandleHeaderLine(ConversionRecord* record, char* line) {
  TrimString(line);
  static constexpr char kProperty[] = "X-ZODEZOD-PROPERTY: ";
  static constexpr char kDone[] = "X-ZODEZOD-DONE: ";
  static constexpr char kMessage[] = "X-ZODEZOD-MESSAGE: ";
  if (KvoStrLenNoCaseEquals(line, kProperty, sizeof kProperty - 1) != 0) {
    if (!adaptercommon::HasPropertyCallback()) return;
    // The line is cut at its first '=': "X-ZODEZOD-PROPERTY: TITLE=a=b" gives the name "TITLE" and
    // the value "a=b". A line without '=' is dropped.
    char* name = line + sizeof kProperty - 1;
    char* equals = strchr(name, '=');
    if (equals == nullptr) return;
    *equals = '\0';
    adaptercommon::DeliverProperty(name, equals + 1);
  } else if (KvoStrLenNoCaseEquals(line, kDone, sizeof kDone - 1) != 0) {
    // Only the leading integer counts; SendDocument treats 0 as a failed extraction.
    record->done = baselib::leadingInt(line + sizeof kDone - 1);
  } else if (KvoStrLenNoCaseEquals(line, kMessage, sizeof kMessage - 1) != 0) {
    // Truncated to fit message's 255 characters.
    snprintf(record->message, sizeof record->message, "%s", line + sizeof kMessage - 1);
  }
}

size_t HeaderCallback(char* data, size_t size, size_t count, void* userData) {
  auto* record = static_cast<ConversionRecord*>(userData);
  size_t length = size * count;
  // Headers of any answer other than 200 are ignored. Each piece ending in '\n' is copied into a
  // string so HandleHeaderLine can trim it and cut it in place. Returning the full length keeps
  // libcurl going.
  if (record == nullptr || CurrentStatus(record) != 200) return length;
  std::string text(data, length);
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    HandleHeaderLine(record, line.data());
  }
  return length;
}

// The signature table's MIME type for the name's extension; null when none.
const char* MimeTypeFor(const char* name) {
  // The extension is everything from the name's last dot, and for an opened file the name is its
  // whole path.
  const char* dot = strrchr(name, '.');
  if (dot == nullptr) return nullptr;
  // The scan starts at row 1 and stops at the row count or at the first FILEKIND_END row; the
  // first matching row wins.
  for (int row = 1; row < FILESIG_ROW_COUNT && SignatureTable[row].kind != FILEKIND_END; ++row)
    if (KvoCompareNoCase(SignatureTable[row].extension, dot) == 0) return SignatureTable[row].mimeType;
  return nullptr;
}

const char* AcceptHeaderFor(int outputType) {
  // The output type picks the Accept header; any other type gives null.
  switch (static_cast<AdapterOutputType>(outputType)) {
    case AdapterOutputType::Text:
      return "Accept: text/plain";
    case AdapterOutputType::Html:
      return "Accept: text/html";
    case AdapterOutputType::Xml:
      return "Accept: text/xml";
    default:
      return nullptr;
  }
}

// The request headers; false (nothing left allocated) for an output type
// the server cannot produce.
bool BuildHeaders(CURL* http, const ConversionRecord* record, curl_slist** headers) {
  curl_slist* list = nullptr;
  // With no name, neither Content-Type nor Content-Disposition is sent.
  if (record->fileName[0] != '\0') {
    if (const char* mime = MimeTypeFor(record->fileName)) {
      LogMessage(5, 0, "tikaserver/ConvertImpl: content type: %s", mime);
      list = curl_slist_append(list, (std::string("Content-Type: ") + mime).c_str());
    }
    // Escaping keeps quotes and line breaks of the name out of the header.
    char* escaped = curl_easy_escape(http, record->fileName, 0);
    // curl_easy_escape percent-encodes the name, so "a b.pdf" goes out as "a%20b.pdf"; when
    // escaping fails the header is left out.
    if (escaped != nullptr) {
      list = curl_slist_append(list,
                               (std::string("Content-Disposition: attachment; filename=\"") + escaped + "\"").c_str());
      curl_free(escaped);
    }
  }
  const char* accept = AcceptHeaderFor(record->outputType);
  if (accept == nullptr) {
    // Freeing the partial list means a false return leaves nothing for the caller to free.
    curl_slist_free_all(list);
    return false;
  }
  list = curl_slist_append(list, accept);
  // Announces that trailer fields are accepted, which libcurl passes to HeaderCallback like
  // headers, and asks for deflate transfer coding, which SendDocument has libcurl decode.
  list = curl_slist_append(list, "TE: trailers, deflate");
  // No "Expect: 100-continue": the server on the loopback host takes the body
  // at once, and waiting for its interim answer costs a round trip per document.
  list = curl_slist_append(list, "Expect:");
  // The length goes only through CURLOPT_INFILESIZE_LARGE: libcurl then
  // writes Content-Length itself, or sends chunked when it is unknown.
  *headers = list;
  // On success the caller owns the list and frees it after the transfer.
  return true;
}

// Turns the transfer result into 0 or an adapter error with the last error set; only a 200 answer
// with CURLE_OK counts as success.
int Outcome(ConversionRecord* record, CURLcode rc, long status, const char* errorBuffer) {
  LogMessage(5, 0, "tikaserver/ConvertImpl: curlrc=%d http_code=%d", static_cast<int>(rc), static_cast<int>(status));
  // The read callback gave up, so the document was not sent whole.
  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    LogMessage(2, AdapterErrorConversionFailed,
               "tikaserver/ConvertImpl: CURL upload to Tika server failed (aborted by callback)");
    return adaptercommon::SetLastConversionError(AdapterErrorConversionFailed, kUploadFailed);
  }
  // A transfer error after a 200 answer means the text is incomplete.
  if (status != 200 || rc != CURLE_OK) {
    if (errorBuffer[0] != '\0') LogMessage(2, AdapterErrorConversionFailed, "tikaserver/CURL: %s", errorBuffer);
    LogMessage(2, AdapterErrorConversionFailed,
               "tikaserver/ConvertImpl: CURL upload to Tika server failed (Return Code: %d, HTTP status: %d)",
               static_cast<int>(rc), static_cast<int>(status));
    return adaptercommon::SetLastConversionError(AdapterErrorConversionFailed, kUploadFailed);
  }
  // Speed and duration are fetched only when level 5 is logged. CURLINFO_TOTAL_TIME_T is in
  // microseconds, so 2500000 prints as 2.500 seconds.
  if (adaptercommon::LogEnabled(5)) {
    curl_off_t speed = 0;
    curl_off_t micros = 0;
    curl_easy_getinfo(record->http, CURLINFO_SPEED_UPLOAD_T, &speed);
    curl_easy_getinfo(record->http, CURLINFO_TOTAL_TIME_T, &micros);
    LogMessage(5, 0, "tikaserver/ConvertImpl: Transfer speed: %.3f bytes/sec during %.3f seconds\n",
               static_cast<double>(speed), static_cast<double>(micros) / 1e6);
  }
  return 0;
}

}  // namespace

// Receives the answer body. With a 200 answer each piece goes to the conversion callback labelled
// text/plain, whatever the output type. Otherwise it is kept in the server answer for
// GetLastConversionError, or dropped when there is none.
size_t BodyCallback(char* data, size_t size, size_t count, void* userData) {
  size_t length = size * count;
  LogMessage(5, 0, "tikaserver/__curl_write_callback size=%d nmemb=%d", static_cast<int>(size),
             static_cast<int>(count));
  auto* record = static_cast<ConversionRecord*>(userData);
  if (record == nullptr) {
    LogMessage(3, 22, "tikaserver/__curl_write_callback: fd was NULL");
    // Returning less than the length makes libcurl stop with a write error; StatusCheck passes no
    // record, so any body it gets ends its transfer this way.
    return 0;
  }
  if (CurrentStatus(record) == 200) {
    adaptercommon::DeliverOutput("text/plain", reinterpret_cast<const unsigned char*>(data), static_cast<int>(length));
  } else if (ServerAnswer() != nullptr) {
    strbuf_append(ServerAnswer(), data, static_cast<int>(length));
  }
  LogMessage(5, 0, "tikaserver/__curl_write_callback: returning %d", static_cast<int>(length));
  return length;
}

int SendDocument(ConversionRecord* record, bool withProperties, bool* refused) {
  // Cleared first, so only a refused connection in this call sets it.
  if (refused != nullptr) *refused = false;
  CURL* http = curl_easy_init();
  if (http == nullptr)
    return adaptercommon::SetLastConversionError(AdapterErrorConversionFailed, "CURL initialization failed");
  // Stored so the callbacks can read the response code through CurrentStatus. done and message are
  // reset because HeaderCallback only ever sets them.
  record->http = http;
  record->done = 0;
  record->message[0] = '\0';
  // Kept on the stack, it lives until Outcome has read it after curl_easy_perform.
  char errorBuffer[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(http, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(http, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(http, CURLOPT_TCP_NODELAY, 1L);
  // NOSIGNAL keeps libcurl from using signals, as libcurl requires when it runs on several
  // threads.
  curl_easy_setopt(http, CURLOPT_NOSIGNAL, 1L);

  curl_slist* headers = nullptr;
  // An output type without an Accept header ends here, before any connection is made.
  if (!BuildHeaders(http, record, &headers)) {
    curl_easy_cleanup(http);
    record->http = nullptr;
    return adaptercommon::SetLastConversionError(AdapterErrorInvalidArgument, "Invalid output content type specified");
  }
  curl_easy_setopt(http, CURLOPT_HTTPHEADER, headers);
  // Asks for a compressed transfer coding and lets libcurl decode it, so BodyCallback always sees
  // plain bytes.
  curl_easy_setopt(http, CURLOPT_TRANSFER_ENCODING, 1L);
  curl_easy_setopt(http, CURLOPT_HTTP_TRANSFER_DECODING, 1L);

  std::string url = std::string("http://") + kLoopbackHost + ":" + std::to_string(EffectivePort()) +
                    (withProperties ? "/text+meta" : "/text");
  curl_easy_setopt(http, CURLOPT_URL, url.c_str());
  // The server is on this machine; a proxy from the environment must not see the document.
  curl_easy_setopt(http, CURLOPT_PROXY, "");
  curl_easy_setopt(http, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(http, CURLOPT_READFUNCTION, ReadCallback);
  curl_easy_setopt(http, CURLOPT_READDATA, record);
  if (record->size > 0) curl_easy_setopt(http, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(record->size));
  curl_easy_setopt(http, CURLOPT_HEADERFUNCTION, HeaderCallback);
  curl_easy_setopt(http, CURLOPT_HEADERDATA, record);
  curl_easy_setopt(http, CURLOPT_WRITEFUNCTION, BodyCallback);
  curl_easy_setopt(http, CURLOPT_WRITEDATA, record);

  CURLcode rc = curl_easy_perform(http);
  long status = 0;
  curl_easy_getinfo(http, CURLINFO_RESPONSE_CODE, &status);
  // A refused connection is only reported back when the caller passed refused. It then skips
  // Outcome, so nothing is logged and no error is set.
  const bool connectionRefused = refused != nullptr && rc == CURLE_COULDNT_CONNECT;
  int result = connectionRefused ? 0 : Outcome(record, rc, status, errorBuffer);

  curl_slist_free_all(headers);
  curl_easy_cleanup(http);
  // Cleared after cleanup so that no later CurrentStatus uses the freed handle.
  record->http = nullptr;
  if (connectionRefused) {
    // Nothing of the document was read yet: the caller may send it again.
    *refused = true;
    return 0;
  }

  // A 200 answer without a non-zero X-ZODEZOD-DONE means the extraction did not finish. This error
  // replaces Outcome's result even when the transfer itself failed, and text already delivered
  // stays delivered.
  if (status == 200 && record->done == 0) {
    char text[1024];
    snprintf(text, sizeof text, "Text extraction failed - %s",
             record->message[0] != '\0' ? record->message : "see server log for details");
    LogMessage(2, AdapterErrorConversionFailed, "tikaserver/ConvertImpl: %s", text);
    return adaptercommon::SetLastConversionErrorText(AdapterErrorConversionFailed, text);
  }
  return result;
}

}  // namespace restfilter
