/*
 * Starts a child with KvoExecArgv and checks that KvoListOwnProcesses reports it with its base
 * name and space-joined arguments. The listing must be in rising pid order and include the test's
 * own process, and a nonzero visitor return must stop the walk.
 */
#include "baselib/proclist.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "baselib/process.h"

namespace {

struct Seen {
  uint32_t pid;
  std::string name;
  std::string commandLine;
};

int collect(const KvoProcessEntry* entry, void* user) {
  static_cast<std::vector<Seen>*>(user)->push_back({entry->pid, entry->name, entry->commandLine});
  // Returning 0 lets the walk go on.
  return 0;
}

const Seen* find(const std::vector<Seen>& all, uint32_t pid) {
  for (const Seen& s : all)
    if (s.pid == pid) return &s;
  return nullptr;
}

TEST(ProcessListTest, ListsOwnProcessesWithNameAndJoinedArguments) {
  const char* argv[] = {"/bin/sleep", "37.25", nullptr};
  uint32_t pid = 0;
  // 0 means the child started, and its pid is stored in pid.
  ASSERT_EQ(KvoExecArgv(argv, 0, -1, -1, -1, &pid), 0u);

  // The child may still be between fork and exec for a moment: its name and
  // arguments are those of the test until exec has run.
  std::vector<Seen> all;
  // Up to 200 tries 10 ms apart allow about two seconds for exec to run.
  for (int tries = 0; tries < 200; ++tries) {
    all.clear();
    ASSERT_EQ(KvoListOwnProcesses(collect, &all), 0);
    const Seen* seen = find(all, pid);
    if (seen != nullptr && seen->commandLine == "/bin/sleep 37.25") break;
    usleep(10000);
  }
  // The child is killed and reaped before the assertions, so a failure cannot leave it running.
  KvoKillProcess(pid);
  KvoWaitProcess(pid, 5000, nullptr);

  const Seen* child = find(all, pid);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->name, "sleep");
  EXPECT_EQ(child->commandLine, "/bin/sleep 37.25");
  EXPECT_NE(find(all, static_cast<uint32_t>(getpid())), nullptr);
  for (size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].pid, all[i].pid);
}

TEST(ProcessListTest, VisitorEndsTheWalk) {
  int calls = 0;
  auto first = [](const KvoProcessEntry*, void* user) {
    ++*static_cast<int*>(user);
    // A nonzero return stops the walk after one entry, and the walk still reports 0.
    return 1;
  };
  ASSERT_EQ(KvoListOwnProcesses(first, &calls), 0);
  EXPECT_EQ(calls, 1);
  // A null visitor is an error.
  EXPECT_NE(KvoListOwnProcesses(nullptr, nullptr), 0);
}

}  // namespace
