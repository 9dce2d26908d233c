// Two comparisons of restfilter with a Tika-protocol server on the loopback
// host while a monitor holds its lock. Usage: restfilter_bench [documents] [bytes]
//  1. Documents per second in one process, side by side with the way of
//     first asking GET /status and then sending the document.
//  2. A worker per document, as conversions run: each document is converted
//     in a new process (a fork of this one), which proves the port's
//     listener afresh, with at least 300 processes on the machine (idle ones
//     are started up to that and stopped after). The proof's cost per
//     document is the time of a conversion that proves the listener through
//     the monitor's record of its server, less that of one whose listener is
//     already proven, plus the listener's lookup that both pay; the search
//     of every process without a record is shown beside it. The conversion
//     is set against a direct upload of the same document with libcurl.
#include <curl/curl.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctype.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "adaptercommon/contract_exports.h"
#include "baselib/namedlock.h"
#include "baselib/process.h"
#include "baselib_internal/socket_owner.h"
#include "baselib_internal/text_server_identity.h"
#include "bench_common.h"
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

// The upload with the same request shape restfilter sends; true on 200.
bool upload(const std::string& base, const std::string& document) {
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
  long code = 0;
  curl_easy_getinfo(put, CURLINFO_RESPONSE_CODE, &code);
  curl_slist_free_all(headers);
  curl_easy_cleanup(put);
  return rc == CURLE_OK && code == 200;
}

// One document the other way: a status request on its own connection, then
// the upload.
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
  return code == 200 && upload(base, document);
}

void discardText(const char*, const char*, const unsigned char*, int, void*) {}

bool convert(const std::string& document) {
  Input in{&document, 0};
  ConversionHandle h = ConversionOpenData(1, "doc.txt", readDocument, &in);
  bool ok = Convert(h, nullptr) == 0;
  ConversionClose(h);
  return ok;
}

int processCount() {
  int n = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  while (dirent* e = readdir(proc)) n += isdigit(static_cast<unsigned char>(e->d_name[0])) ? 1 : 0;
  closedir(proc);
  return n;
}

// Idle processes that bring the machine to at least count processes; they
// hold none of this process's descriptors.
class IdleProcesses {
public:
  explicit IdleProcesses(int count) {
    const char* argv[] = {"/bin/sleep", "3600", nullptr};
    for (int n = processCount(); n < count; ++n) {
      uint32_t pid = 0;
      if (KvoExecArgv(argv, 0, -1, -1, -1, &pid) != 0 || pid == 0) break;
      pids_.push_back(pid);
    }
  }
  ~IdleProcesses() {
    for (uint32_t pid : pids_) KvoKillProcess(pid);
    for (uint32_t pid : pids_) KvoWaitProcess(pid, 10000, nullptr);
  }
  size_t started() const { return pids_.size(); }

private:
  std::vector<uint32_t> pids_;
};

// Milliseconds of run in a new process forked from this one, as a worker
// per document runs it (the server's thread stays here); negative when it
// failed.
double inWorker(const std::function<bool()>& run) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    const auto start = Clock::now();
    double ms = run() ? bench::MillisecondsSince(start) : -1;
    _exit(write(ends[1], &ms, sizeof ms) == static_cast<ssize_t>(sizeof ms) ? 0 : 1);
  }
  close(ends[1]);
  double ms = -1;
  if (pid > 0) {
    if (read(ends[0], &ms, sizeof ms) != static_cast<ssize_t>(sizeof ms)) ms = -1;
    waitpid(pid, nullptr, 0);
  }
  close(ends[0]);
  return ms;
}

faketika::FakeTikaServer::Handler textAnswer() {
  return [](const faketika::Request& r) {
    faketika::Response answer;
    if (r.path != "/status") {
      answer.headers.push_back("X-ZODEZOD-DONE: 1");
      answer.body = "text";
    }
    return answer;
  };
}

// Comparison 2; false when a document failed.
bool workerPerDocument(const std::string& installation, int documents, const std::string& document) {
  IdleProcesses idle(300);
  const int processes = processCount();
  // Its listener is never proven in this process: each worker proves it.
  faketika::FakeTikaServer fresh(textAnswer());
  // Its listener is proven here once: each worker inherits that.
  faketika::FakeTikaServer proven(textAnswer());
  if (!fresh.ok() || !proven.ok()) return false;
  SetAdapterProperty("TikaServerPort", std::to_string(proven.port()).c_str());
  if (!convert(document)) return false;
  const std::string freshPort = std::to_string(fresh.port());
  const std::string provenPort = std::to_string(proven.port());
  const std::string direct = "http://127.0.0.1:" + freshPort;
  auto convertOn = [&](const std::string& port) {
    return [&document, port] {
      SetAdapterProperty("TikaServerPort", port.c_str());
      return convert(document);
    };
  };

  std::vector<double> uploads, byRecord, bySearch, alreadyProven, lookup;
  int failed = 0;
  for (int i = 0; i < documents; ++i) {
    uploads.push_back(inWorker([&] { return upload(direct, document); }));
    // The monitor's record names this process, which holds the listener.
    baselib::WriteTextServerRecord(installation, static_cast<uint32_t>(getpid()));
    byRecord.push_back(inWorker(convertOn(freshPort)));
    baselib::RemoveTextServerRecord(installation);
    bySearch.push_back(inWorker(convertOn(freshPort)));
    alreadyProven.push_back(inWorker(convertOn(provenPort)));
    for (const auto* run : {&uploads, &byRecord, &bySearch, &alreadyProven}) failed += run->back() < 0 ? 1 : 0;
  }
  for (int i = 0; i < documents; ++i) {
    uint64_t inode = 0;
    uint32_t uid = 0;
    const auto start = Clock::now();
    failed += KvoFindLoopbackListener(fresh.port(), &inode, &uid) == 0 ? 0 : 1;
    lookup.push_back(bench::MillisecondsSince(start));
  }
  const double u = bench::Median(uploads), r = bench::Median(byRecord), s = bench::Median(bySearch),
               p = bench::Median(alreadyProven), l = bench::Median(lookup);
  printf(
      "\na worker per document: %d documents of %zu bytes, %d processes on the machine (%zu idle ones started), "
      "user id %u, failures: %d\n",
      documents, document.size(), processes, idle.started(), static_cast<unsigned>(geteuid()), failed);
  printf(
      "median ms per document: direct upload %.3f, restfilter with the listener proven through the record %.3f,\n"
      "by the search of every process %.3f, already proven %.3f; the listener's lookup alone %.3f\n",
      u, r, s, p, l);
  printf("the proof's cost per document (goal: within 0.2 ms): through the record %.3f ms, by the search %.3f ms\n",
         r - p + l, s - p + l);
  bench::PrintRatio("small document, a worker per document: restfilter (ours) vs direct upload (peer), time", r, u,
                    "ms");
  bench::PrintRatio("the same without the proof (the listener proven before, less its lookup), time", p - l, u, "ms");
  return failed == 0;
}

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
  bench::PrintMachine("before the runs");

  faketika::FakeTikaServer server(textAnswer());
  if (!server.ok()) return 3;
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());

  InitializeAdapter();
  SetAdapterProperty("TikaServerPort", std::to_string(server.port()).c_str());
  SetConversionCallback(discardText, nullptr);

  auto start = Clock::now();
  int failed = 0;
  for (int i = 0; i < documents; ++i) failed += convert(document) ? 0 : 1;
  double ours = std::chrono::duration<double>(Clock::now() - start).count();
  size_t oursRequests = server.requests().size();

  start = Clock::now();
  for (int i = 0; i < documents; ++i) failed += statusThenUpload(base, document) ? 0 : 1;
  double peer = std::chrono::duration<double>(Clock::now() - start).count();
  size_t peerRequests = server.requests().size() - oursRequests;

  printf("documents: %d of %zu bytes, failures: %d\n", documents, bytes, failed);
  printf("restfilter (upload at once):   %8.1f documents/s, %.2f requests per document\n", documents / ours,
         static_cast<double>(oursRequests) / documents);
  printf("status, then upload:           %8.1f documents/s, %.2f requests per document\n", documents / peer,
         static_cast<double>(peerRequests) / documents);
  printf("ratio (restfilter / status-then-upload): %.2f\n", peer / ours);

  const bool workersOk = workerPerDocument(installation, std::min(documents, 500), document);
  UninitializeAdapter();
  KvoNamedLockRelease(lock);
  // The lock directory holds the runtime directory the lock made.
  std::filesystem::remove_all(runtime);
  bench::PrintMachine("after the runs");
  return failed == 0 && workersOk ? 0 : 1;
}
