// restfilter starting watchsvc when no monitor holds its lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adaptercommon/contract_exports.h"
#include "baselib/process.h"
#include "baselib/proclist.h"
#include "fake_tika_server.h"
#include "private_install.h"

namespace {

// The fake servers of these tests play the installation's own server.
[[maybe_unused]] const int g_playsServer = faketika::PlayInstallationServer();

namespace fs = std::filesystem;

void collect(void* user, int, int, const char* text) {
  static_cast<std::string*>(user)->append(text).append("\n");
}

// The probe in a bin/ of its own, finding its libraries beside it as in an
// installation. It is named "java": it plays the installation's server in
// its own process, and restfilter in it finds watchsvc beside it.
void InstallProbe(const std::string& bin) {
  fs::create_directories(bin);
  fs::copy_file(testsupport::testBinDir() + "/restfilter_start_probe", bin + "/java");
  for (const auto& entry : fs::directory_iterator(ORVOQEL_BIN_DIR)) {
    if (entry.path().extension() == ".so")
      fs::create_symlink(entry.path(), bin + "/" + entry.path().filename().string());
  }
}

TEST(RestfilterMonitorStart, MissingWatchsvcIsLoggedAndTheConversionGoesOn) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path());
  faketika::FakeTikaServer server([](const faketika::Request&) {
    faketika::Response r;
    r.headers.push_back("X-ZODEZOD-DONE: 1");
    return r;
  });
  ASSERT_TRUE(server.ok());
  std::string log;
  InitializeAdapter();
  SetLogCallback(collect, 5, &log);
  SetAdapterProperty("TikaServerPort", std::to_string(server.port()).c_str());
  std::string path = dir.write("a.txt", "text");
  ConversionHandle h = ConversionOpenFile(1, path.c_str());
  EXPECT_EQ(Convert(h, nullptr), 0);
  ConversionClose(h);
  SetLogCallback(nullptr, 0, nullptr);
  UninitializeAdapter();

  char self[1024];
  ASSERT_NE(GetExecutablePath(self, sizeof self), nullptr);
  EXPECT_NE(log.find(std::string("tikaserver/startserver/access: File not found: ") + self + "/watchsvc"),
            std::string::npos)
      << log;
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/text");
}

// The probe program, copied beside a fake watchsvc, starts it with the log
// level and polls /status until the fake server comes up.
TEST(RestfilterMonitorStart, StartsWatchsvcBesideTheProgramAndWaitsForTheServer) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path());
  std::string bin = dir.path() + "/bin";
  InstallProbe(bin);
  std::string script = dir.write("bin/watchsvc",
                                 "#!/bin/sh\n"
                                 "here=$(dirname \"$0\")\n"
                                 "printf '%s\\n' \"$@\" > \"$here/watchsvc.args\"\n"
                                 "sleep 0.3\n"
                                 ": > \"$here/started\"\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);

  std::string outPath = dir.file("probe.out");
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  std::string probe = bin + "/java";
  const char* argv[] = {probe.c_str(), bin.c_str(), nullptr};
  uint32_t pid = 0;
  EXPECT_EQ(KvoExecArgv(argv, 1, -1, out, out, &pid), 0u);
  close(out);

  std::string output = testsupport::readFile(outPath);
  EXPECT_EQ(testsupport::readFile(bin + "/watchsvc.args"), "-loglevel\n5\n");
  EXPECT_NE(output.find("4/0 tikaserver/startserver: Started watchsvc (pid: "), std::string::npos) << output;
  EXPECT_NE(output.find("4/2003 tikaserver/Convert: The Tika server is not yet up and running. Waiting..."),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("status requests=0"), std::string::npos) << output;
  EXPECT_NE(output.find("result=0"), std::string::npos) << output;
}

// A stand-in for the Java server: records its pid, tells the probe it is
// up, then waits (as the same process, with the same streams) to be killed.
std::string fakeJava(const std::string& bin) {
  return "#!/bin/sh\n"
         "echo $$ > \"$(dirname \"$0\")/java.pid\"\n"
         ": > \"" +
         bin +
         "/started\"\n"
         "exec /bin/sleep 600\n";
}

// A process that runs (a zombie no longer does).
bool running(uint32_t pid) {
  std::string stat = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

std::string streamOf(uint32_t pid, int fd) {
  std::error_code ec;
  auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
  return ec ? "(" + ec.message() + ")" : target.string();
}

std::vector<uint32_t> programsStartingWith(const std::string& prefix) {
  struct Search {
    std::string prefix;
    std::vector<uint32_t> pids;
  } search{prefix, {}};
  KvoListOwnProcesses(
      [](const KvoProcessEntry* e, void* user) {
        auto* s = static_cast<Search*>(user);
        if (std::string(e->commandLine).starts_with(s->prefix)) s->pids.push_back(e->pid);
        return 0;
      },
      &search);
  return search.pids;
}

// Everything a descriptor yields until its end; false when the end has not
// come within the time limit.
bool readToEnd(int fd, std::string& text, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n == 0) return true;
    if (n < 0) return false;
    text.append(chunk, static_cast<size_t>(n));
  }
}

// An installation tree with the probe and the real watchsvc in bin/, jars
// (empty files) in lib/java and a fake "java" that plays the server; the
// environment points the lock, the registry and temporary files into it.
// Whatever runs from the tree goes at the end, also after a failure.
struct ProbeTree {
  ProbeTree() {
    for (const std::string& sub : {bin, tmp, dir.path() + "/lib/java", dir.path() + "/fakebin"})
      fs::create_directories(sub);
    InstallProbe(bin);
    fs::copy_file(std::string(ORVOQEL_BIN_DIR) + "/watchsvc", bin + "/watchsvc");
    dir.write("lib/java/orvoqel_zodezod.jar", "");
    dir.write("lib/java/tika-server-standard-2.9.jar", "");
    std::string java = dir.write("fakebin/java", fakeJava(bin));
    chmod(java.c_str(), 0755);
    auto set = [this](const char* name, std::optional<std::string> value) {
      env.push_back(std::make_unique<testsupport::ScopedEnv>(name, value));
    };
    // The tree's private installation (TMPDIR is its tmp/), the fake first on PATH.
    for (const auto& [name, value] : testsupport::PrivateEnvironment(dir.path())) set(name.c_str(), value);
    set("PATH", dir.path() + "/fakebin:/usr/bin:/bin");
  }
  ~ProbeTree() {
    std::vector<uint32_t> left = programsStartingWith(bin + "/");
    for (uint32_t pid : left) kill(static_cast<pid_t>(pid), SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (uint32_t pid : left)
      while (running(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (uint32_t pid : left) KvoKillProcessTree(pid);
    std::string server = testsupport::readFile(dir.path() + "/fakebin/java.pid");
    if (!server.empty() && running(static_cast<uint32_t>(std::stoul(server))))
      kill(static_cast<pid_t>(std::stoul(server)), SIGKILL);
  }
  // The files that start with prefix in the tree's temporary directory.
  std::vector<std::string> tempFiles(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(tmp))
      if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path().string());
    return found;
  }

  testsupport::TempDir dir;
  const std::string bin = dir.path() + "/bin";
  const std::string tmp = dir.path() + "/tmp";
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> env;
};

// The probe, copied into an installation tree beside the real watchsvc,
// starts the monitor, which starts a fake "java". The probe's output is a
// pipe: it must reach its end when the probe ends, while the monitor and its
// server run on with their log or /dev/null and never the probe's input.
TEST(RestfilterMonitorStart, StartedMonitorAndServerKeepNoneOfTheStartersStreams) {
  for (int level : {0, 5}) {
    SCOPED_TRACE("log level " + std::to_string(level));
    ProbeTree tree;
    testsupport::TempDir& dir = tree.dir;
    const std::string& bin = tree.bin;
    const std::string& tmp = tree.tmp;

    std::string inPath = dir.write("probe.in", "");
    int in = open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    std::string probe = bin + "/java";
    std::string levelText = std::to_string(level);
    const char* argv[] = {probe.c_str(), bin.c_str(), levelText.c_str(), nullptr};
    uint32_t probePid = 0;
    uint32_t rc = KvoExecArgv(argv, 0, in, pipeFds[1], pipeFds[1], &probePid);
    close(in);
    close(pipeFds[1]);
    ASSERT_EQ(rc, 0u);
    std::string output;
    bool ended = readToEnd(pipeFds[0], output, std::chrono::minutes(2));
    close(pipeFds[0]);
    uint32_t code = 99;
    EXPECT_EQ(KvoWaitProcess(probePid, 120000, &code), 1);
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(ended) << "the probe's output pipe stayed open after it ended";
    EXPECT_NE(output.find("result=0"), std::string::npos) << output;

    std::vector<uint32_t> monitors = programsStartingWith(bin + "/watchsvc");
    ASSERT_EQ(monitors.size(), 1u) << output;
    std::string serverPid = testsupport::readFile(dir.path() + "/fakebin/java.pid");
    ASSERT_FALSE(serverPid.empty());
    const uint32_t server = static_cast<uint32_t>(std::stoul(serverPid));
    EXPECT_TRUE(running(monitors[0]));
    EXPECT_TRUE(running(server));
    if (level > 0) {
      EXPECT_NE(output.find("Started watchsvc (pid: " + std::to_string(monitors[0]) + ")"), std::string::npos)
          << output;
    }

    // The monitor runs in a session of its own, not in the probe's.
    EXPECT_NE(getsid(static_cast<pid_t>(monitors[0])), getsid(0));
    // Input is /dev/null; output and error the monitor's log. Without a log
    // the server writes nowhere, and the monitor into the pipe its starter
    // read while the server came up; no file of the start is left.
    EXPECT_TRUE(tree.tempFiles("watchsvc_start_").empty());
    std::string log;
    if (level > 0) {
      for (const auto& entry : fs::directory_iterator(tmp))
        if (entry.path().filename().string().starts_with("watchsvc_" + std::to_string(monitors[0]) + "_"))
          log = entry.path().string();
      ASSERT_FALSE(log.empty()) << "no log of the monitor in " << tmp;
    }
    for (uint32_t pid : {monitors[0], server}) {
      SCOPED_TRACE("pid " + std::to_string(pid));
      EXPECT_EQ(streamOf(pid, 0), "/dev/null");
      for (int fd : {1, 2}) {
        std::string stream = streamOf(pid, fd);
        if (level > 0) EXPECT_EQ(stream, log);
        else if (pid == server) EXPECT_EQ(stream, "/dev/null");
        else EXPECT_TRUE(stream.starts_with("pipe:[")) << stream;
      }
    }
  }
}

// A monitor that cannot start the server (here: no Java) ends at once; the
// conversion stops waiting then, and its error says why and where to look.
TEST(RestfilterMonitorStart, MonitorThatCannotStartTheServerFailsTheConversionAtOnce) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path());
  testsupport::ScopedEnv tmpdir("TMPDIR", dir.path());
  testsupport::ScopedEnv tmp("TMP", std::nullopt);
  std::string bin = dir.path() + "/bin";
  InstallProbe(bin);
  const std::string cause = "Java executable not found on this system. Unable to continue.";
  std::string script = dir.write("bin/watchsvc", "#!/bin/sh\necho 'ERROR: " + cause + "' >&2\nexit 1\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);

  std::string outPath = dir.file("probe.out");
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  std::string probe = bin + "/java";
  const char* argv[] = {probe.c_str(), bin.c_str(), "0", nullptr};
  uint32_t pid = 0;
  EXPECT_EQ(KvoExecArgv(argv, 1, -1, out, out, &pid), 0u);
  close(out);

  std::string output = testsupport::readFile(outPath);
  EXPECT_NE(output.find("result=2020"), std::string::npos) << output;
  const std::string prefix =
      "error=The Tika server could not be started: " + cause + " (see " + dir.path() + "/watchsvc_start_";
  size_t at = output.find(prefix);
  ASSERT_NE(at, std::string::npos) << output;
  size_t from = output.find("(see ", at) + 5;
  size_t end = output.find(')', from);
  ASSERT_NE(end, std::string::npos);
  std::string startLog = output.substr(from, end - from);
  EXPECT_EQ(testsupport::readFile(startLog), "ERROR: " + cause + "\n");
  // Not sent to a server that is not there, and no 21 s of polling.
  size_t statusAt = output.find("status requests=");
  ASSERT_NE(statusAt, std::string::npos);
  EXPECT_LT(std::stoi(output.substr(statusAt + 16)), 20) << output;
}

// Runs the probe in the tree at a log level to its end; its output.
std::string RunProbe(const ProbeTree& tree, const char* level) {
  std::string outPath = tree.dir.file("probe.out");
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return "(no output file)";
  std::string probe = tree.bin + "/java";
  const char* argv[] = {probe.c_str(), tree.bin.c_str(), level, nullptr};
  uint32_t pid = 0;
  uint32_t rc = KvoExecArgv(argv, 1, -1, out, out, &pid);
  close(out);
  return rc != 0 ? "(probe not started)" : testsupport::readFile(outPath);
}

// Without the server's own jar the server could only end with its main class
// not found, which at log level 0 nobody would read: the monitor names the
// missing jar, and the caller's error and the start's file carry that.
TEST(RestfilterMonitorStart, MissingServerJarIsTheCauseTheCallerReads) {
  ProbeTree tree;
  const std::string jar = fs::canonical(tree.dir.path()).string() + "/lib/java/orvoqel_zodezod.jar";
  fs::remove(jar);
  std::string output = RunProbe(tree, "0");
  EXPECT_NE(output.find("result=2020"), std::string::npos) << output;
  const std::string cause = "Tika server JAR file not found at " + jar;
  const std::string prefix =
      "error=The Tika server could not be started: " + cause + " (see " + tree.tmp + "/watchsvc_start_";
  ASSERT_NE(output.find(prefix), std::string::npos) << output;
  std::vector<std::string> logs = tree.tempFiles("watchsvc_start_");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(output.find(logs[0] + ")"), std::string::npos) << output;
  EXPECT_EQ(testsupport::readFile(logs[0]), "ERROR: " + cause + "\n");
  EXPECT_TRUE(fs::exists(tree.dir.path() + "/fakebin") && !fs::exists(tree.dir.path() + "/fakebin/java.pid"));
}

// A worker killed while its monitor starts leaves no file of that start,
// even when the monitor then fails.
TEST(RestfilterMonitorStart, KilledStarterLeavesNoStartFile) {
  ProbeTree tree;
  fs::remove(tree.bin + "/watchsvc");
  std::string script = tree.dir.write("bin/watchsvc",
                                      "#!/bin/sh\n"
                                      "here=$(dirname \"$0\")\n"
                                      ": > \"$here/monitor.started\"\n"
                                      "sleep 1\n"
                                      ": > \"$here/monitor.done\"\n"
                                      "echo 'ERROR: too late for anyone' >&2\n"
                                      "exit 1\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  std::string probe = tree.bin + "/java";
  const char* argv[] = {probe.c_str(), tree.bin.c_str(), "0", nullptr};
  uint32_t pid = 0;
  ASSERT_EQ(KvoExecArgv(argv, 0, -1, -1, -1, &pid), 0u);
  auto waitFor = [](const std::string& path) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return fs::exists(path);
  };
  bool started = waitFor(tree.bin + "/monitor.started");
  KvoKillProcess(pid);
  KvoWaitProcess(pid, 10000, nullptr);
  ASSERT_TRUE(started);
  ASSERT_TRUE(waitFor(tree.bin + "/monitor.done"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(tree.tempFiles("watchsvc_start_").empty());
}

}  // namespace
