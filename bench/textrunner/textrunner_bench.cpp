// textrunner_bench [-rounds N] [-conf nopa.conf] [-port P] [-curl path] [-linkmb N] [document...]
// Two comparisons, side by side in one run, each with its ratio:
//  1. Link throughput: a document file of N MB (default 60) sent by the link
//     peer, run as a process as a caller runs it, to link_sink, a worker
//     process that reads it through the worker's cached reader the way an
//     adapter reads it (total length, then 64 KiB reads), against a raw copy
//     of the same bytes over a loopback connection in one process (the
//     reader alone in one process is shown for reference).
//  2. Per-document time of the worker road (textrunner started per document
//     over the worker link, as the database extension does, through
//     restfilter to the Tika-protocol server) and of textrunner in console
//     mode, against a direct HTTP PUT to the warm server with the curl
//     program (also started per document); the in-process libcurl request
//     is shown for reference. Without documents it writes a small text,
//     HTML and RTF sample.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "baselib/process.h"
#include "baselib/sockets.h"
#include "baselib_internal/cross_process_names.h"
#include "bench_common.h"
#include "linkpeer/link_peer.h"
#include "workerlink/cached_reader.h"
#include "workerlink/packets.h"

namespace {

using bench::BaseName;
using bench::Clock;
using bench::Median;
using bench::ReadFile;
using bench::TimeMs;

struct Document {
  std::string name;
  std::string bytes;
  std::string path;  // a copy on disk for the curl program
};

std::vector<Document> Samples() {
  std::string words;
  for (int i = 0; i < 60; ++i) words += "The quick brown fox jumps over the lazy dog. ";
  return {
      {"sample.txt", words + "\n", ""},
      {"sample.html", "<html><head><title>Sample</title></head><body><p>" + words + "</p></body></html>\n", ""},
      {"sample.rtf", "{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Helvetica;}\\f0\\pard " + words + "\\par}\n", ""},
  };
}

// The port of the server from the tikaserver adapter's section.
int ConfiguredPort(const std::string& confPath) {
  std::string dir = confPath.substr(0, confPath.rfind('/') + 1);
  std::ifstream in(dir + "nopa.d/tikaserver.conf");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("TikaServerPort=", 0) == 0) return std::atoi(line.c_str() + 15);
  }
  return baselib::kTextServerDefaultPort;
}

size_t Discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

struct Upload {
  const std::string* bytes;
  size_t sent;
};

size_t Feed(char* buffer, size_t size, size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  size_t n = std::min(size * count, upload->bytes->size() - upload->sent);
  std::memcpy(buffer, upload->bytes->data() + upload->sent, n);
  upload->sent += n;
  return n;
}

// One direct request with the headers restfilter sends; true on HTTP 200.
bool Direct(int port, const std::string& path, const std::string* body, const std::string& name = "") {
  CURL* http = curl_easy_init();
  if (http == nullptr) return false;
  curl_slist* headers = nullptr;
  if (!name.empty()) {
    const std::string disposition = "Content-Disposition: attachment; filename=\"" + name + "\"";
    headers = curl_slist_append(headers, disposition.c_str());
  }
  headers = curl_slist_append(headers, "Accept: text/plain");
  headers = curl_slist_append(headers, "TE: trailers, deflate");
  curl_easy_setopt(http, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(http, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(http, CURLOPT_TRANSFER_ENCODING, 1L);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  Upload upload{body, 0};
  curl_easy_setopt(http, CURLOPT_URL, url.c_str());
  curl_easy_setopt(http, CURLOPT_PROXY, "");
  curl_easy_setopt(http, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(http, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(http, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(http, CURLOPT_TIMEOUT, 120L);
  if (body != nullptr) {
    curl_easy_setopt(http, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(http, CURLOPT_READFUNCTION, Feed);
    curl_easy_setopt(http, CURLOPT_READDATA, &upload);
    curl_easy_setopt(http, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  long status = 0;
  bool ok = curl_easy_perform(http) == CURLE_OK &&
            curl_easy_getinfo(http, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  curl_easy_cleanup(http);
  curl_slist_free_all(headers);
  return ok;
}

bool Worker(const std::string& conf, const Document& document) {
  linkpeer::PeerRequest request;
  request.argv = {BENCH_TEXTRUNNER, "-ioversion", "1",     "-conf",       conf,
                  "-adapter",       "tikaserver", "-name", document.name, "-unicode"};
  request.document = document.bytes;
  linkpeer::PeerResult result = linkpeer::RunWorker(request);
  if (result.exitCode != 0 || !result.handshake) {
    std::fprintf(stderr, "worker road failed for %s (exit %d)%s%s\n", document.name.c_str(), result.exitCode,
                 result.Errors().empty() ? "" : ": ", result.Errors().empty() ? "" : result.Errors()[0].c_str());
    return false;
  }
  return true;
}

// The same request through the curl program; true when it ended with 0
// (-f makes an HTTP error a failure).
bool CurlProgram(const std::string& curl, int port, const Document& document) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/text+meta";
  const std::string disposition = "Content-Disposition: attachment; filename=\"" + document.name + "\"";
  const char* argv[] = {curl.c_str(), "-s",
                        "-f",         "-o",
                        "/dev/null",  "--noproxy",
                        "*",          "--tr-encoding",
                        "-H",         disposition.c_str(),
                        "-H",         "Accept: text/plain",
                        "-H",         "TE: trailers, deflate",
                        "-T",         document.path.c_str(),
                        url.c_str(),  nullptr};
  uint32_t pid = 0;
  return KvoExecArgv(argv, 1, -1, -1, -1, &pid) == 0 && pid != 0;
}

// textrunner in console mode on the document's file, as run by hand.
bool Console(const std::string& conf, const Document& document) {
  const char* argv[] = {BENCH_TEXTRUNNER,      "-tty",     "-conf", conf.c_str(), "-adapter", "tikaserver", "-in",
                        document.path.c_str(), "-unicode", nullptr};
  int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  uint32_t pid = 0;
  uint32_t code = KvoExecArgv(argv, 1, -1, sink, sink, &pid);
  close(sink);
  return code == 0 && pid != 0;
}

// One loopback connection of the worker link: the caller's end sends, the
// worker's end is tuned as the worker tunes it.
struct Loopback {
  SOCKET caller = INVALID_SOCKET;
  SOCKET worker = INVALID_SOCKET;
  ~Loopback() {
    KvoCloseSocket(caller);
    KvoCloseSocket(worker);
  }
};

bool Connect(Loopback* link) {
  SOCKET listener = INVALID_SOCKET;
  int port = 0;
  if (KvoCreateDynamicListenSocket(&listener, &port) != 0) return false;
  bool ok = KvoCreateClientSocket("127.0.0.1", port, &link->worker) == 0;
  if (ok) link->caller = KvoAccept(listener, nullptr, nullptr);
  KvoCloseSocket(listener);
  if (!ok || link->caller == INVALID_SOCKET) return false;
  workerlink::TuneSocket(link->worker, nullptr);
  return true;
}

// The caller's writer: the whole document in one send loop, then the end.
void Send(SOCKET socket, const std::string* bytes) {
  size_t sent = 0;
  while (sent < bytes->size()) {
    ssize_t n = send(socket, bytes->data() + sent, bytes->size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(socket, SHUT_WR);
}

// The raw copy: everything received into fresh memory of the document's size.
size_t RawReceive(SOCKET socket, size_t size) {
  std::unique_ptr<char[]> target(new char[size + 1]);
  size_t got = 0;
  for (;;) {
    ssize_t n = recv(socket, target.get() + got, size + 1 - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || got + static_cast<size_t>(n) > size) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

// The worker's reader, used as restfilter uses it: the total length, then
// the document in 64 KiB reads.
size_t ReaderReceive(SOCKET socket) {
  workerlink::WorkerContext context;
  workerlink::WorkerContext_Init(&context);
  context.inputSocket = socket;
  context.inputMode = workerlink::InputStream;
  workerlink::CreateCachedSocketReader(&context);
  if (context.reader == nullptr) return 0;
  const int length = workerlink::WorkerReadCallback(nullptr, -1, &context);
  std::unique_ptr<unsigned char[]> chunk(new unsigned char[65536]);
  size_t got = 0;
  for (int n; (n = workerlink::WorkerReadCallback(chunk.get(), 65536, &context)) > 0;) got += static_cast<size_t>(n);
  workerlink::DestroyCachedSocketReader(&context);
  return length >= 0 && static_cast<size_t>(length) == got ? got : 0;
}

// Milliseconds to carry bytes over a fresh loopback connection to receive;
// negative when fewer bytes arrived.
template <typename F>
double Carry(const std::string& bytes, F&& receive) {
  Loopback link;
  if (!Connect(&link)) return -1;
  auto start = Clock::now();
  std::thread sender(Send, link.caller, &bytes);
  size_t got = receive(link.worker);
  sender.join();
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return got == bytes.size() ? ms : -1;
}

// The road as a caller runs it: the link peer as a process sends the
// document file to link_sink, which reads it through the worker's cached
// reader; milliseconds from the peer's start to its end, negative when the
// sink did not read every byte.
double Road(const std::string& path, size_t size, const std::string& outPath) {
  const Clock::time_point start = Clock::now();
  const std::string out =
      bench::RunProgram({BENCH_LINKPEER, "-doc", path, "--", BENCH_LINK_SINK, "-ioversion", "1"}, outPath, true);
  const double ms = bench::MillisecondsSince(start);
  return out.find("INFO BYTES=" + std::to_string(size) + "\n") != std::string::npos ? ms : -1;
}

// Comparison 1; false when a transfer lost bytes.
bool LinkThroughput(size_t megabytes, int rounds, const std::string& workDir) {
  std::string document(megabytes << 20, '\0');
  for (size_t i = 0; i < document.size(); ++i) document[i] = static_cast<char>('a' + i % 23);
  const std::string path = workDir + "/link-document.bin";
  std::ofstream(path, std::ios::binary) << document;
  std::vector<double> raw, road, reader;
  for (int round = 0; round < rounds; ++round) {
    raw.push_back(Carry(document, [&](SOCKET s) { return RawReceive(s, document.size()); }));
    road.push_back(Road(path, document.size(), workDir + "/linkpeer.out"));
    reader.push_back(Carry(document, [](SOCKET s) { return ReaderReceive(s); }));
    if (raw.back() < 0 || road.back() < 0 || reader.back() < 0) {
      std::fprintf(stderr, "a transfer of %zu MB lost bytes (see %s/linkpeer.out)\n", megabytes, workDir.c_str());
      return false;
    }
  }
  std::remove(path.c_str());
  std::remove((workDir + "/linkpeer.out").c_str());
  const double r = Median(raw), w = Median(road), l = Median(reader);
  const double mb = static_cast<double>(megabytes);
  std::printf(
      "link throughput, %zu MB (%d rounds): the road (linkpeer process -> link_sink process, the worker's\n"
      "reader) %.1f ms (%.0f MB/s); raw loopback copy in one process %.1f ms (%.0f MB/s); the reader alone in\n"
      "one process %.1f ms (%.0f MB/s)\n",
      megabytes, rounds, w, mb * 1000 / w, r, mb * 1000 / r, l, mb * 1000 / l);
  bench::PrintRatio("link road (ours) vs raw loopback copy (peer), time", w, r, "ms");
  std::printf("link road rate: %.2fx of the raw loopback copy\n", w > 0 ? r / w : 0.0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::OwnTextServer server(std::filesystem::path(BENCH_TEXTRUNNER).parent_path().string());
  int rounds = 5;
  std::string conf = std::string(BENCH_CONF_DIR) + "/nopa.conf";
  int port = -1;
  std::string curl = "/usr/bin/curl";
  size_t linkMegabytes = 60;
  std::vector<Document> documents;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (arg == "-conf" && i + 1 < argc) conf = argv[++i];
    else if (arg == "-port" && i + 1 < argc) port = std::atoi(argv[++i]);
    else if (arg == "-curl" && i + 1 < argc) curl = argv[++i];
    else if (arg == "-linkmb" && i + 1 < argc) linkMegabytes = static_cast<size_t>(std::max(1, std::atoi(argv[++i])));
    else documents.push_back({BaseName(arg), ReadFile(arg), ""});
  }
  if (documents.empty()) documents = Samples();
  if (port < 0) port = ConfiguredPort(conf);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string workDir = bench::ScratchDir("textrunner-bench");
  if (workDir.empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  if (!LinkThroughput(linkMegabytes, std::min(rounds, 5), workDir)) return 1;

  // Warm-up: the first worker run starts the monitor and the server on demand.
  bench::PrintMachine("at the start");
  std::printf("warming up (server on port %d)...\n", port);
  bool up = false;
  for (int attempt = 0; attempt < 3 && !up; ++attempt) up = Worker(conf, documents[0]);
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!Direct(port, "/status", nullptr)) {
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "the server on port %d does not answer /status\n", port);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  for (const Document& document : documents) {
    Worker(conf, document);
    Direct(port, "/text+meta", &document.bytes, document.name);
  }

  for (size_t i = 0; i < documents.size(); ++i) {
    documents[i].path = workDir + "/" + std::to_string(i) + "_" + documents[i].name;
    std::ofstream(documents[i].path, std::ios::binary) << documents[i].bytes;
  }
  std::vector<double> workerTimes, consoleTimes, directTimes, inProcessTimes;
  std::printf("%-24s %10s %10s %10s %8s %8s %14s\n", "document", "link ms", "console ms", "curl ms", "link/c", "cons/c",
              "in-process ms");
  int status = 0;
  for (const Document& document : documents) {
    std::vector<double> worker, console, direct, inProcess;
    for (int round = 0; round < rounds && status == 0; ++round) {
      bool ok = false, consoleOk = false, directOk = false, inProcessOk = false;
      worker.push_back(TimeMs([&] { return Worker(conf, document); }, &ok));
      console.push_back(TimeMs([&] { return Console(conf, document); }, &consoleOk));
      direct.push_back(TimeMs([&] { return CurlProgram(curl, port, document); }, &directOk));
      inProcess.push_back(
          TimeMs([&] { return Direct(port, "/text+meta", &document.bytes, document.name); }, &inProcessOk));
      if (!ok || !consoleOk || !directOk || !inProcessOk) {
        const char* what = !ok ? "the worker road" : !consoleOk ? "console mode" : "a direct request";
        std::fprintf(stderr, "%s failed for %s\n", what, document.name.c_str());
        status = 1;
      }
    }
    if (status != 0) break;
    const double w = Median(worker), c = Median(console), d = Median(direct), p = Median(inProcess);
    workerTimes.push_back(w);
    consoleTimes.push_back(c);
    directTimes.push_back(d);
    inProcessTimes.push_back(p);
    std::printf("%-24s %10.2f %10.2f %10.2f %8.2f %8.2f %14.2f\n", document.name.c_str(), w, c, d, d > 0 ? w / d : 0.0,
                d > 0 ? c / d : 0.0, p);
  }
  if (status == 0) {
    const double w = Median(workerTimes), c = Median(consoleTimes), d = Median(directTimes), p = Median(inProcessTimes);
    std::printf(
        "median per document: link %.2f ms, console %.2f ms, curl %.2f ms; ratio link/curl %.2f, "
        "console/curl %.2f; in-process request %.2f ms (%d documents, %d rounds)\n",
        w, c, d, d > 0 ? w / d : 0.0, d > 0 ? c / d : 0.0, p, static_cast<int>(documents.size()), rounds);
    const double ratio = d > 0 ? w / d : 0.0;
    std::printf("link road vs direct curl upload: %.2fx; goal: at most 1.25x %s\n", ratio,
                ratio > 0 && ratio <= 1.25 ? "(met)" : "(NOT met)");
  }
  bench::PrintMachine("at the end");
  for (const Document& document : documents) std::remove(document.path.c_str());
  rmdir(workDir.c_str());
  curl_global_cleanup();
  return status;
}
