// textfilter_bench [-mb N]
// The plain-text filter on a generated text of N MB (default 200) in UTF-8:
// the time to its first chunk's text, the time to read all of it, and how
// far the process's peak resident memory grew while it did.
#include <dlfcn.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_common.h"
#include "ifilter/filter.h"
#include "ifilter/runtime.h"
#include "ifilter/shipped_filters.h"
#include "ifilter/utf16.h"

namespace {

long PeakKb() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  long megabytes = 200;
  for (int i = 1; i + 1 < argc; i += 2)
    if (strcmp(argv[i], "-mb") == 0) megabytes = atol(argv[i + 1]);
  const std::string dir = bench::ScratchDir("textfilter-bench");
  if (dir.empty()) return 1;
  const std::string path = dir + "/big.txt";
  {
    // The stream closes at the end of this block, so the file is complete on disk before the
    // filter loads it.
    std::ofstream out(path, std::ios::binary);
    // Each of the N copies is 1 MiB of prose plus one short line with non-ASCII UTF-8 bytes, so
    // -mb 200 writes slightly more than 200 MiB.
    const std::string lines = bench::Prose(1 << 20) + "caf\xC3\xA9 \xE2\x82\xAC\n";
    for (long i = 0; i < megabytes; ++i) out << lines;
  }
  void* library = dlopen(BENCH_TEXT_FILTER, RTLD_NOW);
  auto create =
      library != nullptr ? reinterpret_cast<CreateFilterObjectFn>(dlsym(library, "CreateFilterObject")) : nullptr;
  if (create == nullptr) {
    fprintf(stderr, "cannot load %s\n", BENCH_TEXT_FILTER);
    std::filesystem::remove_all(dir);
    return 1;
  }
  // The clock and the memory baseline start before the filter object is made, so its creation and
  // Load count toward every figure printed.
  const long before = PeakKb();
  const bench::Clock::time_point start = bench::Clock::now();
  ifilter::Unknown* object = nullptr;
  create(&ifilter::kPlainTextFilter.classId, &object);
  auto* file = static_cast<ifilter::PersistFile*>(object);
  ifilter::Filter* filter = nullptr;
  double firstMs = -1;
  size_t units = 0;
  // The && chain stops at the first step that fails; filter then stays null and is never released.
  if (ifilter::Succeeded(file->Load(ifilter::PathToUtf16(path).c_str(), 0)) &&
      ifilter::Succeeded(file->QueryInterface(ifilter::IID_IFilter, reinterpret_cast<void**>(&filter))) &&
      ifilter::Succeeded(filter->Init(0, 0, nullptr, nullptr))) {
    ifilter::StatChunk chunk{};
    char16_t buffer[1024];
    // Chunks are taken until GetChunk fails, and within each chunk text is read until GetText
    // fails.
    while (ifilter::Succeeded(filter->GetChunk(&chunk))) {
      for (;;) {
        // count goes in as the buffer's capacity in units and comes back as the number of units
        // written.
        uint32_t count = 1024;
        if (!ifilter::Succeeded(filter->GetText(&count, buffer))) break;
        // firstMs stays -1, and is printed as -1, when no chunk yields any text.
        if (firstMs < 0 && count > 0) firstMs = bench::MillisecondsSince(start);
        units += count;
      }
    }
    filter->Release();
  }
  // Taken before the object is released, so its teardown is not timed.
  const double totalMs = bench::MillisecondsSince(start);
  file->Release();
  printf("%ld MB of text: first text after %.0f ms, all %zu units after %.0f ms, peak memory grew by %ld MB\n",
         megabytes, firstMs, units, totalMs, (PeakKb() - before) / 1024);
  std::filesystem::remove_all(dir);
  return 0;
}
