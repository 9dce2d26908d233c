#include "http_client.h"

#include <strings.h>
#include <algorithm>
#include <cstring>
#include <memory>

#include <curl/curl.h>

namespace tikaserver_test {

namespace {

// State of one exchange, passed to every callback as its user pointer; upload and answer must stay
// alive until perform() returns.
struct Transfer {
  const std::string* upload = nullptr;
  size_t offset = 0;
  Answer* answer = nullptr;
};

// Copies at most size*nmemb bytes from the upload, starting at offset. When offset reaches the end
// it returns 0, which libcurl takes as the end of the body. Example: a 10-byte body with 4-byte
// buffers gives 4, 4, 2, then 0.
size_t on_read(char* buf, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = std::min(size * nmemb, t->upload->size() - t->offset);
  std::memcpy(buf, t->upload->data() + t->offset, n);
  t->offset += n;
  return n;
}

// Returns the full length it was handed; returning less would make libcurl abort the transfer.
size_t on_body(char* data, size_t size, size_t nmemb, void* user) {
  static_cast<Transfer*>(user)->answer->body.append(data, size * nmemb);
  return size * nmemb;
}

// Called once for each received header line, including each status line and the blank line that
// closes a header block.
size_t on_header(char* data, size_t size, size_t nmemb, void* user) {
  auto* a = static_cast<Transfer*>(user)->answer;
  std::string line(data, size * nmemb);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // A new status line (after "100 Continue") starts the headers of another answer.
  if (line.rfind("HTTP/", 0) == 0) a->header_lines.clear();
  // The blank line that ends a block is empty after trimming, so it is not kept.
  if (!line.empty()) a->header_lines.push_back(line);
  return size * nmemb;
}

// The path is appended as given, so it must bring its own leading '/'.
std::string url(int port, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

// Takes over curl and headers and frees both whatever the outcome, so callers must not touch them
// afterwards. CURLOPT_TIMEOUT bounds the whole exchange at 120 s. When no reply arrives, curl_code
// is non-zero and libcurl reports a status of 0. The Answer is returned by value.
Answer perform(CURL* curl, Transfer& t, curl_slist* headers) {
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  t.answer->curl_code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.answer->status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return *t.answer;
}

}  // namespace

// A line matches only when it is longer than the name, starts with it (ignoring case) and has ':'
// right after it, so "Allow" does not match "Allowed: x". Leading blanks and tabs of the value are
// dropped, trailing ones kept.
std::vector<std::string> Answer::headers(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& l : header_lines) {
    if (l.size() > name.size() && strncasecmp(l.c_str(), name.c_str(), name.size()) == 0 && l[name.size()] == ':') {
      std::string v = l.substr(name.size() + 1);
      v.erase(0, v.find_first_not_of(" \t"));
      out.push_back(v);
    }
  }
  return out;
}

std::string Answer::header(const std::string& name) const {
  auto v = headers(name);
  return v.empty() ? "" : v.front();
}

// Values without '=' are dropped. The split is at the first '=', so "a=b=c" gives key "a" and
// value "b=c".
std::vector<std::pair<std::string, std::string>> Answer::properties() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& v : headers("X-ZODEZOD-PROPERTY")) {
    auto eq = v.find('=');
    if (eq != std::string::npos) out.emplace_back(v.substr(0, eq), v.substr(eq + 1));
  }
  return out;
}

// The first match in header order wins. An empty value and a missing key both give "".
std::string Answer::property(const std::string& name) const {
  for (const auto& [k, v] : properties()) {
    if (k == name) return v;
  }
  return "";
}

// libcurl percent-escapes the file name before it goes inside the quotes, so blanks, quotes and
// non-ASCII bytes cannot break the header. The file-name test checks that the server unescapes it.
Answer put(int port, const std::string& path, const Upload& upload) {
  Answer answer;
  Transfer t{&upload.body, 0, &answer};
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  if (!upload.file_name.empty()) {
    char* escaped = curl_easy_escape(curl, upload.file_name.c_str(), static_cast<int>(upload.file_name.size()));
    headers = curl_slist_append(headers,
                                ("Content-Disposition: attachment; filename=\"" + std::string(escaped) + "\"").c_str());
    curl_free(escaped);
  }
  if (!upload.content_type.empty())
    headers = curl_slist_append(headers, ("Content-Type: " + upload.content_type).c_str());
  // Sent on every upload, whatever the name and type.
  headers = curl_slist_append(headers, "Accept: text/plain");
  headers = curl_slist_append(headers, "TE: trailers, deflate");
  curl_easy_setopt(curl, CURLOPT_URL, url(port, path).c_str());
  // CURLOPT_UPLOAD turns the request into a PUT whose body is pulled through on_read.
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_TRANSFER_ENCODING, 1L);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
  curl_easy_setopt(curl, CURLOPT_READDATA, &t);
  // With a known size libcurl sends Content-Length; without it, the body goes out in chunked
  // transfer encoding.
  if (!upload.chunked) curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload.body.size()));
  return perform(curl, t, headers);
}

Answer request(int port, const std::string& method, const std::string& path) {
  // A PUT through this path uploads the one-byte body "x" with no name or type, so routing checks
  // see a request with a real body.
  if (method == "PUT") return put(port, path, Upload{"x", "", "", false});
  Answer answer;
  // Static, so the pointer held in the Transfer stays valid through perform().
  static const std::string empty;
  Transfer t{&empty, 0, &answer};
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url(port, path).c_str());
  // HEAD needs CURLOPT_NOBODY so libcurl does not wait for a body. Any method other than GET is
  // sent as a custom verb and otherwise behaves like a GET.
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  return perform(curl, t, nullptr);
}

}  // namespace tikaserver_test
