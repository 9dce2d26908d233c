/*
 * Checks that KvoGetComputerName cuts the name to the caller's buffer and rejects bad arguments.
 * Also checks that KvoAddAccessRights leaves the process's dumpable flag as it found it.
 */
#include "baselib/sysinfo.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

TEST(ComputerName, FullNameIsCutToTheBuffer) {
  char full[256];
  uint32_t size = sizeof full;
  int length = KvoGetComputerName(full, &size);
  ASSERT_GT(length, 0);
  EXPECT_EQ(size, static_cast<uint32_t>(length));
  EXPECT_EQ(std::strlen(full), size);

  char small[4];
  std::memset(small, 'X', sizeof small);
  size = sizeof small;
  int cut = KvoGetComputerName(small, &size);
  // A 4-byte buffer holds at most 3 name bytes plus the NUL, and size reports how many were kept.
  EXPECT_EQ(cut, std::min(length, 3));
  EXPECT_EQ(size, static_cast<uint32_t>(cut));
  EXPECT_EQ(std::string(small), std::string(full).substr(0, static_cast<size_t>(cut)));

  size = 0;
  EXPECT_EQ(KvoGetComputerName(small, &size), 0);
  EXPECT_EQ(KvoGetComputerName(full, nullptr), 0);
  size = 10;
  // A null buffer also resets size to 0.
  EXPECT_EQ(KvoGetComputerName(nullptr, &size), 0);
  EXPECT_EQ(size, 0u);
}

TEST(AccessRights, SucceedsAndLeavesTheProcessAsItWas) {
  int dumpable = prctl(PR_GET_DUMPABLE);
  EXPECT_EQ(KvoAddAccessRights(), 0);
  EXPECT_EQ(prctl(PR_GET_DUMPABLE), dumpable);
}

}  // namespace
