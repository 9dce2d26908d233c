/*
 * Tests the memory wrappers: zero-filled allocation and resize, and a free that accepts null,
 * unreadable pages, C heap blocks and blocks from other threads. It also covers readability
 * probes, a copy that skips unreadable sources, string duplication and the version string.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "baselib/memory.h"

TEST(Memory, AllocIsZeroFilledAndFreedByAnyone) {
  auto* p = static_cast<unsigned char*>(KvoMemAlloc(64));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
  p = static_cast<unsigned char*>(KvoMemRealloc(p, 128));
  ASSERT_NE(p, nullptr);
  // KvoMemFree reports success with a nonzero result.
  EXPECT_NE(KvoMemFree(p), 0);
}

TEST(Memory, FreeAndCopyIgnoreUnreadablePointers) {
  // A PROT_NONE page is mapped but unreadable, so the probes and guarded calls can be tried
  // without touching an invalid address.
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  EXPECT_NE(KvoMemFree(nullptr), 0);
  EXPECT_NE(KvoMemFree(page), 0);  // must not fault
  EXPECT_EQ(KvoMemReadable(page, 1), 0);
  EXPECT_EQ(KvoMemWriteable(page, 1), 0);
  char dst[4] = "abc";
  // A copy from an unreadable source still returns dst, but leaves its bytes unchanged.
  EXPECT_EQ(KvoMemCopy(dst, page, 3), dst);
  EXPECT_STREQ(dst, "abc");
  const char ro[] = "xyz";
  EXPECT_EQ(KvoMemReadable(ro, sizeof ro), 1);
  char src[4] = "def";
  KvoMemCopy(dst, src, 3);
  EXPECT_STREQ(dst, "def");
  munmap(page, 4096);
}

// Blocks move between threads as documents do: each thread frees what its
// neighbour allocated, resized or copied, and also frees blocks from the
// C heap, which the library did not hand out.
TEST(Memory, BlocksFreedOnOtherThreads) {
  constexpr int kThreads = 8;
  constexpr int kBlocks = 4000;
  std::vector<std::vector<void*>> made(kThreads);
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t)
    pool.emplace_back([&made, t] {
      for (int i = 0; i < kBlocks; ++i) {
        void* p = nullptr;
        switch (i % 4) {
          case 0:
            p = KvoMemAlloc(static_cast<size_t>(i % 97));
            break;
          case 1:
            // A small block is grown past 4096 bytes, so resized blocks are freed too.
            p = KvoMemRealloc(KvoMemAlloc(8), 4096 + static_cast<size_t>(i));
            break;
          case 2:
            p = KvoStrDup("copy");
            break;
          default:
            p = malloc(24);
            break;
        }
        made[static_cast<size_t>(t)].push_back(p);
      }
    });
  for (auto& th : pool) th.join();
  pool.clear();
  for (int t = 0; t < kThreads; ++t)
    pool.emplace_back([&made, t] {
      // Thread t frees the blocks of thread (t + 1) % 8, e.g. thread 7 frees those of thread 0, so
      // no thread frees its own.
      for (void* p : made[static_cast<size_t>((t + 1) % kThreads)]) EXPECT_NE(KvoMemFree(p), 0);
    });
  for (auto& th : pool) th.join();
}

TEST(Memory, StrDupAndVersion) {
  EXPECT_EQ(KvoStrDup(nullptr), nullptr);
  char* copy = KvoStrDup("text");
  EXPECT_STREQ(copy, "text");
  KvoMemFree(copy);

  char version[16] = "zzz";
  KvoGetCrtVersion(version, sizeof version);
  // The version text is fixed.
  EXPECT_STREQ(version, "8.4-0:0");
  char small[4] = "zzz";
  KvoGetCrtVersion(small, sizeof small);
  // Four bytes cannot hold "8.4-0:0" and its NUL, so the result is an empty string rather than a
  // cut one.
  EXPECT_STREQ(small, "");
  KvoGetCrtVersion(small, 0);  // leaves an untouched buffer alone
  // A null buffer with a nonzero size has to be accepted without a crash.
  KvoGetCrtVersion(nullptr, 8);
}
