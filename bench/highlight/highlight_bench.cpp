// highlight_bench [-mib N] [-hits H] [-rounds R]
// Highlights an N MiB page (default 4) holding H hits (default 50000) and
// the same page with hit words that never occur; prints the median time of
// each and their ratio. The goal is a ratio of at most 3.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_common.h"
#include "hithighlight/html_highlight.h"

namespace {

using Clock = std::chrono::steady_clock;

// Paragraphs of filler words; every so many bytes one word is "needle".
std::string Page(size_t bytes, size_t hits) {
  const char* filler[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"};
  size_t every = hits > 0 ? bytes / hits : 0;
  std::string page = "<html><head><title>bench</title></head><body>\n<p>";
  size_t start = page.size(), placed = 0, n = 0;
  while (page.size() - start < bytes) {
    if (every > 0 && placed < hits && page.size() - start >= (placed + 1) * every) {
      page += "needle ";
      ++placed;
    } else {
      page += filler[n++ % 8];
      page += ' ';
    }
    if (n % 200 == 199) page += "</p>\n<p>";
  }
  page += "</p>\n</body></html>\n";
  return page;
}

double Once(const std::string& path, const std::string& page, const char* word) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << page;
  const char* words[] = {word, "Other", "More"};
  auto begin = Clock::now();
  int rc = hithighlight::htmlHighlight(nullptr, path.c_str(), path.c_str(), words, 3);
  double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  if (rc != 0) {
    std::fprintf(stderr, "highlighting failed\n");
    exit(1);
  }
  return seconds;
}

using bench::Median;

}  // namespace

int main(int argc, char** argv) {
  size_t mib = 4, hits = 50000;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "-mib") == 0) mib = static_cast<size_t>(atol(argv[i + 1]));
    else if (strcmp(argv[i], "-hits") == 0) hits = static_cast<size_t>(atol(argv[i + 1]));
    else if (strcmp(argv[i], "-rounds") == 0) rounds = std::max(1, atoi(argv[i + 1]));
  }
  char dir[] = "/tmp/highlight_benchXXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  std::string path = std::string(dir) + "/page.html";
  std::string page = Page(mib << 20, hits);
  std::vector<double> with, without;
  for (int r = 0; r < rounds; ++r) {
    without.push_back(Once(path, page, "absent"));
    with.push_back(Once(path, page, "NEEDLE"));
  }
  std::ifstream in(path, std::ios::binary);
  std::string out((std::istreambuf_iterator<char>(in)), {});
  size_t spans = 0;
  for (size_t at = out.find("<span"); at != std::string::npos; at = out.find("<span", at + 1)) ++spans;
  unlink(path.c_str());
  rmdir(dir);
  double a = Median(with), b = Median(without);
  std::printf("page %zu MiB, %zu hits marked\n", mib, spans);
  std::printf("with hits:    %.3f s\n", a);
  std::printf("without hits: %.3f s\n", b);
  std::printf("ratio:        %.2f (goal <= 3)\n", a / b);
  return 0;
}
