// comfilter_bench [-rounds N] [-paragraphs N] [-conf nopa.conf] [document.docx...]
// Extracts the text and properties of each DOCX through the worker road
// (textrunner started per document over the worker link, as the database
// extension does) twice: with the adapter "ifilter" (comfilter and the
// office document filter, in process) and with "tikaserver" (restfilter and
// the warm Tika-protocol server). Prints the median time of each and their
// ratio, and the time both roads share. Without documents it has LibreOffice make a DOCX of the given
// number of paragraphs (default 400). Run it where nothing else serves the
// server's port (for instance in "unshare -n" with lo up).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "baselib/process.h"
#include "bench_common.h"
#include "linkpeer/link_peer.h"

namespace {

using bench::BaseName;
using bench::Clock;
using bench::Median;
using bench::ReadFile;

// A flat text document of paragraphs, converted to DOCX by LibreOffice in a
// private profile; "" on failure.
std::string MakeDocx(const std::string& dir, int paragraphs) {
  std::ofstream source(dir + "/sample.fodt", std::ios::binary);
  source << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
            " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
            " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
            " office:version=\"1.3\" office:mimetype=\"application/vnd.oasis.opendocument.text\">"
            "<office:meta><dc:title>Benchmark sample</dc:title></office:meta><office:body><office:text>\n";
  for (int i = 0; i < paragraphs; ++i)
    source << "<text:p>Paragraph " << i
           << ": the quick brown fox jumps over the lazy dog, and the harbour master counts the ships.</text:p>\n";
  source << "</office:text></office:body></office:document>\n";
  source.close();
  const std::string profile = "-env:UserInstallation=file://" + dir + "/profile";
  const std::string home = dir + "/home";
  setenv("HOME", home.c_str(), 1);
  const std::string sourcePath = dir + "/sample.fodt";
  const char* argv[] = {"/usr/bin/soffice", profile.c_str(), "--headless",       "--norestore", "--convert-to", "docx",
                        "--outdir",         dir.c_str(),     sourcePath.c_str(), nullptr};
  uint32_t pid = 0;
  if (KvoExecArgv(argv, 1, -1, -1, -1, &pid) != 0) return "";
  const std::string docx = dir + "/sample.docx";
  return access(docx.c_str(), R_OK) == 0 ? docx : "";
}

struct Outcome {
  bool ok = false;
  size_t textBytes = 0;
  size_t properties = 0;
};

Outcome Extract(const std::string& conf, const std::string& adapter, const std::string& name,
                const std::string& bytes) {
  linkpeer::PeerRequest request;
  request.argv = {BENCH_TEXTRUNNER, "-ioversion", "1", "-conf", conf, "-adapter", adapter, "-name", name, "-unicode"};
  request.document = bytes;
  request.ioTimeoutSeconds = 120;
  linkpeer::PeerResult result = linkpeer::RunWorker(request);
  Outcome outcome;
  outcome.ok = result.exitCode == 0 && result.handshake;
  outcome.textBytes = result.Text().size();
  outcome.properties = result.Properties().size();
  if (!outcome.ok)
    std::fprintf(stderr, "%s failed for %s (exit %d)%s%s\n", adapter.c_str(), name.c_str(), result.exitCode,
                 result.Errors().empty() ? "" : ": ", result.Errors().empty() ? "" : result.Errors()[0].c_str());
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::OwnTextServer server(std::filesystem::path(BENCH_TEXTRUNNER).parent_path().string());
  int rounds = 10;
  int paragraphs = 400;
  std::string conf = std::string(BENCH_CONF_DIR) + "/nopa.conf";
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (arg == "-paragraphs" && i + 1 < argc) paragraphs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "-conf" && i + 1 < argc) conf = argv[++i];
    else paths.push_back(arg);
  }
  std::string workDir;
  if (paths.empty()) {
    workDir = bench::ScratchDir("comfilter-bench");
    if (workDir.empty()) {
      std::perror("mkdtemp");
      return 1;
    }
    std::printf("making a DOCX of %d paragraphs with LibreOffice...\n", paragraphs);
    std::string docx = MakeDocx(workDir, paragraphs);
    if (docx.empty()) {
      std::fprintf(stderr, "LibreOffice did not make the sample DOCX in %s\n", workDir.c_str());
      return 1;
    }
    paths.push_back(docx);
  }

  bench::PrintMachine("at the start");
  // Warm-up: the first Tika run starts the monitor and the server on demand.
  std::printf("warming up...\n");
  for (const std::string& path : paths) {
    const std::string bytes = ReadFile(path);
    bool up = false;
    for (int attempt = 0; attempt < 3 && !up; ++attempt) up = Extract(conf, "tikaserver", BaseName(path), bytes).ok;
    if (!up || !Extract(conf, "ifilter", BaseName(path), bytes).ok) return 1;
  }

  std::printf("%-24s %10s %12s %12s %8s %14s\n", "document", "bytes", "ifilter ms", "tika ms", "ratio",
              "text bytes i/t");
  std::vector<double> ratios;
  for (const std::string& path : paths) {
    const std::string bytes = ReadFile(path), name = BaseName(path);
    std::vector<double> ifilter, tika;
    Outcome lastI, lastT;
    // All rounds of one road, then all of the other: the server's work after
    // an answer (compilation, collection) does not fall into the other's time.
    for (int round = 0; round < rounds; ++round) {
      auto start = Clock::now();
      lastI = Extract(conf, "ifilter", name, bytes);
      ifilter.push_back(bench::MillisecondsSince(start));
      if (!lastI.ok) return 1;
    }
    for (int round = 0; round < rounds; ++round) {
      auto start = Clock::now();
      lastT = Extract(conf, "tikaserver", name, bytes);
      tika.push_back(bench::MillisecondsSince(start));
      if (!lastT.ok) return 1;
    }
    const double i = Median(ifilter), t = Median(tika);
    ratios.push_back(i > 0 ? t / i : 0);
    std::printf("%-24s %10zu %12.2f %12.2f %7.1fx %7zu/%zu\n", name.c_str(), bytes.size(), i, t, ratios.back(),
                lastI.textBytes, lastT.textBytes);
  }
  // What both roads share: textrunner's start, the link and the file filter
  // API, measured with a one-line text through the in-process filter.
  std::vector<double> floor;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    if (!Extract(conf, "ifilter", "floor.txt", "x\n").ok) return 1;
    floor.push_back(bench::MillisecondsSince(start));
  }
  std::printf("shared worker road (a one-line text through ifilter): %.2f ms\n", Median(floor));
  const double ratio = Median(ratios);
  std::printf("median ratio (Tika-protocol server time / ifilter time): %.1fx over %d rounds; goal: at least 5x %s\n",
              ratio, rounds, ratio >= 5 ? "(met)" : "(NOT met)");
  bench::PrintMachine("at the end");
  if (!workDir.empty()) std::filesystem::remove_all(workDir);
  return 0;
}
