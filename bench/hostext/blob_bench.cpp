// blob_bench [-mib N] [-rounds R]
// A document of N MiB (default 64) reaches a worker through norbhost and
// libhostext.so, run as a process the way a user runs it:
//   - from the record's blob field (-blob: the blob cursor read block by block),
//   - from a file holding the same bytes (-file: the peer),
// with a stand-in worker that reads its input whole and ends. Prints the
// median time and rate of each and the ratio of the rates (goal >= 0.5).
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_common.h"
#include "host_tree.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::Median;

}  // namespace

int main(int argc, char** argv) {
  size_t mib = 64;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "-mib") == 0) mib = static_cast<size_t>(atol(argv[i + 1]));
    else if (strcmp(argv[i], "-rounds") == 0) rounds = std::max(1, atoi(argv[i + 1]));
  }
  hosttest::HostTree tree(FAKE_WORKER);
  tree.createStore("DOCS");
  // As a user runs it: no debug log of every block.
  tree.write("conf/hostext.conf", "AseLogLevel=2\nAseLogDirectory=../log\n");
  std::string bytes(mib << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 4093) % 251);
  std::string file = tree.write("document.bin", bytes);
  std::map<std::string, std::string> env = {{"FAKE_WORKER_MODE", "packets"},
                                            {"FAKE_WORKER_PACKETS", tree.write("packets.bin", "")},
                                            {"FAKE_WORKER_DIR", tree.root()}};
  hosttest::HostRun created = tree.run({"-create", file, "-call", "none", "-quiet", "DOCS", "r1"}, env, 600000);
  if (created.exitCode != 0) {
    std::fprintf(stderr, "cannot create the record: %s\n", created.err.c_str());
    return 1;
  }
  auto once = [&](const std::vector<std::string>& form) {
    std::vector<std::string> args = form;
    args.insert(args.end(), {"-noblob", "-nosave", "-quiet", "-arg", "TEXTFIELD=BODY", "DOCS", "r1"});
    auto begin = Clock::now();
    hosttest::HostRun r = tree.run(args, env, 600000);
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    if (r.exitCode != 0 || r.first().result() != 1 ||
        hosttest::ReadFile(tree.path("input.bin")).size() != bytes.size()) {
      std::fprintf(stderr, "%s: the worker did not get the document (%s)\n", form[0].c_str(),
                   r.first().message().c_str());
      exit(1);
    }
    return seconds;
  };
  std::vector<double> blob, plain;
  for (int r = 0; r < rounds; ++r) {
    plain.push_back(once({"-file", file}));
    blob.push_back(once({"-blob"}));
  }
  double b = Median(blob), f = Median(plain);
  double mb = static_cast<double>(bytes.size()) / 1e6;
  std::printf("document %zu MiB through norbhost to the worker\n", mib);
  std::printf("from the blob field: %.3f s  %.1f MB/s\n", b, mb / b);
  std::printf("from a file:         %.3f s  %.1f MB/s\n", f, mb / f);
  std::printf("ratio of rates:      %.2f (goal >= 0.5)\n", f / b);
  return 0;
}
