// KvoMemAlloc + KvoMemFree against calloc + free, side by side in one run:
// a batch of small blocks allocated and then freed, on 1 and on 8 threads,
// and KvoMemFree of a pointer it did not hand out (the probed path).
// Prints nanoseconds per allocation and free, and the ratio.
//   memory_bench [--blocks N] [--rounds N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "baselib/memory.h"

using Clock = std::chrono::steady_clock;

namespace {

template <typename Alloc, typename Free>
double nsPerPair(int threads, size_t blocks, Alloc alloc, Free release) {
  auto work = [&] {
    std::vector<void*> held(blocks);
    for (size_t i = 0; i < blocks; ++i) held[i] = alloc(16 + (i % 7) * 8);
    for (size_t i = 0; i < blocks; ++i) release(held[i]);
  };
  auto start = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  return ns / static_cast<double>(blocks);  // per pair on each thread
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  size_t blocks = 200000;
  int rounds = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--blocks")) blocks = strtoul(argv[i + 1], nullptr, 10);
    else if (!strcmp(argv[i], "--rounds")) rounds = atoi(argv[i + 1]);
  }
  std::printf("%-34s %12s %12s %8s\n", "case (ns per alloc+free)", "Kvo", "calloc", "ratio");
  for (int threads : {1, 8}) {
    std::vector<double> ours, peer;
    for (int r = 0; r < rounds; ++r) {
      ours.push_back(nsPerPair(threads, blocks, KvoMemAlloc, KvoMemFree));
      peer.push_back(nsPerPair(
          threads, blocks, [](size_t n) { return calloc(1, n); }, free));
    }
    double o = median(ours), p = median(peer);
    std::printf("%-34s %12.1f %12.1f %8.2f\n", threads == 1 ? "1 thread" : "8 threads", o, p, o / p);
  }
  // A block from malloc is unknown to the library and is probed first.
  std::vector<double> foreign, peer;
  size_t few = blocks / 20;
  for (int r = 0; r < rounds; ++r) {
    foreign.push_back(nsPerPair(
        1, few, [](size_t n) { return malloc(n); }, KvoMemFree));
    peer.push_back(nsPerPair(
        1, few, [](size_t n) { return malloc(n); }, free));
  }
  double o = median(foreign), p = median(peer);
  std::printf("%-34s %12.1f %12.1f %8.2f\n", "foreign block (malloc+KvoMemFree)", o, p, o / p);
  return 0;
}
