// htmlrunner_bench [-rounds N] [-calls M] [document]
// The build tree is the installation. Per call, the median time of turning
// one office document (default: the sample letter as DOCX) into an HTML
// archive (no text field, so no hit words on either side)
//   - through norbhost -> libhostext.so -> htmlrunner -> LibreOffice, the
//     archive handed back in the record (norbhost calls M times in one
//     process; its own start is not counted),
//   - through htmlrunner alone over the worker link (the link peer plays the
//     caller and sends the same empty hit list), the archive then removed,
// and their ratio.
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
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  uint32_t pid = 0;
  uint32_t rc = KvoExecArgv(argv.data(), 0, null, out, null, &pid);
  close(out);
  close(null);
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

// htmlrunner alone: one conversion into an archive, which is then removed.
bool Worker(const std::string& name, const std::string& bytes) {
  linkpeer::PeerRequest request;
  request.argv = {kBin + "/htmlrunner", "-ioversion", "1", "-conf", kConf, "-name", name, "-archive", "-unicode"};
  request.document = bytes;
  request.sendHitList = true;
  linkpeer::PeerResult result = linkpeer::RunWorker(request);
  bool archived = false;
  for (const linkpeer::Packet& packet : result.packets) {
    if (packet.type == 4 && packet.name == "ARCHIVE") archived = unlink(packet.value.c_str()) == 0;
  }
  return result.exitCode == 0 && result.handshake && result.Errors().empty() && archived;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  int calls = 3;
  std::string document;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (arg == "-calls" && i + 1 < argc) calls = std::max(1, std::atoi(argv[++i]));
    else document = arg;
  }
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/htmlrunner-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = pattern;
  if (document.empty()) {
    Run({"soffice", "-env:UserInstallation=file://" + dir + "/profile", "--headless", "--nologo", "--nolockcheck",
         "--convert-to", "docx", "--outdir", dir, std::string(BENCH_SAMPLES_DIR) + "/letter.fodt"},
        dir + "/soffice.out");
    document = dir + "/letter.docx";
  }
  const std::string name = document.substr(document.rfind('/') + 1);
  const std::string bytes = ReadFile(document);
  if (bytes.empty()) {
    std::fprintf(stderr, "no document %s\n", document.c_str());
    return 1;
  }
  setenv("NORBRTL_DATA_AREA", (dir + "/area").c_str(), 1);
  std::ofstream(dir + "/bench.design") << "[Design]\nRecordNameField=NAME\n[Field NAME]\nNumber=1\nType=2\nFlags=0x20\n"
                                          "[Field BODY]\nNumber=2\nType=1\nFlags=0x20\n[Field DOC]\nNumber=3\nType=14\n";
  Run({"/bin/mkdir", "-p", dir + "/area"}, dir + "/mkdir.out");
  Run({kBin + "/norbadmin", "create", "BENCH", dir + "/bench.design"}, dir + "/create.out");
  if (Run({kBin + "/norbhost", "-create", document, "-call", "none", "BENCH", "t"}, dir + "/records.out").empty()) {
    std::fprintf(stderr, "cannot create the record in %s\n", dir.c_str());
    return 1;
  }

  const std::vector<std::string> convert = {"-call", "qel_convert_to_html", "-memory", document,
                                            "-arg", "FILENAME=" + name, "-arg", "FORMAT=1", "-arg", "EXPORT=1",
                                            "-nosave", "-quiet"};
  auto host = [&](int repeat) {
    std::vector<std::string> args = {kBin + "/norbhost", "-repeat", std::to_string(repeat)};
    args.insert(args.end(), convert.begin(), convert.end());
    args.insert(args.end(), {"BENCH", "t"});
    std::string json = Run(args, dir + "/host.out");
    size_t ok = Count(json, "\"vyk_result\":1,");
    if (json.empty() || ok != static_cast<size_t>(repeat) || Count(json, "\"vyk_options\":36,") != ok) {
      std::fprintf(stderr, "norbhost failed (%zu of %d calls succeeded); see %s/host.out\n", ok, repeat, dir.c_str());
      return -1.0;
    }
    return Number(json, "seconds") * 1000.0 / repeat;
  };

  std::printf("warming up...\n");
  if (!Worker(name, bytes) || host(1) < 0) {
    std::fprintf(stderr, "htmlrunner cannot convert %s\n", name.c_str());
    return 1;
  }
  std::vector<double> alone;
  std::vector<double> through;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
      if (!Worker(name, bytes)) {
        std::fprintf(stderr, "htmlrunner failed\n");
        return 1;
      }
    }
    alone.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() / calls);
    double ms = host(calls);
    if (ms < 0) return 1;
    through.push_back(ms);
  }
  const double a = Median(alone);
  const double b = Median(through);
  std::printf("document: %s (%zu bytes), %d rounds of %d calls\n", name.c_str(), bytes.size(), rounds, calls);
  std::printf("htmlrunner alone over the worker link:           %8.2f ms per call\n", a);
  std::printf("norbhost -> hostext -> htmlrunner (archive back): %8.2f ms per call\n", b);
  std::printf("ratio hostext / htmlrunner alone: %.3f (goal: at most 1.10)\n", b / a);
  Run({"/bin/rm", "-rf", dir}, "/dev/null");
  return 0;
}
