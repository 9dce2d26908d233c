// What makes a text server, a monitor lock and a server record an
// installation's own, as the monitor, the benches and scripts/text-server.sh
// ask it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "baselib/namedlock.h"
#include "baselib_internal/text_server_identity.h"
#include "monitor_fixture.h"

namespace {

namespace fs = std::filesystem;
using monitortest::MonitorInstall;

std::string classPath(const std::string& root) {
  return root + "/lib/java/orvoqel_zodezod.jar:" + root + "/lib/java/tika-server-standard-2.9.jar";
}

std::string canonical(const MonitorInstall& install) {
  return fs::canonical(install.root()).string();
}

// The installation's text server as the monitor finds it; 0 when none runs.
uint32_t serverOf(const std::string& installation) {
  uint32_t pid = 0;
  EXPECT_EQ(baselib::FindTextServer(installation, &pid), 0);
  return pid;
}

// scripts/text-server.sh's answer for the tree.
bool scriptSaysRuns(const std::string& tree) {
  std::string command = "bash -c 'source \"$0\" && orvoqel_text_server_runs \"$1\"' '" ORVOQEL_SOURCE_DIR
                        "/scripts/text-server.sh' '" +
                        tree + "'";
  int status = system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << status;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(TextServerOfInstallation, OnlyJavaWithBothJarsOfThisInstallation) {
  MonitorInstall install;
  const std::string installation = canonical(install);
  EXPECT_EQ(serverOf(installation), 0u);
  EXPECT_FALSE(scriptSaysRuns(install.root()));

  struct Case {
    const char* what;
    std::string classPath;
  } notOurs[] = {
      {"another installation's server", classPath("/elsewhere" + installation)},
      {"no tika-server jar", installation + "/lib/java/orvoqel_zodezod.jar:" + installation + "/lib/java/readers.jar"},
  };
  for (const Case& c : notOurs) {
    SCOPED_TRACE(c.what);
    monitortest::Run other = install.startFake("java", {"-cp", c.classPath, "Main"});
    ASSERT_FALSE(install.recordedArgs().empty());
    fs::remove(install.fakeBin() + "/java.args");
    EXPECT_EQ(serverOf(installation), 0u);
    EXPECT_FALSE(scriptSaysRuns(install.root()));
    kill(static_cast<pid_t>(other.pid), SIGKILL);
    install.finish(other);
  }

  monitortest::Run server = install.startFake("java", {"-cp", classPath(installation), "Main"});
  ASSERT_FALSE(install.recordedArgs().empty());
  EXPECT_EQ(serverOf(installation), server.pid);
  EXPECT_TRUE(scriptSaysRuns(install.root()));
  kill(static_cast<pid_t>(server.pid), SIGKILL);
  install.finish(server);
}

// The record names the server while the monitor runs it and is gone once
// the server has ended; a monitor whose server is gone still counts as
// running until it has ended too.
TEST(TextServerOfInstallation, RecordAndMonitorWhileTheServerRuns) {
  MonitorInstall install;
  const std::string installation = canonical(install);
  monitortest::Run monitor = install.start({"-tty"});
  uint32_t server = install.startedServer(monitor);
  ASSERT_NE(server, 0u) << testsupport::readFile(monitor.errPath);
  ASSERT_FALSE(install.recordedArgs().empty());
  EXPECT_EQ(baselib::ReadTextServerRecord(installation), server);
  EXPECT_EQ(serverOf(installation), server);
  EXPECT_TRUE(scriptSaysRuns(install.root()));

  // Held still, the monitor cannot end with its server.
  ASSERT_EQ(kill(static_cast<pid_t>(monitor.pid), SIGSTOP), 0);
  ASSERT_EQ(kill(static_cast<pid_t>(server), SIGKILL), 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(MonitorInstall::kWaitMs);
  while (serverOf(installation) != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(serverOf(installation), 0u);
  EXPECT_TRUE(scriptSaysRuns(install.root()));

  ASSERT_EQ(kill(static_cast<pid_t>(monitor.pid), SIGCONT), 0);
  EXPECT_EQ(install.finish(monitor), 0);
  EXPECT_FALSE(fs::exists(baselib::TextServerRecordPath(installation)));
  EXPECT_EQ(baselib::ReadTextServerRecord(installation), 0u);
  EXPECT_FALSE(scriptSaysRuns(install.root()));
}

// Two installations of one user in one lock directory: each runs its own
// monitor and server and keeps its own record; a second monitor of the same
// installation gives way.
TEST(TextServerOfInstallation, EachInstallationHoldsALockOfItsOwn) {
  MonitorInstall first;
  MonitorInstall second;
  testsupport::ScopedEnv shared("XDG_RUNTIME_DIR", first.root());
  std::vector<monitortest::Run> monitors;
  std::vector<uint32_t> servers;
  for (MonitorInstall* install : {&first, &second}) {
    testsupport::ScopedEnv path("PATH", install->fakeBin() + ":/usr/bin:/bin");
    monitors.push_back(install->start({"-tty"}));
    servers.push_back(install->startedServer(monitors.back()));
    ASSERT_NE(servers.back(), 0u) << testsupport::readFile(monitors.back().errPath);
    ASSERT_FALSE(install->recordedArgs().empty());
  }
  for (const monitortest::Run& monitor : monitors) {
    EXPECT_EQ(first.finish(monitor, 0), -1) << testsupport::readFile(monitor.errPath);
    EXPECT_EQ(testsupport::readFile(monitor.errPath).find("already running"), std::string::npos);
  }
  EXPECT_EQ(baselib::ReadTextServerRecord(canonical(first)), servers[0]);
  EXPECT_EQ(baselib::ReadTextServerRecord(canonical(second)), servers[1]);
  std::string out, err;
  EXPECT_EQ(second.runToEnd({"-tty"}, &out, &err), 0);
  EXPECT_EQ(err, "WARNING: The tika daemon is already running.\n");

  EXPECT_EQ(first.runToEnd({"-kill"}, &out, &err), 0);
  EXPECT_EQ(first.finish(monitors[0]), 0);
  EXPECT_EQ(first.finish(monitors[1], 0), -1) << "the other installation's monitor ended too";
  EXPECT_EQ(KvoNamedLockIsHeld(baselib::MonitorLockName(canonical(first)).c_str()), 0);
  EXPECT_EQ(KvoNamedLockIsHeld(baselib::MonitorLockName(canonical(second)).c_str()), 1);
  EXPECT_EQ(baselib::ReadTextServerRecord(canonical(second)), servers[1]);
  EXPECT_EQ(second.runToEnd({"-kill"}, &out, &err), 0);
  EXPECT_EQ(second.finish(monitors[1]), 0);
}

}  // namespace
