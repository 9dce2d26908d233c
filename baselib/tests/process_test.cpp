/*
 * Tests the process helpers by starting proc_helper from the test binary directory in different
 * modes and checking exit codes, argument splitting, stream redirection, inherited descriptors,
 * process groups, waiting and killing. Pipe collects what a child writes, and field picks the
 * "name value" pairs the helper prints, such as the pids of the processes it forks. processState
 * and endsWithin read /proc to tell whether a process is gone or is a zombie. The tree tests start
 * a forking mode through startTree and then check that the tree kill or stop calls end every
 * member.
 */
#include "baselib/process.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

std::string helper() {
  return testsupport::testBinDir() + "/proc_helper";
}

// The helper path is quoted so that a directory with blanks stays one argument when the library
// splits the command line, as ArgumentsArriveAsSplit shows.
std::string command(const std::string& args) {
  return "\"" + helper() + "\" " + args;
}

// Reads what the child writes until the pipe closes or want lines arrived.
class Pipe {
public:
  // Both ends are close-on-exec, so a child only gets the write end where a test passes it to an
  // exec call as one of its streams.
  Pipe() { EXPECT_EQ(pipe2(fds_, O_CLOEXEC), 0); }
  // closeWriter does nothing if the write end is already closed, so it is safe to call it here
  // after read.
  ~Pipe() {
    closeWriter();
    close(fds_[0]);
  }
  int writer() const { return fds_[1]; }
  void closeWriter() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }
  // The parent's own write end is closed first, because read would never see end of file while
  // this process still holds a writer. With wantLines at 0 or more, reading stops once that many
  // newlines have arrived, so a child that keeps running does not hold the read until its end. The
  // 100 ms poll lets the 120 s deadline be checked again.
  std::string read(int wantLines = -1) {
    closeWriter();
    std::string text;
    auto deadline = steady_clock::now() + std::chrono::seconds(120);
    while (steady_clock::now() < deadline) {
      // Example: wantLines 2 with text "child 41\ngrandchild 42\n" counts two newlines and stops.
      if (wantLines >= 0 && std::count(text.begin(), text.end(), '\n') >= wantLines) break;
      struct pollfd p = {fds_[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[256];
      ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
      // 0 means every writer, including the child's copies, has closed the pipe; a read error also
      // ends the loop.
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }

private:
  int fds_[2] = {-1, -1};
};

// State letter from /proc/<pid>/stat, or 0 when the process is gone.
char processState(pid_t pid) {
  // The stat line looks like "pid (comm) S ...". comm may hold blanks or ')', so the last ')' is
  // searched and the state is two characters after it. For "12 (a) b) S 1" that gives 'S'. An
  // unreadable file, meaning no such process, gives 0.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

// A killed process that another parent has not reaped yet stays a zombie.
bool endsWithin(pid_t pid, bool zombieCounts, std::chrono::seconds limit = std::chrono::seconds(120)) {
  // A limit of 0 makes this a single check: if the process has not ended on the first look, the
  // deadline has already passed and false is returned. Otherwise it polls every 10 ms.
  auto deadline = steady_clock::now() + limit;
  for (;;) {
    char state = processState(pid);
    if (state == 0 || (zombieCounts && (state == 'Z' || state == 'X'))) return true;
    if (steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Reads whitespace-separated key and number pairs and returns the first value under name. It
// returns 0 if the name is missing or a value is not a number. For "child 41\ngrandchild 42\n",
// "grandchild" gives 42.
pid_t field(const std::string& text, const std::string& name) {
  std::istringstream in(text);
  std::string key;
  long value = 0;
  while (in >> key >> value)
    if (key == name) return static_cast<pid_t>(value);
  return 0;
}

// Skips past the last ')' so that blanks in the command name do not shift the fields, then reads
// the state letter and the parent pid that follows it.
pid_t parentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  std::istringstream rest(line.substr(line.rfind(')') + 1));
  char state;
  long ppid = 0;
  rest >> state >> ppid;
  return static_cast<pid_t>(ppid);
}

uint32_t unusedPid() {
  std::ifstream in("/proc/sys/kernel/pid_max");
  uint32_t max = 0;
  in >> max;
  return max;  // ids stay below pid_max
}

// KvoExec with 1 waits and returns the exit code. 300 keeps its low 8 bits, 300 - 256 = 44.
TEST(Exec, WaitGivesTheExitCode) {
  EXPECT_EQ(KvoExec(command("exit 7").c_str(), 1), 7u);
  EXPECT_EQ(KvoExec(command("exit 300").c_str(), 1), 44u);  // Linux keeps 8 bits
  uint32_t pid = 0;
  EXPECT_EQ(KvoExecWP(command("exit 0").c_str(), 1, 0, &pid), 0u);
  EXPECT_NE(pid, 0u);
}

TEST(Exec, StartWithoutWaitThenWait) {
  uint32_t pid = 0;
  // With 0 the call only starts the child, so 0 is the start result, not the exit code.
  ASSERT_EQ(KvoExecP(command("exit 5").c_str(), 0, &pid), 0u);
  ASSERT_NE(pid, 0u);
  uint32_t code = 99;
  EXPECT_EQ(KvoWaitProcess(pid, -1, &code), 1);
  EXPECT_EQ(code, 5u);
  // An ended child stays known, and can no longer be killed.
  EXPECT_EQ(KvoWaitProcess(pid, 0, &code), 1);
  EXPECT_EQ(code, 5u);
  EXPECT_EQ(KvoKillProcess(pid), ESRCH);
}

// A failed start sets pid to 0, and each case sets it to 123 first to show the call writes it. An
// absolute path that is missing and a bare name not found on PATH both give ENOENT. A file without
// execute bits gives EACCES. An empty line gives EINVAL, while a quoted empty program name gives
// ENOENT.
TEST(Exec, FailedStartsGiveTheErrorAndNoPid) {
  testsupport::TempDir dir;
  std::string plain = dir.write("not-a-program", "data");
  chmod(plain.c_str(), 0644);
  struct Case {
    std::string line;
    uint32_t error;
  } cases[] = {
      {dir.file("missing"), ENOENT},
      {"no-such-program-anywhere-7f3a", ENOENT},
      {"\"" + plain + "\"", EACCES},
      {"", EINVAL},
      {"\"\"", ENOENT},
  };
  for (const Case& c : cases) {
    uint32_t pid = 123;
    EXPECT_EQ(KvoExecP(c.line.c_str(), 1, &pid), c.error) << c.line;
    EXPECT_EQ(pid, 0u) << c.line;
  }
  // A file that the kernel cannot run fails in exec itself.
  std::string junk = dir.write("junk",
                               "\x7f"
                               "ELF garbage");
  chmod(junk.c_str(), 0755);
  uint32_t pid = 123;
  // Even without waiting, the exec failure inside the child is reported by the start call itself.
  EXPECT_EQ(KvoExecP(junk.c_str(), 0, &pid), static_cast<uint32_t>(ENOEXEC));
  EXPECT_EQ(pid, 0u);
}

// Only absolute PATH entries are searched. First, an absolute entry after a relative and an empty
// one still finds the helper. Then PATH holds only relative and empty entries while the working
// directory is the one holding proc_helper, so finding it there would mean a relative entry was
// used.
TEST(Exec, SearchesOnlyAbsolutePathEntries) {
  {
    testsupport::ScopedEnv path("PATH", "relative::/nonexistent:" + testsupport::testBinDir());
    EXPECT_EQ(KvoExec("proc_helper exit 3", 1), 3u);
  }
  fs::path old = fs::current_path();
  fs::current_path(testsupport::testBinDir());
  uint32_t result;
  {
    testsupport::ScopedEnv path("PATH", ".::bin");
    result = KvoExec("proc_helper exit 3", 1);
  }
  // The old directory is restored before the check, so later tests do not run from the binary
  // directory.
  fs::current_path(old);
  EXPECT_EQ(result, static_cast<uint32_t>(ENOENT));
}

TEST(Exec, ArgumentsArriveAsSplit) {
  {
    Pipe out;
    uint32_t pid = 0;
    // In args mode the helper prints each argument in brackets. The line here is: args "a b" c\"d
    // "" e\\f. Quotes group blanks, backslash-quote gives a literal quote, and "" gives an empty
    // argument. A backslash pair not followed by a quote stays as two backslashes.
    ASSERT_EQ(KvoExecPR(command("args \"a b\" c\\\"d \"\" e\\\\f").c_str(), 0, -1, out.writer(), -1, &pid), 0u);
    EXPECT_EQ(out.read(), "[a b]\n[c\"d]\n[]\n[e\\\\f]\n");
    // Waiting reaps this child before the next one starts.
    KvoWaitProcess(pid, -1, nullptr);
  }
  Pipe out;
  std::string program = helper();
  // The argv form passes each string as it is: no expansion of $(...), backquotes, '*' or single
  // quotes.
  const char* argv[] = {program.c_str(), "args", "$(x) `y`", "*", "'q'", nullptr};
  EXPECT_EQ(KvoExecArgv(argv, 1, -1, out.writer(), -1, nullptr), 0u);
  EXPECT_EQ(out.read(), "[$(x) `y`]\n[*]\n['q']\n");
  EXPECT_EQ(KvoExecArgv(nullptr, 0, -1, -1, -1, nullptr), static_cast<uint32_t>(EINVAL));
}

TEST(Exec, RedirectsTheGivenStreams) {
  testsupport::TempDir dir;
  std::string input = dir.write("in.txt", "line one\nline two\n");
  int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
  int log = open(dir.file("log.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(in, 0);
  ASSERT_GE(log, 0);
  // Input comes from in.txt, and both output streams go to one append-mode log. cat copies the
  // input, and err mode writes its argument to stderr with no newline, so the log ends in "oops".
  EXPECT_EQ(KvoExecPR(command("cat").c_str(), 1, in, log, log, nullptr), 0u);
  EXPECT_EQ(KvoExecPR(command("err oops").c_str(), 1, -1, log, log, nullptr), 0u);
  EXPECT_EQ(testsupport::readFile(dir.file("log.txt")), "line one\nline two\noops");
  close(in);
  close(log);
  // Descriptor 9999 is not open, so the start fails with EBADF.
  EXPECT_EQ(KvoExecPR(command("cat").c_str(), 1, 9999, -1, -1, nullptr), static_cast<uint32_t>(EBADF));
}

// The parent's descriptor 1 becomes b and 2 becomes a, so the child is asked for stdout from 2 and
// stderr from 1. Moving them one after the other in a naive order would give both child streams
// the same file, and "to-b" would end up in a.
TEST(Exec, SwappedStreamsReachTheRightPlace) {
  testsupport::TempDir dir;
  int a = open(dir.file("a").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  int b = open(dir.file("b").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  // Give the child's stdout the descriptor number 2 and its stderr number 1.
  int saved1 = dup(1), saved2 = dup(2);
  dup2(a, 2);
  dup2(b, 1);
  uint32_t result = KvoExecPR(command("err to-b").c_str(), 1, -1, 2, 1, nullptr);
  // The test's own streams are restored before any check, so test output goes back to its normal
  // place.
  dup2(saved1, 1);
  dup2(saved2, 2);
  close(saved1);
  close(saved2);
  close(a);
  close(b);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(testsupport::readFile(dir.file("a")), "");
  EXPECT_EQ(testsupport::readFile(dir.file("b")), "to-b");
}

// "fds" mode prints the child's open descriptors. Only 0, 1 and 2 may show, although leaky is not
// close-on-exec.
TEST(Exec, ChildInheritsNoDescriptor) {
  testsupport::TempDir dir;
  // Deliberately without close-on-exec.
  int leaky = open(dir.write("f", "x").c_str(), O_RDONLY);
  ASSERT_GE(leaky, 3);
  Pipe out;
  EXPECT_EQ(KvoExecPR(command("fds").c_str(), 1, -1, out.writer(), -1, nullptr), 0u);
  close(leaky);
  EXPECT_EQ(out.read(), "0 1 2 \n");
}

// The child's process group id equals its pid and differs from the test's group, so a signal sent
// to that group does not reach the test.
TEST(Exec, ChildLeadsItsOwnProcessGroup) {
  uint32_t pid = 0;
  ASSERT_EQ(KvoExecP(command("sleep 10000").c_str(), 0, &pid), 0u);
  EXPECT_EQ(getpgid(static_cast<pid_t>(pid)), static_cast<pid_t>(pid));
  EXPECT_NE(getpgid(static_cast<pid_t>(pid)), getpgrp());
  KvoKillProcess(pid);
  KvoWaitProcess(pid, -1, nullptr);
}

// A zombie does not count here, so the check only passes once the child has been reaped without
// any wait call from the test.
TEST(Exec, UnwaitedChildIsReaped) {
  uint32_t pid = 0;
  ASSERT_EQ(KvoExecP(command("exit 0").c_str(), 0, &pid), 0u);
  EXPECT_TRUE(endsWithin(static_cast<pid_t>(pid), false)) << "still " << processState(static_cast<pid_t>(pid));
}

// A wait that runs out of time returns 0 and leaves code unchanged, whether the limit is 0 or 20.
// A killed child reports 0xFFFFFFFF, and a second kill gives ESRCH.
TEST(WaitKill, TimeLimitKillAndExitCode) {
  uint32_t pid = 0;
  ASSERT_EQ(KvoExecP(command("sleep 10000").c_str(), 0, &pid), 0u);
  uint32_t code = 77;
  EXPECT_EQ(KvoWaitProcess(pid, 0, &code), 0);
  EXPECT_EQ(KvoWaitProcess(pid, 20, &code), 0);
  EXPECT_EQ(code, 77u);
  EXPECT_EQ(KvoKillProcess(pid), 0);
  EXPECT_EQ(KvoWaitProcess(pid, 120000, &code), 1);
  EXPECT_EQ(code, 0xFFFFFFFFu);
  EXPECT_EQ(KvoKillProcess(pid), ESRCH);
}

// Two threads wait for the same child, one without a limit and one with one. Both get 1 and exit
// code 0, so the first waiter does not use up the status for the second.
TEST(WaitKill, WaitsFromSeveralThreads) {
  uint32_t pid = 0;
  ASSERT_EQ(KvoExecP(command("sleep 100").c_str(), 0, &pid), 0u);
  uint32_t codes[2] = {9, 9};
  int results[2] = {0, 0};
  std::thread first([&] { results[0] = KvoWaitProcess(pid, -1, &codes[0]); });
  std::thread second([&] { results[1] = KvoWaitProcess(pid, 120000, &codes[1]); });
  first.join();
  second.join();
  EXPECT_EQ(results[0], 1);
  EXPECT_EQ(results[1], 1);
  EXPECT_EQ(codes[0], 0u);
  EXPECT_EQ(codes[1], 0u);
}

// 0, 0x80000000 and 0xFFFFFFFF are 0 or negative as pid_t. kill() would treat those as a process
// group or as every process, so they are refused with EINVAL. code stays 5 throughout.
TEST(WaitKill, UnknownAndInvalidIds) {
  uint32_t none = unusedPid();
  uint32_t code = 5;
  EXPECT_EQ(KvoWaitProcess(none, 0, &code), -1);
  EXPECT_EQ(KvoKillProcess(none), ESRCH);
  EXPECT_EQ(KvoKillProcessTree(none), ESRCH);
  for (uint32_t bad : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(KvoWaitProcess(bad, 0, &code), -1);
    EXPECT_EQ(KvoKillProcess(bad), EINVAL);
    EXPECT_EQ(KvoKillProcessTree(bad), EINVAL);
  }
  EXPECT_EQ(code, 5u);
}

TEST(WaitKill, ProcessesStartedElsewhere) {
  // Not started here: still waited for through its pid.
  EXPECT_EQ(KvoWaitProcess(static_cast<uint32_t>(getppid()), 0, nullptr), 0);

  // A child forked here, not by the library, that just waits for signals until it is killed.
  pid_t forked = fork();
  ASSERT_GE(forked, 0);
  if (forked == 0) {
    for (;;) pause();
  }
  uint32_t code = 0;
  EXPECT_EQ(KvoWaitProcess(static_cast<uint32_t>(forked), 0, &code), 0);
  EXPECT_EQ(KvoKillProcess(static_cast<uint32_t>(forked)), 0);
  EXPECT_EQ(KvoWaitProcess(static_cast<uint32_t>(forked), 120000, &code), 1);
  EXPECT_EQ(code, 0xFFFFFFFFu);  // still an unreaped child, so its status is known
  // The test reaps the child itself. This only works because the library's wait did not reap a
  // child it had not started.
  EXPECT_EQ(waitpid(forked, nullptr, 0), forked);
}

// pid comes from the start call, and child and grandchild come from the helper's output.
struct Tree {
  uint32_t pid = 0;
  pid_t child = 0;
  pid_t grandchild = 0;
};

// Starts the helper in a tree mode and reads the pids it reports.
testing::AssertionResult startTree(const char* mode, Tree& tree) {
  Pipe out;
  uint32_t rc = KvoExecPR(command(mode).c_str(), 0, -1, out.writer(), -1, &tree.pid);
  if (rc != 0) return testing::AssertionFailure() << "start failed: " << rc;
  std::string text = out.read(2);
  tree.child = field(text, "child");
  tree.grandchild = field(text, "grandchild");
  if (tree.child == 0 || tree.grandchild == 0) return testing::AssertionFailure() << "pids missing: " << text;
  return testing::AssertionSuccess();
}

TEST(KillTree, EndsChildAndGrandchild) {
  Tree tree;
  ASSERT_TRUE(startTree("tree", tree));
  uint32_t pid = tree.pid;
  pid_t child = tree.child, grandchild = tree.grandchild;
  EXPECT_EQ(parentOf(grandchild), child);

  // Zombies count in the loop below because the test has not yet waited for pid. A limit of 0
  // checks each member once with no grace.
  EXPECT_EQ(KvoKillProcessTree(pid), 0);
  // The kill returns once the whole tree is gone, not merely signalled.
  for (pid_t member : {static_cast<pid_t>(pid), child, grandchild})
    EXPECT_TRUE(endsWithin(member, true, std::chrono::seconds(0))) << member << " " << processState(member);
  uint32_t code = 0;
  EXPECT_EQ(KvoWaitProcess(pid, 120000, &code), 1);
  EXPECT_EQ(code, 0xFFFFFFFFu);
  EXPECT_EQ(KvoKillProcessTree(pid), ESRCH);
}

// In orphan mode the child ends and leaves the grandchild to another parent, still in the group
// numbered after pid.
TEST(KillTree, EndsDescendantsTheirParentLeftBehind) {
  Tree tree;
  ASSERT_TRUE(startTree("orphan", tree));
  uint32_t pid = tree.pid;
  pid_t child = tree.child, grandchild = tree.grandchild;
  // Once its parent has ended, only the process group ties it to the tree.
  ASSERT_TRUE(endsWithin(child, false));
  ASSERT_NE(parentOf(grandchild), static_cast<pid_t>(pid));
  ASSERT_EQ(getpgid(grandchild), static_cast<pid_t>(pid));

  EXPECT_EQ(KvoKillProcessTree(pid), 0);
  EXPECT_TRUE(endsWithin(grandchild, true));
  KvoWaitProcess(pid, 120000, nullptr);
}

// In session mode the child calls setsid, so neither it nor the grandchild is in pid's process
// group. A signal to that group alone would not reach them.
TEST(KillTree, EndsDescendantsInTheirOwnSession) {
  Tree tree;
  ASSERT_TRUE(startTree("session", tree));
  ASSERT_EQ(getsid(tree.child), tree.child);
  ASSERT_NE(getpgid(tree.grandchild), static_cast<pid_t>(tree.pid));

  EXPECT_EQ(KvoKillProcessTree(tree.pid), 0);
  EXPECT_TRUE(endsWithin(tree.child, true));
  EXPECT_TRUE(endsWithin(tree.grandchild, true));
  KvoWaitProcess(tree.pid, 120000, nullptr);
}

TEST(StopTree, LetsTheProcessCleanUpAndKillsWhatStays) {
  testsupport::TempDir dir;
  std::string file = dir.file("work");
  Pipe out;
  uint32_t pid = 0;
  // In term mode the helper creates the file and reports a child. On a termination request it
  // removes the file and exits with code 0, while its child ignores the request.
  ASSERT_EQ(KvoExecPR(command("term \"" + file + "\"").c_str(), 0, -1, out.writer(), -1, &pid), 0u);
  pid_t child = field(out.read(1), "child");
  ASSERT_NE(child, 0);
  ASSERT_TRUE(fs::exists(file));

  EXPECT_EQ(KvoStopProcessTree(pid, 1000), 0);
  uint32_t code = 99;
  EXPECT_EQ(KvoWaitProcess(pid, 120000, &code), 1);
  EXPECT_EQ(code, 0u);  // it ended by itself after its clean-up
  EXPECT_FALSE(fs::exists(file));
  // The child ignored the request; after the grace it is killed, although
  // its parent ended first and left it to another one.
  EXPECT_TRUE(endsWithin(child, true));
  // Once the tree has ended, a second stop gives ESRCH.
  EXPECT_EQ(KvoStopProcessTree(pid, 100), ESRCH);
}

// A started monitor belongs to no caller: neither the tree kill of its
// starter nor the starter's streams or per-call temporary directory reach it.
TEST(ExecDetached, OutlivesItsStartersTree) {
  Pipe out;
  uint32_t starter = 0;
  // In detach mode the helper starts a detached process and prints its pid. The checks then show a
  // different parent, a session apart from both the test's and the starter's, and /dev/null as
  // descriptors 0 to 2.
  ASSERT_EQ(KvoExecPR(command("detach").c_str(), 0, -1, out.writer(), -1, &starter), 0u);
  auto detached = static_cast<pid_t>(field(out.read(1), "detached"));
  ASSERT_GT(detached, 0);
  EXPECT_NE(parentOf(detached), static_cast<pid_t>(starter));
  EXPECT_NE(getsid(detached), getsid(0));
  EXPECT_NE(getsid(detached), getsid(static_cast<pid_t>(starter)));
  for (int fd : {0, 1, 2})
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(detached) + "/fd/" + std::to_string(fd)), "/dev/null") << fd;

  // Killing the starter's tree must leave the detached process running, and not even a zombie. The
  // test can still wait for it and kill it by pid.
  EXPECT_EQ(KvoKillProcessTree(starter), 0);
  KvoWaitProcess(starter, 120000, nullptr);
  EXPECT_EQ(processState(detached) != 0 && processState(detached) != 'Z', true);
  EXPECT_EQ(KvoWaitProcess(static_cast<uint32_t>(detached), 0, nullptr), 0);
  EXPECT_EQ(KvoKillProcess(static_cast<uint32_t>(detached)), 0);
  EXPECT_EQ(KvoWaitProcess(static_cast<uint32_t>(detached), 120000, nullptr), 1);
}

// TMPDIR and TMP point at a per-call subdirectory, and the outer variable points at the directory
// above it. "env" mode prints each named variable, or "unset". The detached child gets the outer
// directory as TMPDIR and TMP and does not get the outer variable at all.
TEST(ExecDetached, TakesTheOuterTemporaryDirectoryAndReportsFailedStarts) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv tmpdir("TMPDIR", dir.path() + "/call");
  testsupport::ScopedEnv tmp("TMP", dir.path() + "/call");
  testsupport::ScopedEnv outer("ORVOQEL_OUTER_TMPDIR", dir.path());
  std::string outPath = dir.file("env.out");
  int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::string self = helper();
  const char* argv[] = {self.c_str(), "env", "TMPDIR", "TMP", "ORVOQEL_OUTER_TMPDIR", nullptr};
  uint32_t pid = 0;
  EXPECT_EQ(KvoExecDetached(argv, fd, -1, &pid), 0u);
  close(fd);
  ASSERT_NE(pid, 0u);
  EXPECT_EQ(KvoWaitProcess(pid, 120000, nullptr), 1);
  EXPECT_EQ(testsupport::readFile(outPath),
            "TMPDIR=" + dir.path() + "\nTMP=" + dir.path() + "\nORVOQEL_OUTER_TMPDIR unset\n");

  std::string plain = dir.write("not-a-program", "text");
  struct Case {
    std::string program;
    uint32_t error;
  } cases[] = {{dir.file("missing"), ENOENT}, {plain, EACCES}, {"", ENOENT}};
  // For detached starts an empty program name gives ENOENT, and pid is set to 99 before each case
  // to show it is cleared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const char* failing[] = {c.program.c_str(), nullptr};
    pid = 99;
    EXPECT_EQ(KvoExecDetached(failing, -1, -1, &pid), c.error);
    EXPECT_EQ(pid, 0u);
  }
}

TEST(ExecutablePath, DirectoryOfTheRunningProgram) {
  char buffer[4096];
  // The result is the directory that /proc/self/exe names, cut to size - 1 characters plus NUL: 5
  // bytes hold 4 characters, and 1 byte holds only the NUL. A null buffer or a size of 0 gives
  // nullptr.
  ASSERT_EQ(GetExecutablePath(buffer, sizeof buffer), buffer);
  fs::path self = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(std::string(buffer), self.parent_path().string());

  char small[5];
  ASSERT_EQ(GetExecutablePath(small, sizeof small), small);
  EXPECT_EQ(std::string(small), self.parent_path().string().substr(0, 4));
  char one[1] = {'x'};
  EXPECT_EQ(GetExecutablePath(one, 1), one);
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(GetExecutablePath(nullptr, 10), nullptr);
  EXPECT_EQ(GetExecutablePath(small, 0), nullptr);
}

}  // namespace
