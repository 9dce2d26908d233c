// watchsvc as a program: start, reuse, single instance, kill mode and the
// failures that end a run, against a fake "java".
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "baselib_internal/text_server_identity.h"
#include "monitor_fixture.h"

namespace {

namespace fs = std::filesystem;
using monitortest::MonitorInstall;

// Joins the items, each followed by a newline, the form in which the fake writes its arguments and
// its streams one per line.
std::string lines(std::initializer_list<std::string> items) {
  std::string text;
  for (const std::string& item : items) text += item + "\n";
  return text;
}

// Every test runs in its own installation tree with its own lock directory;
// servers of other installations on the machine are none of its business.
class WatchsvcTest : public ::testing::Test {
protected:
  // The class path a server of the installation under root runs with.
  static std::string classPath(const std::string& root) {
    // The same two jars the fixture writes, joined with ':'.
    return root + "/lib/java/orvoqel_zodezod.jar:" + root + "/lib/java/tika-server-standard-2.9.jar";
  }
  // A fresh tree for each test. Its destructor kills whatever the test left running.
  MonitorInstall install;
};

TEST_F(WatchsvcTest, StartsTheServerLogsItsOutputAndEndsItOnSigterm) {
  // LogLevel=debug reaches the server as "-l 5", the threads as -w and the threshold as -z. The
  // command line's -HEAP, matched whatever its case, gives -Xmx2G.
  install.write("conf/nopa.conf", "LogLevel=debug\nLogDir=./logs\n");
  const std::string port = std::to_string(install.port());
  install.write("conf/nopa.d/tikaserver.conf",
                "[tikaserver]\nTikaServerPort=" + port + "\nTikaServerThreads=7\nTikaServerSizeThreshold=1000000\n");
  // The log directory is made beforehand. LogDir=./logs is joined to conf.
  fs::create_directories(install.confDir() + "/logs");
  monitortest::Run monitor = install.start({"-HEAP", "2G"});

  std::string jars = install.jarDir() + "/orvoqel_zodezod.jar:" + install.jarDir() + "/tika-server-standard-2.9.jar";
  // The fake records only the arguments after its own name, so the program path is checked in the
  // log instead.
  EXPECT_EQ(install.recordedArgs(),
            lines({"-Xmx2G", "-XX:-UseGCOverheadLimit", "-cp", jars, "ag.pellam.orvo.filefilter.zodezod.Main", "-p",
                   port, "-z", "1000000", "-w", "7", "-l", "5"}));

  // A second monitor gives way without touching the server.
  std::string out, err;
  // The one java process of this tree shows the second monitor neither touched the server nor
  // started another.
  EXPECT_EQ(install.runToEnd({}, &out, &err), 0);
  EXPECT_EQ(err, "WARNING: The tika daemon is already running.\n");
  EXPECT_EQ(install.ourJavaProcesses().size(), 1u);

  // SIGTERM makes the monitor end its server before exiting with 0, so no java of this tree
  // remains.
  kill(static_cast<pid_t>(monitor.pid), SIGTERM);
  EXPECT_EQ(install.finish(monitor), 0);
  EXPECT_TRUE(install.ourJavaProcesses().empty());

  std::string log;
  // The monitor's log is the file whose name begins with "watchsvc_", its pid and "_"; the rest of
  // the name is not checked.
  for (const auto& entry : fs::directory_iterator(install.confDir() + "/logs"))
    if (entry.path().filename().string().starts_with("watchsvc_" + std::to_string(monitor.pid) + "_"))
      log = testsupport::readFile(entry.path());
  for (const char* part : {"Orvoqel monitor daemon for Apache Tika starts.", "Started tikaserver worker process (pid ",
                           "fake server output", "Break flag set. Terminating tikaserver worker.", "Exiting"})
    EXPECT_NE(log.find(part), std::string::npos) << part << "\n" << log;
  // The log holds the launch command in DisplayCommandLine's form, with the program and the class
  // path quoted.
  EXPECT_NE(log.find("\"" + install.fakeBin() + "/java\" -Xmx2G -XX:-UseGCOverheadLimit -cp \"" + jars + "\""),
            std::string::npos)
      << log;
}

// The server outlives whoever started the monitor: it never gets the
// monitor's input, and writes into the monitor's log (with -tty onto its
// console), or without a log nowhere.
TEST_F(WatchsvcTest, ServerGetsItsOwnStreams) {
  // Null: with level 0 there is no log. Log: the server writes into the monitor's log file.
  // Console: with -tty it writes onto the monitor's own output and error.
  enum class Output { Null, Log, Console };
  struct Case {
    std::vector<std::string> args;
    Output output;
  } cases[] = {
      {{"-loglevel", "0"}, Output::Null},
      {{"-loglevel", "5"}, Output::Log},
      {{"-tty", "-loglevel", "5"}, Output::Console},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    monitortest::Run monitor = install.start(c.args);
    ASSERT_FALSE(install.recordedArgs().empty());
    // "/dev/null" is what the streams should be when there is no log. With a log, the file is
    // looked for under root/tmp, since the fixture sets no LogDir.
    std::string log = "/dev/null";
    if (c.output == Output::Log) {
      for (const auto& entry : fs::directory_iterator(install.root() + "/tmp"))
        if (entry.path().filename().string().starts_with("watchsvc_" + std::to_string(monitor.pid) + "_"))
          log = entry.path().string();
    }
    std::string out = c.output == Output::Console ? monitor.outPath : log;
    std::string err = c.output == Output::Console ? monitor.errPath : log;
    // The fake recorded its descriptors 0, 1 and 2 in that order. Its input is /dev/null, never
    // the monitor's input file, while its output and error share one target.
    EXPECT_EQ(testsupport::readFile(install.fakeBin() + "/java.streams"), lines({"/dev/null", out, err}));
    kill(static_cast<pid_t>(monitor.pid), SIGTERM);
    EXPECT_EQ(install.finish(monitor), 0);
    // Removing the records lets the next case's waits see the next server only.
    fs::remove(install.fakeBin() + "/java.args");
    fs::remove(install.fakeBin() + "/java.streams");
  }
}

TEST_F(WatchsvcTest, ReusesAndKillsOnlyTheServerOfItsOwnInstallation) {
  // Servers of two other installations, one of them in a directory whose
  // name ends like this tree's.
  std::vector<monitortest::Run> foreign;
  // The second root is "/elsewhere" followed by this tree's root, so its jar paths end exactly
  // like ours. Only a match of the whole path may make a server ours.
  for (const std::string& root : {std::string("/elsewhere"), "/elsewhere" + install.root()}) {
    foreign.push_back(install.startFake("java", {"-cp", classPath(root), "Main"}));
    ASSERT_FALSE(install.recordedArgs().empty());
    fs::remove(install.fakeBin() + "/java.args");
  }
  std::string out, err;
  // With only foreign servers running, -kill finds nothing of its own, exits 1 and reports it on
  // standard error.
  EXPECT_EQ(install.runToEnd({"-kill"}, &out, &err), 1);
  EXPECT_EQ(err, "Orvoqel server for Apache Tika is not running.\n");

  monitortest::Run server = install.startFake("java", {"-cp", classPath(install.root()), "Main"});
  ASSERT_FALSE(install.recordedArgs().empty());
  fs::remove(install.fakeBin() + "/java.args");

  // A server of ours that already runs is reused: no new fake records arguments, and the server
  // record names the reused pid.
  monitortest::Run monitor = install.start({"-tty"});
  ASSERT_TRUE(install.waitForText(monitor.errPath, "Reuse possible - will not start a new java process."))
      << testsupport::readFile(monitor.errPath);
  EXPECT_NE(testsupport::readFile(monitor.errPath)
                .find("Existing java process found that runs the tika server (pid " + std::to_string(server.pid) + ")"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(install.fakeBin() + "/java.args"));
  EXPECT_EQ(baselib::ReadTextServerRecord(fs::canonical(install.root()).string()), server.pid);

  // -kill names the server's pid before ending it. The monitor then ends with 0, because its
  // server has ended.
  EXPECT_EQ(install.runToEnd({"-kill"}, &out, &err), 0);
  EXPECT_EQ(out, "Orvoqel server for Apache Tika is running (pid " + std::to_string(server.pid) + ").\nTerminated.\n");
  EXPECT_EQ(install.finish(monitor), 0);  // its server ended

  // -K works like -kill, and nothing of ours is left.
  EXPECT_EQ(install.runToEnd({"-K"}, &out, &err), 1);
  EXPECT_EQ(err, "Orvoqel server for Apache Tika is not running.\n");
  for (const monitortest::Run& other : foreign) {
    // finish with a zero timeout returning -1 shows each foreign fake outlived both kills.
    EXPECT_EQ(install.finish(other, 0), -1) << "another installation's server was ended";
    kill(static_cast<pid_t>(other.pid), SIGKILL);
    install.finish(other);
  }
}

// A process of another user on the server's port: this user can neither
// see nor end it, and a server of ours could not listen there. Our own
// user's listener is not named: it is not in another user's hands.
TEST_F(WatchsvcTest, AnotherUsersListenerOnThePortIsNamed) {
  // ForeignListener changes its user id, which needs root.
  if (geteuid() != 0) GTEST_SKIP() << "only root can listen as another user";
  std::string out, err;
  {
    // A listener of our own user on the port is not named; -kill only reports that no server runs.
    monitortest::ForeignListener own(install.port(), geteuid());
    ASSERT_TRUE(own.ok());
    EXPECT_EQ(install.runToEnd({"-kill"}, &out, &err), 1);
    EXPECT_EQ(err, "Orvoqel server for Apache Tika is not running.\n");
  }
  monitortest::ForeignListener other(install.port(), 65534);
  ASSERT_TRUE(other.ok());
  const std::string advice = "a process of user id 65534 listens on 127.0.0.1:" + std::to_string(install.port()) +
                             ", the Tika server's port; give this installation a port of its own with "
                             "TikaServerPort in " +
                             install.serverConf();
  EXPECT_EQ(install.runToEnd({"-kill"}, &out, &err), 1);
  EXPECT_EQ(out, "");
  // After the not-running line, -kill gives the advice as a sentence of its own, its first letter
  // made capital, and standard output stays empty.
  EXPECT_EQ(err, "Orvoqel server for Apache Tika is not running.\nA" + advice.substr(1) + ".\n");

  // The starter hears why; no server was started to fail on the port.
  EXPECT_EQ(install.runToEnd({}, &out, &err), 1);
  // Starting fails with code 1 before any java is launched, as the missing java.args and the empty
  // process list show.
  EXPECT_EQ(err, "ERROR: Unable to start the Tika server: " + advice + "\n");
  EXPECT_FALSE(fs::exists(install.fakeBin() + "/java.args"));
  EXPECT_TRUE(install.ourJavaProcesses().empty());
}

TEST_F(WatchsvcTest, ServerUnderAnotherProgramNameIsNotReused) {
  // A fake named "javaw" runs with our class path.
  monitortest::Run other = install.startFake("javaw", {"-cp", classPath(install.root()), "Main"});
  ASSERT_FALSE(install.recordedArgs("javaw").empty());
  monitortest::Run monitor = install.start({"-tty", "-loglevel", "4"});
  // The monitor does not reuse it, because only a process named "java" counts, and starts a java
  // of its own.
  EXPECT_FALSE(install.recordedArgs("java").empty());
  // SIGINT ends the monitor with 0, as SIGTERM does.
  kill(static_cast<pid_t>(monitor.pid), SIGINT);
  EXPECT_EQ(install.finish(monitor), 0);
  kill(static_cast<pid_t>(other.pid), SIGKILL);
  install.finish(other);
}

TEST_F(WatchsvcTest, JavaFromJavaHomeWhenPathHasNone) {
  fs::create_directories(install.root() + "/emptybin");
  // PATH holds only an empty directory, so no java is found there and the monitor falls back to
  // JAVA_HOME.
  testsupport::ScopedEnv path("PATH", install.root() + "/emptybin");
  std::string home = install.root() + "/jdk";
  fs::create_directories(home + "/bin");
  // A copy of the fake records its arguments beside itself, under the JDK's bin.
  fs::copy_file(install.fakeBin() + "/java", home + "/bin/java");
  testsupport::ScopedEnv javaHome("JAVA_HOME", home);

  monitortest::Run monitor = install.start({"-tty"});
  ASSERT_TRUE(install.waitForText(monitor.errPath, "Started tikaserver worker process"))
      << testsupport::readFile(monitor.errPath);
  EXPECT_NE(
      testsupport::readFile(monitor.errPath).find("Java executable not found on PATH. Attempting default location."),
      std::string::npos);
  // No -heap option and no heap setting give the default -Xmx1G.
  EXPECT_TRUE(install.waitForText(home + "/bin/java.args", "-Xmx1G"));
  kill(static_cast<pid_t>(monitor.pid), SIGTERM);
  EXPECT_EQ(install.finish(monitor), 0);
}

TEST_F(WatchsvcTest, MissingServerJarEndsTheRunWithCode1) {
  fs::remove(install.jarDir() + "/tika-server-standard-2.9.jar");
  // A directory named like the server jar does not match, so the server jar counts as missing and
  // the run ends with 1.
  fs::create_directories(install.jarDir() + "/tika-server-dir.jar");  // a directory does not count
  std::string out, err;
  EXPECT_EQ(install.runToEnd({"-tty"}, &out, &err), 1);
  EXPECT_NE(err.find("Unable to find tikaserver jar file at " + install.jarDir()), std::string::npos) << err;
  EXPECT_TRUE(install.ourJavaProcesses().empty());

  // Our own jar: without it the server could only fail to find its main class.
  fs::remove_all(install.jarDir() + "/tika-server-dir.jar");
  install.write("lib/java/tika-server-standard-2.9.jar", "");
  // With the server jar back but our own jar gone, the run fails before any server is started.
  fs::remove(install.jarDir() + "/orvoqel_zodezod.jar");
  EXPECT_EQ(install.runToEnd({}, &out, &err), 1);
  EXPECT_EQ(err, "ERROR: Tika server JAR file not found at " + install.jarDir() + "/orvoqel_zodezod.jar\n");
  EXPECT_TRUE(install.ourJavaProcesses().empty());

  fs::remove_all(install.jarDir());
  // With the jar directory gone, the error names the directory that cannot be read.
  EXPECT_EQ(install.runToEnd({"-tty"}, &out, &err), 1);
  EXPECT_NE(err.find("Unable to read directory \"" + install.jarDir() + "\""), std::string::npos) << err;
}

TEST_F(WatchsvcTest, HelpPrintsTheUsage) {
  std::string out, err;
  // --HELP matches despite the case and the double dash. Help wins over -kill: usage is printed
  // and the exit code is 0.
  EXPECT_EQ(install.runToEnd({"--HELP", "-kill"}, &out, &err), 0);
  EXPECT_EQ(out,
            "USAGE: watchsvc [OPTIONS]\n\nOPTIONS:\n"
            "  -tty               Run the watchsvc program with console output\n"
            "  -loglevel <level>  Set log level (0 .. 5) - default is 4 (info)\n"
            "  -kill              Terminate watchsvc and its child processes\n"
            "  -threads <count>   Max number of worker threads for the Tika server\n"
            "  -maxsize <bytes>   Threshold over which to use temporary files\n"
            "  -heap <xmx>        Java max heap size\n\n");
}

}  // namespace
