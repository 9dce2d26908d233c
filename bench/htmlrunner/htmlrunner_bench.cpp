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
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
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

const std::string kBin = BENCH_BIN_DIR;
const std::string kConf = std::string(BENCH_CONF_DIR) + "/nopa.conf";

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
  const bench::OwnTextServer server(kBin);
  int rounds = 3;
  int calls = 3;
  std::string document;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (arg == "-calls" && i + 1 < argc) calls = std::max(1, std::atoi(argv[++i]));
    else document = arg;
  }
  const std::string dir = bench::ScratchDir("htmlrunner-bench");
  if (dir.empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  if (document.empty()) {
    RunProgram(
        {"soffice", "-env:UserInstallation=file://" + dir + "/profile", "--headless", "--nologo", "--nolockcheck",
         "--convert-to", "docx", "--outdir", dir, std::string(BENCH_SAMPLES_DIR) + "/letter.fodt"},
        dir + "/soffice.out", true);
    document = dir + "/letter.docx";
  }
  const std::string name = document.substr(document.rfind('/') + 1);
  const std::string bytes = ReadFile(document);
  if (bytes.empty()) {
    std::fprintf(stderr, "no document %s\n", document.c_str());
    return 1;
  }
  if (!bench::MakeHostStore(kBin, dir, document)) return 1;

  const std::vector<std::string> convert = {"-call",   "qel_convert_to_html",
                                            "-memory", document,
                                            "-arg",    "FILENAME=" + name,
                                            "-arg",    "FORMAT=1",
                                            "-arg",    "EXPORT=1",
                                            "-nosave", "-quiet"};
  auto host = [&](int repeat) {
    std::vector<std::string> args = {kBin + "/norbhost", "-repeat", std::to_string(repeat)};
    args.insert(args.end(), convert.begin(), convert.end());
    args.insert(args.end(), {"BENCH", "t"});
    std::string json = RunProgram(args, dir + "/host.out", true);
    size_t ok = Count(json, "\"vyk_result\":1,");
    if (json.empty() || ok != static_cast<size_t>(repeat) || Count(json, "\"vyk_options\":36,") != ok) {
      std::fprintf(stderr, "norbhost failed (%zu of %d calls succeeded); see %s/host.out\n", ok, repeat, dir.c_str());
      return -1.0;
    }
    return JsonNumber(json, "seconds") * 1000.0 / repeat;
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
    alone.push_back(bench::MillisecondsSince(start) / calls);
    double ms = host(calls);
    if (ms < 0) return 1;
    through.push_back(ms);
  }
  const double a = Median(alone);
  const double b = Median(through);
  std::printf("document: %s (%zu bytes), %d rounds of %d calls\n", name.c_str(), bytes.size(), rounds, calls);
  std::printf("htmlrunner alone over the worker link:           %8.2f ms per call\n", a);
  std::printf("norbhost -> hostext -> htmlrunner (archive back): %8.2f ms per call\n", b);
  bench::PrintRatio("per call, hostext (ours) vs htmlrunner alone (peer), goal: ratio at most 1.10", b, a, "ms");
  std::filesystem::remove_all(dir);
  return 0;
}
