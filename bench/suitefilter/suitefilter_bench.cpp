// suitefilter_bench [-rounds N] [document.docx]
// Seconds per DOCX -> HTML conversion through suitefilter against a bare
// "soffice --headless --convert-to html" of the same file with a fresh
// private profile (as the adapter uses), run in turns, medians and their
// ratio; then the highlighting throughput on a 5 MB HTML file. Without a
// document it makes one from samples/letter.fodt.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adaptercommon/contract_exports.h"
#include "bench_common.h"
#include "hithighlight/html_highlight.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// One absolute path serves both the sample-document conversion and each bare conversion.
constexpr const char* kSoffice = "/usr/bin/soffice";

using bench::Median;

// The mkdir result is ignored, so the path comes back even when the directory already exists or
// could not be made. A failure shows up later, when soffice or the adapter writes into it.
std::string MakeDir(const std::string& base, const std::string& name) {
  std::string path = base + "/" + name;
  mkdir(path.c_str(), 0700);
  return path;
}

// Each round gets its own directory bareN holding its own profile, so every bare run starts
// soffice with a fresh private profile; the warm-up passes -1 and so uses "bare-1". The result is
// soffice's exit code.
int BareConversion(const std::string& scratch, const std::string& docx, int round) {
  std::string dir = MakeDir(scratch, "bare" + std::to_string(round));
  return bench::RunProgramCode({kSoffice, "-env:UserInstallation=file://" + dir + "/profile", "--headless",
                                "--convert-to", "html", "--outdir", dir, docx},
                               "/dev/null", true);
}

size_t g_delivered = 0;
// Adds up the length of each block of output the adapter delivers and drops the data itself.
void CountOutput(const char*, const char*, const unsigned char*, int length, void*) {
  g_delivered += length;
}

// Returns -1 when no handle opens, otherwise Convert's code; the handle is closed even when
// Convert fails.
int AdapterConversion(const std::string& docx) {
  ConversionHandle h = ConversionOpenFile(2, docx.c_str());
  if (h == nullptr) return -1;
  int rc = Convert(h, nullptr);
  ConversionClose(h);
  return rc;
}

// About bytes of HTML: paragraphs of words, one in fifty a hit word.
std::string LargeHtml(size_t bytes) {
  std::string html = "<!DOCTYPE html>\n<html><head><title>Large</title></head><body>\n";
  const char* words[] = {"alpha", "report", "figures", "quarter", "sheet&amp;", "reader", "&nbsp;", "Results"};
  size_t n = 0;
  // Whole paragraphs of 40 words are appended until the size reaches bytes, so the result can
  // overshoot by up to one paragraph plus the closing tags.
  while (html.size() < bytes) {
    html += "<p>";
    for (int i = 0; i < 40; ++i, ++n) {
      html += words[(n * 7 + i) % 8];
      html += ' ';
    }
    html += "</p>\n";
  }
  return html + "</body></html>\n";
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::string docx;
  for (int i = 1; i < argc; ++i) {
    // Any argument other than "-rounds" with a value becomes the document, and the last such
    // argument wins.
    if (strcmp(argv[i], "-rounds") == 0 && i + 1 < argc) rounds = atoi(argv[++i]);
    else docx = argv[i];
  }
  char scratchTemplate[] = "/tmp/suitefilter_benchXXXXXX";
  std::string scratch = mkdtemp(scratchTemplate);
  if (docx.empty()) {
    std::string dir = MakeDir(scratch, "sample");
    // soffice names its output after the input's base name, so letter.fodt becomes letter.docx in
    // the sample directory.
    if (bench::RunProgramCode({kSoffice, "-env:UserInstallation=file://" + dir + "/profile", "--headless",
                               "--convert-to", "docx", "--outdir", dir, BENCH_SAMPLES "/letter.fodt"},
                              "/dev/null", true) != 0) {
      fprintf(stderr, "cannot make the sample document with %s\n", kSoffice);
      return 1;
    }
    docx = dir + "/letter.docx";
  }

  if (InitializeAdapter() != 0) {
    fprintf(stderr, "suitefilter cannot be initialized\n");
    return 1;
  }
  // The adapter's working directory lies inside the scratch directory, so the final removal clears
  // it too.
  SetAdapterProperty("WorkDir", MakeDir(scratch, "work").c_str());
  // The callback is set before the first Convert so that the adapter's output reaches CountOutput.
  SetConversionCallback(CountOutput, nullptr);
  // One untimed run each warms the file cache.
  BareConversion(scratch, docx, -1);
  AdapterConversion(docx);

  std::vector<double> bare, adapter;
  // The two conversions alternate within each round, so a change in machine load affects both
  // series alike. A failed run is reported, but its time is still recorded.
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    if (BareConversion(scratch, docx, round) != 0) fprintf(stderr, "bare conversion failed\n");
    bare.push_back(bench::SecondsSince(start));
    start = Clock::now();
    if (AdapterConversion(docx) != 0) fprintf(stderr, "adapter conversion failed\n");
    adapter.push_back(bench::SecondsSince(start));
  }
  double b = Median(bare), a = Median(adapter);
  printf("DOCX -> HTML, %d rounds, median seconds per document\n", rounds);
  printf("  bare soffice (private profile)  %.3f s\n", b);
  printf("  through suitefilter             %.3f s\n", a);
  // Example: a median of 1.2 s through the adapter against 1.0 s bare prints a ratio of 1.200 and
  // an overhead of +20.0%.
  printf("  ratio suitefilter / bare        %.3f (overhead %+.1f%%)\n", a / b, (a / b - 1) * 100);

  std::string html = LargeHtml(5 * 1024 * 1024);
  std::string page = scratch + "/large.html";
  const char* hits[] = {"report", "quarter", "results"};
  std::vector<double> times;
  for (int round = 0; round < 5; ++round) {
    // The same path is both input and output of the highlighter, so the file is rewritten before
    // each round to give every run the same unmarked HTML.
    std::ofstream(page, std::ios::binary | std::ios::trunc) << html;
    auto start = Clock::now();
    if (hithighlight::htmlHighlight(nullptr, page.c_str(), page.c_str(), hits, 3) != 0)
      fprintf(stderr, "highlighting failed\n");
    times.push_back(bench::SecondsSince(start));
  }
  // Sizes are in MiB; for example, 5.0 MB highlighted in a median of 0.25 s prints 20.0 MB/s.
  double mb = static_cast<double>(html.size()) / (1024.0 * 1024.0);
  printf("Highlighting %.1f MB of HTML (3 hit words): median %.3f s, %.1f MB/s\n", mb, Median(times),
         mb / Median(times));
  // Removes every per-round profile, the adapter's work directory, the sample and the large HTML
  // file together.
  bench::RunProgramCode({"/bin/rm", "-rf", scratch}, "/dev/null", true);
  return 0;
}
