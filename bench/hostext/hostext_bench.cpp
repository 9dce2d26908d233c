// hostext_bench [-rounds N] [-calls M] [document]
// The build tree is the installation. Per call, the median time of the text
// of a small document
//   - through norbhost -> libhostext.so -> textrunner -> restfilter -> server
//     (norbhost calls M times in one process; its own start is not counted),
//   - through textrunner alone over the worker link (the link peer plays the
//     caller), on the same warm server,
// and their ratio; then calls per second of norbhost with 1, 4 and 8 threads.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "baselib/process.h"
#include "linkpeer/link_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kBin = BENCH_BIN_DIR;
const std::string kConf = std::string(BENCH_CONF_DIR) + "/nopa.conf";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs a program to its end; its standard output, or "" when it failed.
std::string Run(const std::vector<std::string>& args, const std::string& outPath) {
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  uint32_t pid = 0;
  uint32_t rc = KvoExecArgv(argv.data(), 0, -1, out, -1, &pid);
  close(out);
  uint32_t code = 1;
  if (rc != 0 || KvoWaitProcess(pid, 600000, &code) != 1 || code != 0) return "";
  return ReadFile(outPath);
}

double Number(const std::string& json, const std::string& name) {
  size_t at = json.rfind("\"" + name + "\":");
  return at == std::string::npos ? -1 : std::atof(json.c_str() + at + name.size() + 3);
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool Worker(const std::string& name, const std::string& bytes) {
  linkpeer::PeerRequest request;
  request.argv = {kBin + "/textrunner", "-ioversion", "1", "-conf", kConf, "-name", name, "-unicode"};
  request.document = bytes;
  linkpeer::PeerResult result = linkpeer::RunWorker(request);
  return result.exitCode == 0 && result.handshake && result.Errors().empty();
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  int calls = 20;
  std::string document;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (arg == "-calls" && i + 1 < argc) calls = std::max(1, std::atoi(argv[++i]));
    else document = arg;
  }
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/hostext-bench-XXXXXX";
  std::vector<char> dirName(pattern.begin(), pattern.end());
  dirName.push_back('\0');
  if (mkdtemp(dirName.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = dirName.data();
  if (document.empty()) {
    std::string words;
    for (int i = 0; i < 40; ++i) words += "The quick brown fox jumps over the lazy dog. ";
    document = dir + "/sample.html";
    std::ofstream(document) << "<html><head><title>Sample</title></head><body><p>" << words << "</p></body></html>\n";
  }
  const std::string name = document.substr(document.rfind('/') + 1);
  const std::string bytes = ReadFile(document);
  setenv("NORBRTL_DATA_AREA", (dir + "/area").c_str(), 1);
  std::ofstream(dir + "/bench.design") << "[Design]\nRecordNameField=NAME\n[Field NAME]\nNumber=1\nType=2\nFlags=0x20\n"
                                          "[Field BODY]\nNumber=2\nType=1\nFlags=0x20\n[Field DOC]\nNumber=3\nType=14\n"
                                          "[Field PNAME]\nNumber=4\nType=2\n[Field PVALUE]\nNumber=5\nType=2\n";
  Run({"/bin/mkdir", "-p", dir + "/area"}, dir + "/mkdir.out");
  Run({kBin + "/norbadmin", "create", "BENCH", dir + "/bench.design"}, dir + "/create.out");
  if (Run({kBin + "/norbhost", "-create", document, "-call", "none", "-threads", "8", "BENCH", "t"}, dir + "/records.out").empty()) {
    std::fprintf(stderr, "cannot create the records in %s\n", dir.c_str());
    return 1;
  }

  std::printf("warming up...\n");
  bool up = false;
  for (int attempt = 0; attempt < 30 && !up; ++attempt) up = Worker(name, bytes);
  if (!up) {
    std::fprintf(stderr, "textrunner cannot extract %s (is the server built?)\n", name.c_str());
    return 1;
  }
  const std::vector<std::string> extract = {"-memory", document, "-arg", "FILENAME=" + name, "-arg", "TEXTFIELD=BODY",
                                            "-arg", "REEXTRACT=1", "-arg", "PROPNAMEFIELD=PNAME", "-arg",
                                            "PROPVALUEFIELD=PVALUE", "-nosave", "-quiet"};
  auto host = [&](int threads, int repeat, double* perSecond) {
    std::vector<std::string> args = {kBin + "/norbhost", "-threads", std::to_string(threads), "-repeat", std::to_string(repeat)};
    args.insert(args.end(), extract.begin(), extract.end());
    args.insert(args.end(), {"BENCH", "t"});
    std::string json = Run(args, dir + "/host.out");
    size_t ok = Count(json, "\"vyk_result\":1,");
    if (json.empty() || ok != static_cast<size_t>(threads * repeat)) {
      std::fprintf(stderr, "norbhost failed (%zu of %d calls succeeded); see %s/host.out\n", ok, threads * repeat, dir.c_str());
      return -1.0;
    }
    if (perSecond != nullptr) *perSecond = Number(json, "calls_per_second");
    return Number(json, "seconds") * 1000.0 / repeat;
  };
  if (host(1, 2, nullptr) < 0) return 1;

  std::vector<double> alone;
  std::vector<double> through;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
      if (!Worker(name, bytes)) {
        std::fprintf(stderr, "textrunner failed\n");
        return 1;
      }
    }
    alone.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() / calls);
    double ms = host(1, calls, nullptr);
    if (ms < 0) return 1;
    through.push_back(ms);
  }
  const double a = Median(alone);
  const double b = Median(through);
  std::printf("document: %s (%zu bytes), %d rounds of %d calls\n", name.c_str(), bytes.size(), rounds, calls);
  std::printf("textrunner alone over the worker link:          %8.2f ms per call\n", a);
  std::printf("norbhost -> hostext -> textrunner (same server): %8.2f ms per call\n", b);
  std::printf("ratio hostext / textrunner alone: %.3f (goal: at most 1.10)\n", b / a);
  for (int threads : {1, 4, 8}) {
    std::vector<double> rates;
    for (int r = 0; r < 3; ++r) {
      double perSecond = 0;
      if (host(threads, calls, &perSecond) < 0) return 1;
      rates.push_back(perSecond);
    }
    std::printf("norbhost -threads %d: %8.1f calls per second\n", threads, Median(rates));
  }
  Run({"/bin/rm", "-rf", dir}, "/dev/null");
  return 0;
}
