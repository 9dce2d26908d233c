// hostext_bench [-rounds N] [-calls M] [document]
// The build tree is the installation. Per call, the median time of the text
// of a small document
//   - through norbhost -> libhostext.so -> textrunner -> restfilter -> server
//     (norbhost calls M times in one process; its own start is not counted),
//   - through textrunner alone over the worker link (the link peer plays the
//     caller), on the same warm server,
// and their ratio; then calls per second of norbhost with 1, 4 and 8 threads.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "host_store.h"
#include "linkpeer/link_peer.h"

namespace {

using bench::Clock;
using bench::Count;
using bench::JsonNumber;
using bench::Median;
using bench::ReadFile;
using bench::RunProgram;

// Path of the build tree's binaries, fixed when the benchmark is compiled; every program below is
// started from here.
const std::string kBin = BENCH_BIN_DIR;
const std::string kConf = std::string(BENCH_CONF_DIR) + "/nopa.conf";

// Runs textrunner once over the worker link with the document's bytes. It counts as a success only
// if the exit code is 0, the handshake took place and no errors came back. It serves both the
// warm-up and the timed "alone" calls.
bool Worker(const std::string& name, const std::string& bytes) {
  linkpeer::PeerRequest request;
  request.argv = {kBin + "/textrunner", "-ioversion", "1", "-conf", kConf, "-name", name, "-unicode"};
  request.document = bytes;
  linkpeer::PeerResult result = linkpeer::RunWorker(request);
  return result.exitCode == 0 && result.handshake && result.Errors().empty();
}

// Starts of /bin/true per second from `threads` threads: what the machine
// itself allows for process starts side by side, the bound under every
// worker start.
double TrivialStartsPerSecond(int threads, int perThread) {
  // Every spawn is counted in the total, so the rate is threads × perThread × 1000 / elapsed ms.
  // For example, 8 threads × 100 starts in 400 ms gives 2000 per second.
  auto start = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([perThread] {
      char program[] = "/bin/true";
      char* argv[] = {program, nullptr};
      for (int i = 0; i < perThread; ++i) {
        pid_t pid = 0;
        if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) == 0) waitpid(pid, nullptr, 0);
      }
    });
  }
  for (std::thread& t : pool) t.join();
  return threads * perThread * 1000.0 / bench::MillisecondsSince(start);
}
}  // namespace

int main(int argc, char** argv) {
  // The server object lives for all of main, so the warm-up, the "alone" calls and the norbhost
  // calls all run against the same server.
  const bench::OwnTextServer server(kBin);
  int rounds = 5;
  int calls = 20;
  std::string document;
  // Any argument that is not a known option becomes the document, and the last one wins. A
  // trailing "-rounds" or "-calls" with no value is also taken as the document.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (arg == "-calls" && i + 1 < argc) calls = std::max(1, std::atoi(argv[++i]));
    else document = arg;
  }
  // An empty result means the scratch directory could not be created.
  const std::string dir = bench::ScratchDir("hostext-bench");
  if (dir.empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  // With no document given, a small HTML page is written into the scratch directory: one sentence
  // repeated 40 times.
  if (document.empty()) {
    std::string words;
    for (int i = 0; i < 40; ++i) words += "The quick brown fox jumps over the lazy dog. ";
    document = dir + "/sample.html";
    std::ofstream(document) << "<html><head><title>Sample</title></head><body><p>" << words << "</p></body></html>\n";
  }
  // If the path has no '/', rfind gives npos, and npos + 1 wraps to 0, so the whole path is the
  // name.
  const std::string name = document.substr(document.rfind('/') + 1);
  const std::string bytes = ReadFile(document);
  // Fields 4 and 5 defined here are the PNAME and PVALUE that the extract arguments name as
  // property fields.
  if (!bench::MakeHostStore(kBin, dir, document, "[Field PNAME]\nNumber=4\nType=2\n[Field PVALUE]\nNumber=5\nType=2\n",
                            {"-threads", "8"})) {
    return 1;
  }

  bench::PrintMachine("at the start");
  std::printf("warming up...\n");
  bool up = false;
  // Up to 30 tries, stopping at the first success, so the server is warm before anything is timed.
  for (int attempt = 0; attempt < 30 && !up; ++attempt) up = Worker(name, bytes);
  if (!up) {
    std::fprintf(stderr, "textrunner cannot extract %s (is the server built?)\n", name.c_str());
    return 1;
  }
  const std::vector<std::string> extract = {
      "-memory", document,      "-arg", "FILENAME=" + name,    "-arg", "TEXTFIELD=BODY",
      "-arg",    "REEXTRACT=1", "-arg", "PROPNAMEFIELD=PNAME", "-arg", "PROPVALUEFIELD=PVALUE",
      "-nosave", "-quiet"};
  // Runs norbhost with `threads` threads, each repeating the call `repeat` times. The lambda
  // returns milliseconds per call, or -1 on failure. The run fails unless exactly threads × repeat
  // results report vyk_result 1. For example, 0.5 s for 20 repeats gives 25 ms.
  auto host = [&](int threads, int repeat, double* perSecond) {
    std::vector<std::string> args = {kBin + "/norbhost", "-threads", std::to_string(threads), "-repeat",
                                     std::to_string(repeat)};
    args.insert(args.end(), extract.begin(), extract.end());
    args.insert(args.end(), {"BENCH", "t"});
    std::string json = RunProgram(args, dir + "/host.out");
    size_t ok = Count(json, "\"vyk_result\":1,");
    if (json.empty() || ok != static_cast<size_t>(threads * repeat)) {
      std::fprintf(stderr, "norbhost failed (%zu of %d calls succeeded); see %s/host.out\n", ok, threads * repeat,
                   dir.c_str());
      return -1.0;
    }
    if (perSecond != nullptr) *perSecond = JsonNumber(json, "calls_per_second");
    return JsonNumber(json, "seconds") * 1000.0 / repeat;
  };
  // One untimed run of 2 calls checks that the whole chain works before any timing.
  if (host(1, 2, nullptr) < 0) return 1;

  std::vector<double> alone;
  std::vector<double> through;
  // Each round times both paths back to back, so drift in the machine's load affects both roughly
  // alike.
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
      if (!Worker(name, bytes)) {
        std::fprintf(stderr, "textrunner failed\n");
        return 1;
      }
    }
    // Elapsed time divided by calls, so this matches the per-call figure host returns.
    alone.push_back(bench::MillisecondsSince(start) / calls);
    double ms = host(1, calls, nullptr);
    if (ms < 0) return 1;
    through.push_back(ms);
  }
  const double a = Median(alone);
  const double b = Median(through);
  std::printf("document: %s (%zu bytes), %d rounds of %d calls\n", name.c_str(), bytes.size(), rounds, calls);
  std::printf("textrunner alone over the worker link:          %8.2f ms per call\n", a);
  std::printf("norbhost -> hostext -> textrunner (same server): %8.2f ms per call\n", b);
  bench::PrintRatio("per call, hostext (ours) vs textrunner alone (peer), goal: ratio at most 1.10", b, a, "ms");
  std::vector<double> perThreads;
  for (int threads : {1, 4, 8}) {
    std::vector<double> rates;
    for (int r = 0; r < 3; ++r) {
      double perSecond = 0;
      if (host(threads, calls, &perSecond) < 0) return 1;
      rates.push_back(perSecond);
    }
    perThreads.push_back(Median(rates));
    std::printf("norbhost -threads %d: %8.1f calls per second\n", threads, perThreads.back());
  }
  // perThreads holds the 1-, 4- and 8-thread rates in that order, so index 2 over index 0 is the
  // 8-vs-1 speedup. A zero 1-thread rate yields 0 instead of a division by zero.
  const double scale = perThreads[0] > 0 ? perThreads[2] / perThreads[0] : 0.0;
  std::printf("8 threads vs 1 thread: %.2fx; goal: at least 4x %s\n", scale, scale >= 4 ? "(met)" : "(NOT met)");
  std::vector<double> trivial;
  for (int threads : {1, 8}) {
    std::vector<double> rates;
    for (int r = 0; r < 3; ++r) rates.push_back(TrivialStartsPerSecond(threads, 100));
    trivial.push_back(Median(rates));
    std::printf("starts of /bin/true, %d thread(s): %8.1f per second\n", threads, trivial.back());
  }
  // Puts norbhost's scaling beside the machine's own scaling of process starts, which bounds what
  // any worker start can reach.
  bench::PrintRatio("8 threads vs 1, norbhost calls (ours) vs starts of /bin/true (peer: the machine's bound)", scale,
                    trivial[0] > 0 ? trivial[1] / trivial[0] : 0.0, "x");
  bench::PrintMachine("at the end");
  // Removes the scratch directory along with the store, sample page and host.out kept for failure
  // reports.
  std::filesystem::remove_all(dir);
  return 0;
}
