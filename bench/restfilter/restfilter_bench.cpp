// Documents per second through restfilter to a Tika-protocol server on the
// loopback host while a monitor holds its lock, side by side with the way of
// first asking GET /status and then sending the document, on the same
// server in the same run. Usage: restfilter_bench [documents] [bytes]
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "adaptercommon/contract_exports.h"
#include "baselib/namedlock.h"
#include "baselib_internal/text_server_identity.h"
#include "fake_tika_server.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Input {
  const std::string* document;
  size_t offset;
};

int readDocument(unsigned char* buffer, int size, void* user) {
  auto* in = static_cast<Input*>(user);
  size_t left = in->document->size() - in->offset;
  if (buffer == nullptr) return size == -1 ? static_cast<int>(left) : 0;
  size_t n = std::min(left, static_cast<size_t>(size));
  memcpy(buffer, in->document->data() + in->offset, n);
  in->offset += n;
  return static_cast<int>(n);
}

size_t readUpload(char* buffer, size_t size, size_t count, void* user) {
  auto* in = static_cast<Input*>(user);
  size_t n = std::min(in->document->size() - in->offset, size * count);
  memcpy(buffer, in->document->data() + in->offset, n);
  in->offset += n;
  return n;
}

size_t discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

// One document the other way: a status request on its own connection, then
// the upload with the same request shape restfilter sends.
bool statusThenUpload(const std::string& base, const std::string& document) {
  CURL* status = curl_easy_init();
  curl_easy_setopt(status, CURLOPT_URL, (base + "/status").c_str());
  curl_easy_setopt(status, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(status, CURLOPT_PROXY, "");
  curl_easy_setopt(status, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_perform(status);
  long code = 0;
  curl_easy_getinfo(status, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_cleanup(status);
  if (code != 200) return false;

  CURL* put = curl_easy_init();
  Input in{&document, 0};
  curl_slist* headers = curl_slist_append(nullptr, "Accept: text/plain");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(put, CURLOPT_URL, (base + "/text").c_str());
  curl_easy_setopt(put, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(put, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(put, CURLOPT_PROXY, "");
  curl_easy_setopt(put, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(put, CURLOPT_READFUNCTION, readUpload);
  curl_easy_setopt(put, CURLOPT_READDATA, &in);
  curl_easy_setopt(put, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(document.size()));
  curl_easy_setopt(put, CURLOPT_WRITEFUNCTION, discard);
  CURLcode rc = curl_easy_perform(put);
  code = 0;
  curl_easy_getinfo(put, CURLINFO_RESPONSE_CODE, &code);
  curl_slist_free_all(headers);
  curl_easy_cleanup(put);
  return rc == CURLE_OK && code == 200;
}

void discardText(const char*, const char*, const unsigned char*, int, void*) {}

}  // namespace

int main(int argc, char** argv) {
  // restfilter sends only to its installation's server: the fake one plays it.
  argc = faketika::PlayInstallationServer(argc);
  const int documents = argc > 1 ? atoi(argv[1]) : 2000;
  const size_t bytes = argc > 2 ? static_cast<size_t>(atol(argv[2])) : 4096;
  const std::string document(bytes, 'd');

  // A lock directory of our own, the lock held as a running monitor holds it.
  char runtime[] = "/tmp/restfilter-bench-XXXXXX";
  if (mkdtemp(runtime) == nullptr) return 2;
  setenv("XDG_RUNTIME_DIR", runtime, 1);
  std::string installation;
  if (!baselib::ThisInstallation(&installation)) return 2;
  KvoNamedLock* lock = nullptr;
  if (KvoNamedLockAcquire(baselib::MonitorLockName(installation).c_str(), &lock) != 0) return 2;

  faketika::FakeTikaServer server([](const faketika::Request& r) {
    faketika::Response answer;
    if (r.path != "/status") {
      answer.headers.push_back("X-ZODEZOD-DONE: 1");
      answer.body = "text";
    }
    return answer;
  });
  if (!server.ok()) return 3;
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());

  InitializeAdapter();
  SetAdapterProperty("TikaServerPort", std::to_string(server.port()).c_str());
  SetConversionCallback(discardText, nullptr);

  auto start = Clock::now();
  int failed = 0;
  for (int i = 0; i < documents; ++i) {
    Input in{&document, 0};
    ConversionHandle h = ConversionOpenData(1, "doc.txt", readDocument, &in);
    failed += Convert(h, nullptr) != 0 ? 1 : 0;
    ConversionClose(h);
  }
  double ours = std::chrono::duration<double>(Clock::now() - start).count();
  size_t oursRequests = server.requests().size();

  start = Clock::now();
  for (int i = 0; i < documents; ++i) failed += statusThenUpload(base, document) ? 0 : 1;
  double peer = std::chrono::duration<double>(Clock::now() - start).count();
  size_t peerRequests = server.requests().size() - oursRequests;
  UninitializeAdapter();
  KvoNamedLockRelease(lock);
  // The lock directory holds the runtime directory the lock made.
  std::filesystem::remove_all(runtime);

  printf("documents: %d of %zu bytes, failures: %d\n", documents, bytes, failed);
  printf("restfilter (upload at once):   %8.1f documents/s, %.2f requests per document\n", documents / ours,
         static_cast<double>(oursRequests) / documents);
  printf("status, then upload:           %8.1f documents/s, %.2f requests per document\n", documents / peer,
         static_cast<double>(peerRequests) / documents);
  printf("ratio (restfilter / status-then-upload): %.2f\n", peer / ours);
  return failed == 0 ? 0 : 1;
}
