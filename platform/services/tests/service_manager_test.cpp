// The service manager stand-in: what the database accepts, how a service
// process is started and stopped, what counts as alive, the dispatcher's
// stop handling and the event log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "services/event_log.h"
#include "services/service_manager.h"
#include "test_support.h"

extern char** environ;

namespace {

// Ends as soon as check() holds; the bound stands far above a busy machine's pace.
bool WaitFor(const std::function<bool()>& check, int ms = 120000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!check()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ServiceManagerTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/svcmanager.XXXXXX";
    root_ = mkdtemp(pattern);
    chmod(root_.c_str(), 0755);
    env_ = std::make_unique<testsupport::ScopedEnv>("ORVOQEL_SERVICE_ROOT", root_);
  }
  void TearDown() override {
    std::vector<std::string> names;
    svc::EnumServices(names);
    for (const std::string& name : names) {
      if (svc::ControlService(name, svc::kControlStop) == 0) WaitFor([&] { return State(name) == svc::kStopped; });
    }
    env_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  static int State(const std::string& name) {
    svc::ServiceStatus status;
    return svc::QueryServiceStatus(name, status) == 0 ? status.state : 0;
  }
  static int Create(const std::string& name, std::vector<std::string> command, const std::string& account = "") {
    svc::ServiceConfig config;
    config.name = name;
    config.displayName = "Test " + name;
    config.command = std::move(command);
    config.account = account;
    return svc::CreateService(config);
  }
  std::string root_;
  std::unique_ptr<testsupport::ScopedEnv> env_;
};

TEST_F(ServiceManagerTest, DatabaseAcceptsOnlySafeNamesAndOneServiceOfAName) {
  struct Row {
    std::string name;
    std::vector<std::string> command;
    int rc;
  } rows[] = {
      {"ok-1.a_b", {"/bin/true"}, 0},        {"ok-1.a_b", {"/bin/true"}, EEXIST},
      {"../escape", {"/bin/true"}, EINVAL},  {"a/b", {"/bin/true"}, EINVAL},
      {".hidden", {"/bin/true"}, EINVAL},    {"", {"/bin/true"}, EINVAL},
      {"with blank", {"/bin/true"}, EINVAL}, {std::string(256, 'x'), {"/bin/true"}, EINVAL},
      {"relative", {"true"}, EINVAL},        {"nocommand", {}, EINVAL},
  };
  for (const Row& row : rows) EXPECT_EQ(Create(row.name, row.command), row.rc) << row.name;
  std::vector<std::string> names;
  ASSERT_EQ(svc::EnumServices(names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"ok-1.a_b"});
  EXPECT_FALSE(std::filesystem::exists(root_ + "/escape"));
  EXPECT_EQ(svc::DeleteService("../services/ok-1.a_b"), EINVAL);
  EXPECT_EQ(svc::DeleteService("ok-1.a_b"), 0);
  EXPECT_EQ(svc::DeleteService("ok-1.a_b"), ENOENT);
}

TEST_F(ServiceManagerTest, StartedDetachedAndStoppedBySignal) {
  // An argument with a blank and a line feed stays one argument.
  ASSERT_EQ(Create("sleeper", {"/bin/sh", "-c", "exec sleep 60 # a b\nc"}), 0);
  int keep = open("/dev/null", O_RDONLY);  // not close-on-exec: must not reach the service
  ASSERT_EQ(svc::StartService("sleeper"), 0);
  EXPECT_EQ(svc::StartService("sleeper"), EALREADY);
  svc::ServiceStatus status;
  ASSERT_EQ(svc::QueryServiceStatus("sleeper", status), 0);
  EXPECT_NE(status.state, svc::kStopped);
  pid_t pid = static_cast<pid_t>(status.pid);
  // A session of its own, whose leader has ended: no terminal can become its own.
  EXPECT_NE(getsid(pid), getsid(0));
  EXPECT_NE(getsid(pid), pid);
  std::vector<std::string> fds;
  const std::vector<std::string> standard = {"0=/dev/null", "1=/dev/null", "2=/dev/null"};
  // The process may still be between fork and exec, or its loader may still
  // hold a library or locale file open: the wait goes on until the program
  // runs with its descriptors settled. One that vanishes while listed is
  // skipped.
  WaitFor([&] {
    fds.clear();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      std::error_code linkError;
      std::filesystem::path target = std::filesystem::read_symlink(entry.path(), linkError);
      if (!linkError) fds.push_back(entry.path().filename().string() + "=" + target.string());
    }
    std::sort(fds.begin(), fds.end());
    return Slurp("/proc/" + std::to_string(pid) + "/comm") == "sleep\n" && fds == standard;
  });
  EXPECT_EQ(Slurp("/proc/" + std::to_string(pid) + "/comm"), "sleep\n");
  EXPECT_EQ(fds, standard);
  close(keep);

  ASSERT_EQ(svc::ControlService("sleeper", svc::kControlStop), 0);
  // Gone without reporting: read as stopped, with the abnormal end noted.
  ASSERT_TRUE(WaitFor([&] { return State("sleeper") == svc::kStopped; }));
  ASSERT_EQ(svc::QueryServiceStatus("sleeper", status), 0);
  EXPECT_EQ(status.exitCode, 1067);
  EXPECT_EQ(svc::ControlService("sleeper", svc::kControlStop), ENOTCONN);
}

TEST_F(ServiceManagerTest, ProgramThatCannotRunIsReported) {
  ASSERT_EQ(Create("missing", {"/nonexistent/program"}), 0);
  EXPECT_EQ(svc::StartService("missing"), ENOENT);
  EXPECT_EQ(State("missing"), svc::kStopped);
  EXPECT_EQ(svc::StartService("nosuch"), ENOENT);
}

TEST_F(ServiceManagerTest, ReusedPidIsNotTakenForTheService) {
  ASSERT_EQ(Create("stale", {"/bin/true"}), 0);
  // A status naming this very process, but with another start time.
  std::ofstream(root_ + "/services/stale/state/status")
      << "State=4\nPid=" << getpid() << "\nStartTime=1\nCheckPoint=0\nWaitHint=0\n";
  EXPECT_EQ(State("stale"), svc::kStopped);
  EXPECT_EQ(svc::ControlService("stale", svc::kControlStop), ENOTCONN);
}

TEST_F(ServiceManagerTest, ServiceRunsUnderItsAccount) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_EQ(Create("asnobody", {"/bin/sleep", "60"}, "nobody"), 0);
  ASSERT_EQ(svc::StartService("asnobody"), 0);
  svc::ServiceStatus status;
  ASSERT_EQ(svc::QueryServiceStatus("asnobody", status), 0);
  std::string uidLine;
  ASSERT_TRUE(WaitFor([&] {
    std::ifstream in("/proc/" + std::to_string(status.pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("Uid:", 0) == 0) uidLine = line;
    }
    return uidLine.find(std::to_string(nobody->pw_uid)) != std::string::npos;
  })) << uidLine;
}

// A service under an account records its events though the account may
// not write in the service root (run by root; otherwise it runs as the
// caller, who may).
TEST_F(ServiceManagerTest, ServiceUnderAnAccountRecordsItsEvents) {
  struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t expected = geteuid() == 0 ? nobody->pw_uid : geteuid();
  ASSERT_EQ(Create("events", {EVENT_WRITER_PATH, root_, "events"}, "nobody"), 0);
  ASSERT_EQ(svc::StartService("events"), 0);
  std::string text;
  EXPECT_TRUE(WaitFor([&] {
    text = Slurp(svc::EventLogPath("events"));
    return text.find("\n") != std::string::npos;
  })) << "no event recorded";
  EXPECT_NE(text.find(" Information 0x60020101 running as " + std::to_string(expected) + "\n"), std::string::npos)
      << text;
  // The service root stays closed to the account.
  struct stat st;
  ASSERT_EQ(stat(root_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  ASSERT_EQ(stat((root_ + "/eventlog").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// The dispatcher repeats a stop until the run ends, so a stop that comes
// before the run can act on it is not lost.
TEST_F(ServiceManagerTest, DispatcherRepeatsAStopUntilTheRunEnds) {
  ASSERT_EQ(Create("dispatch", {"/bin/true"}), 0);
  std::atomic<bool> ready{false};
  std::atomic<bool> told{false};
  std::atomic<int> stops{0};
  auto main = [&] {
    kill(getpid(), SIGTERM);  // the stop arrives while the run is still starting
    WaitFor([&] { return stops > 0; });
    ready = true;
    while (!told) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  auto handler = [&](int control) {
    if (control != svc::kControlStop) return;
    ++stops;
    if (ready) told = true;
  };
  ASSERT_EQ(svc::StartServiceDispatcher("dispatch", main, handler), 0);
  EXPECT_TRUE(told);
  EXPECT_GE(stops.load(), 2);
  // The signal stays blocked: a later one does not end this process.
  kill(getpid(), SIGTERM);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_TRUE(sigismember(&pending, SIGTERM));
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  int taken = 0;
  sigwait(&term, &taken);
  EXPECT_EQ(svc::StartServiceDispatcher("nosuch", main, handler), ENOENT);
}

TEST_F(ServiceManagerTest, EventLogOneLinePerEventOwnerAndGroupOnly) {
  ASSERT_EQ(svc::ReportEvent("src-1", svc::kEventWarning, 0xA0020201, "first line\nsecond\n"), 0);
  ASSERT_EQ(svc::ReportEvent("src-1", svc::kEventError, 0xE0020301, "bad"), 0);
  EXPECT_EQ(svc::ReportEvent("../src", svc::kEventError, 1, "x"), EINVAL);
  std::string text = Slurp(svc::EventLogPath("src-1"));
  EXPECT_NE(text.find(" Warning 0xA0020201 first line second\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" Error 0xE0020301 bad\n"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  struct stat st;
  ASSERT_EQ(stat(svc::EventLogPath("src-1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A link planted in the source's place is not followed.
  std::filesystem::create_symlink("/tmp/elsewhere", svc::EventLogPath("src-2"));
  EXPECT_EQ(svc::ReportEvent("src-2", svc::kEventError, 1, "x"), ELOOP);
  EXPECT_FALSE(std::filesystem::exists("/tmp/elsewhere"));
}

// orvoqel-svc: help on standard output with 0; a wrong command line gives
// one line on standard error that says what to run, and 2.
struct ToolRun {
  int code = -1;
  std::string out, err;
};

ToolRun RunSvcTool(const std::vector<std::string>& args, const testsupport::TempDir& dir) {
  std::vector<char*> argv{const_cast<char*>(ORVOQEL_SVC_PATH)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string out = dir.file("svc.out"), err = dir.file("svc.err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ToolRun run;
  pid_t pid = 0;
  if (posix_spawn(&pid, ORVOQEL_SVC_PATH, &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = Slurp(out);
  run.err = Slurp(err);
  return run;
}

TEST(ServiceTool, HelpAndWrongArguments) {
  testsupport::TempDir dir;
  for (const std::vector<std::string>& help :
       std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"-?"}, {"stop", "-?"}}) {
    ToolRun r = RunSvcTool(help, dir);
    EXPECT_EQ(r.code, 0) << help[0];
    EXPECT_EQ(r.out.rfind("USAGE: orvoqel-svc list\n", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
  for (const std::vector<std::string>& wrong :
       std::vector<std::vector<std::string>>{{}, {"-x"}, {"restart", "ingesthost-a"}, {"start", "a", "b"}}) {
    ToolRun r = RunSvcTool(wrong, dir);
    EXPECT_EQ(r.code, 2) << wrong.size();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orvoqel-svc: wrong arguments; run 'orvoqel-svc --help' for the usage\n");
  }
}

}  // namespace
