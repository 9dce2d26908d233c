#include "monitor_fixture.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "baselib/process.h"
#include "baselib/proclist.h"

namespace monitortest {
namespace {

namespace fs = std::filesystem;

// Records what its standard streams are (before its arguments, so both are
// there once the arguments are), then blocks in the shell itself until
// killed, so that the process keeps the name "java". The move of the
// arguments is its last child: a forked child bears the name "java" until it
// runs its program, so once the arguments are there the process is alone.
constexpr char kFakeJava[] =
    "#!/bin/sh\n"
    "PATH=/usr/bin:/bin\n"
    "here=$(dirname \"$0\")\n"
    "name=$(basename \"$0\")\n"
    "fifo=\"$here/hold.$$\"\n"
    "mkfifo \"$fifo\" && exec 3<>\"$fifo\" && rm -f \"$fifo\"\n"
    "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
    "printf '%s\\n' \"$streams\" > \"$here/$name.streams\"\n"
    "printf '%s\\n' \"$@\" > \"$here/$name.args.tmp\"\n"
    "mv \"$here/$name.args.tmp\" \"$here/$name.args\"\n"
    "echo \"fake server output\"\n"
    "read -r line <&3\n";

}  // namespace

MonitorInstall::MonitorInstall() {
  fs::create_directories(bin());
  fs::create_directories(jarDir());
  fs::create_directories(confDir() + "/nopa.d");
  fs::create_directories(fakeBin());
  // A copy, since watchsvc finds the jars from its own location; the
  // library it needs is found beside it.
  testsupport::CopyProgram(std::string(ORVOQEL_BIN_DIR) + "/watchsvc", bin() + "/watchsvc");
  fs::create_symlink(std::string(ORVOQEL_BIN_DIR) + "/libbaselib.so", bin() + "/libbaselib.so");
  write("lib/java/orvoqel_zodezod.jar", "");
  write("lib/java/tika-server-standard-2.9.jar", "");
  std::string java = write("fakebin/java", kFakeJava);
  chmod(java.c_str(), 0755);
  write("conf/nopa.d/tikaserver.conf", "[tikaserver]\nTikaServerPort=" + std::to_string(port()) + "\n");

  // The fake is the "java" that watchsvc finds.
  install_.set("PATH", fakeBin() + ":/usr/bin:/bin");
}

MonitorInstall::~MonitorInstall() {
  // Whatever a failed test left running goes, with the servers it started.
  for (uint32_t pid : started_) {
    KvoKillProcessTree(pid);
    KvoWaitProcess(pid, 5000, nullptr);
  }
}

Run MonitorInstall::spawn(const std::string& program, const std::vector<std::string>& args) {
  static int counter = 0;
  Run run;
  std::string stem = root() + "/run" + std::to_string(++counter);
  run.inPath = stem + ".in";
  run.outPath = stem + ".out";
  run.errPath = stem + ".err";
  int in = open(run.inPath.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  int out = open(run.outPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  int err = open(run.errPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  std::vector<const char*> argv = {program.c_str()};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  uint32_t rc = KvoExecArgv(argv.data(), 0, in, out, err, &run.pid);
  close(in);
  close(out);
  close(err);
  if (rc != 0) throw std::runtime_error("cannot start " + program);
  started_.push_back(run.pid);
  return run;
}

Run MonitorInstall::start(const std::vector<std::string>& args) {
  return spawn(bin() + "/watchsvc", args);
}

Run MonitorInstall::startFake(const std::string& name, const std::vector<std::string>& args) {
  std::string path = fakeBin() + "/" + name;
  if (!fs::exists(path)) {
    fs::copy_file(fakeBin() + "/java", path);
    chmod(path.c_str(), 0755);
  }
  return spawn(path, args);
}

int MonitorInstall::finish(const Run& run, int timeoutMs) {
  uint32_t code = 0;
  if (KvoWaitProcess(run.pid, timeoutMs, &code) != 1) return -1;
  return static_cast<int>(code);
}

int MonitorInstall::runToEnd(const std::vector<std::string>& args, std::string* out, std::string* err) {
  Run run = start(args);
  int code = finish(run);
  if (out != nullptr) *out = testsupport::readFile(run.outPath);
  if (err != nullptr) *err = testsupport::readFile(run.errPath);
  return code;
}

bool MonitorInstall::waitForText(const std::string& path, const std::string& text, int timeoutMs) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (testsupport::readFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string MonitorInstall::recordedArgs(const std::string& fake, int timeoutMs) const {
  std::string path = fakeBin() + "/" + fake + ".args";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return testsupport::readFile(path);
}

std::vector<std::string> MonitorInstall::ourJavaProcesses() const {
  struct Search {
    std::string root;
    std::vector<std::string> found;
  } search{root(), {}};
  KvoListOwnProcesses(
      [](const KvoProcessEntry* e, void* user) {
        auto* s = static_cast<Search*>(user);
        if (std::string(e->name) == "java" && std::string(e->commandLine).find(s->root) != std::string::npos)
          s->found.push_back(e->commandLine);
        return 0;
      },
      &search);
  return search.found;
}

uint32_t MonitorInstall::startedServer(const Run& monitor, int timeoutMs) const {
  static const std::string kStarted = "Started tikaserver worker process (pid ";
  if (!waitForText(monitor.errPath, kStarted, timeoutMs)) return 0;
  std::string err = testsupport::readFile(monitor.errPath);
  return static_cast<uint32_t>(strtoul(err.c_str() + err.find(kStarted) + kStarted.size(), nullptr, 10));
}

ForeignListener::ForeignListener(int port, uint32_t uid) {
  int ready[2];
  int hold[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  if (pipe2(hold, O_CLOEXEC) != 0) {
    close(ready[0]);
    close(ready[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(hold[1]);
    // The socket is made after the change of user, so that it is that user's.
    char ok = 0;
    if (setgid(uid) == 0 && setuid(uid) == 0) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 1) == 0;
    }
    ssize_t written = write(ready[1], &ok, 1);
    // Listens until the test lets go, or is gone.
    char end;
    ssize_t got = read(hold[0], &end, 1);
    (void)written;
    (void)got;
    _exit(0);
  }
  close(ready[1]);
  close(hold[0]);
  hold_ = hold[1];
  char ok = 0;
  ok_ = pid_ > 0 && read(ready[0], &ok, 1) == 1 && ok == 1;
  close(ready[0]);
}

ForeignListener::~ForeignListener() {
  if (hold_ >= 0) close(hold_);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

}  // namespace monitortest
