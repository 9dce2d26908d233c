// "Does this installation's text server run?" as watchsvc -status answers
// it, and one monitor lock per installation.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "monitor_fixture.h"

namespace {

namespace fs = std::filesystem;
using monitortest::MonitorInstall;

// The class path of the fixture's fake server: both jars under root, joined with ':'. A server
// counts as this installation's only when these paths are its own.
std::string classPath(const std::string& root) {
  return root + "/lib/java/orvoqel_zodezod.jar:" + root + "/lib/java/tika-server-standard-2.9.jar";
}

TEST(WatchsvcStatus, AnswersForThisInstallationOnly) {
  MonitorInstall install;
  std::string out, err;
  // With nothing running, -status exits 1 and prints only the server line.
  EXPECT_EQ(install.runToEnd({"-status"}, &out, &err), 1);
  EXPECT_EQ(out, "Orvoqel server for Apache Tika is not running.\n");

  // Another installation's server is not ours.
  monitortest::Run other = install.startFake("java", {"-cp", classPath("/elsewhere" + install.root()), "Main"});
  // Waiting for the recorded arguments ensures the fake is up before -status looks. Removing the
  // file afterwards lets the next wait see the next start rather than this one.
  ASSERT_FALSE(install.recordedArgs().empty());
  fs::remove(install.fakeBin() + "/java.args");
  // A server whose class path merely contains this tree's path, behind "/elsewhere", is still not
  // ours.
  EXPECT_EQ(install.runToEnd({"-status"}, &out, &err), 1);

  // Our monitor, with its server.
  monitortest::Run monitor = install.start({"-tty"});
  // The monitor's server is a fresh fake whose recorded arguments show it has started, so -status
  // reports both the monitor and the server and exits 0.
  ASSERT_FALSE(install.recordedArgs().empty());
  EXPECT_EQ(install.runToEnd({"-status"}, &out, &err), 0);
  EXPECT_NE(out.find("Orvoqel monitor daemon for Apache Tika is running.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Orvoqel server for Apache Tika is running (pid "), std::string::npos) << out;
  // After -kill the monitor ends with 0 and -status falls back to 1.
  EXPECT_EQ(install.runToEnd({"-kill"}, &out, &err), 0);
  EXPECT_EQ(install.finish(monitor), 0);
  EXPECT_EQ(install.runToEnd({"-status"}, &out, &err), 1);

  // Our server alone, without a monitor, runs too.
  fs::remove(install.fakeBin() + "/java.args");
  // A server of ours started without any monitor is found too; then only the server line is
  // printed, with its pid.
  monitortest::Run server = install.startFake("java", {"-cp", classPath(install.root()), "Main"});
  ASSERT_FALSE(install.recordedArgs().empty());
  EXPECT_EQ(install.runToEnd({"-status"}, &out, &err), 0);
  EXPECT_EQ(out, "Orvoqel server for Apache Tika is running (pid " + std::to_string(server.pid) + ").\n");
  // Both fakes block until killed, so they are killed and waited for here.
  for (const monitortest::Run& run : {other, server}) {
    kill(static_cast<pid_t>(run.pid), SIGKILL);
    install.finish(run);
  }
}

// Two installations of one user in one lock directory: each runs its own
// monitor and server; a second monitor of the same installation gives way.
TEST(WatchsvcStatus, EachInstallationHoldsALockOfItsOwn) {
  MonitorInstall first;
  MonitorInstall second;
  // Both installations use the first root as XDG_RUNTIME_DIR, so their monitor locks live in one
  // directory and only the lock names can keep them apart.
  testsupport::ScopedEnv shared("XDG_RUNTIME_DIR", first.root());
  std::vector<monitortest::Run> monitors;
  for (MonitorInstall* install : {&first, &second}) {
    // Each monitor must find its own installation's fake java. The variable returns to its old
    // value at the end of each turn, after the monitor has been spawned.
    testsupport::ScopedEnv path("PATH", install->fakeBin() + ":/usr/bin:/bin");
    monitors.push_back(install->start({"-tty"}));
    ASSERT_FALSE(install->recordedArgs().empty()) << testsupport::readFile(monitors.back().errPath);
  }
  for (const monitortest::Run& monitor : monitors) {
    // finish with a zero timeout returns -1 while the process still runs, so both monitors are
    // alive and neither one gave way.
    EXPECT_EQ(first.finish(monitor, 0), -1) << testsupport::readFile(monitor.errPath);
    EXPECT_EQ(testsupport::readFile(monitor.errPath).find("already running"), std::string::npos);
  }
  std::string out, err;
  // A second monitor of an installation that already runs one ends at once with code 0 and the
  // warning.
  EXPECT_EQ(second.runToEnd({"-tty"}, &out, &err), 0);
  EXPECT_EQ(err, "WARNING: The tika daemon is already running.\n");

  EXPECT_EQ(first.runToEnd({"-kill"}, &out, &err), 0);
  EXPECT_EQ(first.finish(monitors[0]), 0);
  // Ending the first installation's monitor leaves the second's running, and its -status still
  // answers 0.
  EXPECT_EQ(first.finish(monitors[1], 0), -1) << "the other installation's monitor ended too";
  EXPECT_EQ(second.runToEnd({"-status"}, &out, &err), 0);
  EXPECT_EQ(second.runToEnd({"-kill"}, &out, &err), 0);
  EXPECT_EQ(second.finish(monitors[1]), 0);
}

}  // namespace
