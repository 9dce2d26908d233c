/*
 * Runs the extraction server as a child JVM for the tests and provides small process and file
 * helpers. spawn() forks and execs a program with stdin from /dev/null and stdout and stderr
 * appended to one file. wait_for() polls a child until a deadline and kills it once the deadline
 * passes. start() makes a private temporary directory, launches the server with TMPDIR pointing
 * there, and polls the log until the server prints its port. stop() sends SIGTERM and reaps the
 * child. pid_ is -1 while no child is known, and stop() then does nothing.
 */
#include "test_server.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tikaserver_test {

namespace {

// An unset variable and an empty one both give fallback.
std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// Spawns argv with stdout and stderr into out_path (when given) and extra environment entries.
pid_t spawn(const std::vector<std::string>& args, const std::string& out_path,
            const std::vector<std::string>& extra_env) {
  // argv and envp point into strings owned by args and env_store. They are built before fork, so
  // the child does no allocation between fork and execve.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The extra entries are placed before the inherited environment. For a name given twice, such as
  // TMPDIR, a lookup that takes the first match sees the added value.
  std::vector<std::string> env_store(extra_env);
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string out = out_path.empty() ? "/dev/null" : out_path;
  // Recorded before fork so the child can tell whether its parent has already gone.
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("cannot start " + args[0]);
  if (pid == 0) {
    // The server must not outlive a test process that crashes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, the death signal will never come, so the child
    // quits at once instead of running unowned.
    if (getppid() != parent) _exit(127);
    // O_CLOEXEC on both original descriptors means only the dup2 copies at 0, 1 and 2 survive
    // execve.
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // O_APPEND lets stdout and stderr share one file without overwriting each other.
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // 127 is the exit status both for a child that could not redirect its descriptors and for one
    // whose execve failed.
    if (in < 0 || fd < 0 || dup2(in, 0) < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Waits for pid up to the time limit; -1 (and the process killed) when it did not end.
int wait_for(pid_t pid, int timeout_seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs. A negative result (no such
    // child) gives -1 without killing anything.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      // Past the deadline the child is killed and reaped so no zombie remains; the caller still
      // gets -1.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

// A missing or unreadable file gives "" rather than an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void remove_tree(const std::string& dir) {
  std::error_code ec;
  // Errors are swallowed through ec, so a missing directory is no error.
  std::filesystem::remove_all(dir, ec);
}

// args points to nargs strings, and the program's output is discarded. A time-out, a wait error
// and an end by signal all give -1. A program that could not be executed gives 127.
int run_program(const std::string& program, const std::string* args, int nargs, int timeout_seconds) {
  std::vector<std::string> argv{program};
  for (int i = 0; i < nargs; ++i) argv.push_back(args[i]);
  pid_t pid = spawn(argv, "", {});
  int status = wait_for(pid, timeout_seconds);
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void TestServer::start(const std::vector<std::string>& java_options) {
  // mkdtemp needs a writable, NUL-terminated buffer ending in XXXXXX, hence the copy into a char
  // vector.
  std::string base = env_or("TMPDIR", "/tmp") + "/tikaserver-test-XXXXXX";
  std::vector<char> tmpl(base.begin(), base.end());
  tmpl.push_back('\0');
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl.data();
  log_path_ = dir_ + "/server.log";

  // When TIKASERVER_JAR_DIR is unset, both jar paths start at "/".
  const std::string jars = env_or("TIKASERVER_JAR_DIR", "");
  std::vector<std::string> args{env_or("TIKASERVER_JAVA", "/usr/bin/java"), "-Xmx512m", "-XX:-UseGCOverheadLimit",
                                "-XX:TieredStopAtLevel=1"};
  // The caller's options come before -cp so the JVM reads them as its own options, not as program
  // arguments.
  args.insert(args.end(), java_options.begin(), java_options.end());
  args.insert(args.end(), {"-cp", jars + "/orvoqel_zodezod.jar:" + jars + "/tika-server-orvoqel.jar",
                           "ag.pellam.orvo.filefilter.zodezod.Main",
                           // a small threshold sends the larger test documents through the temporary-file path
                           "-p", "0", "-w", "4", "-l", "4", "-z", "65536"});
  // The server's TMPDIR points into dir_, so its temporary files and work directory land where
  // work_dir() looks and remove_tree() cleans.
  pid_ = spawn(args, log_path_, {"TMPDIR=" + dir_});

  // The log is reread from the start on each round, so a line still being written is simply tried
  // again on the next round.
  const std::string marker = "Listening on 127.0.0.1:";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = read_file(log_path_);
    auto at = text.find(marker);
    if (at != std::string::npos) {
      // atoi reads the digits after the marker and stops at the first non-digit. A line cut before
      // its number gives 0, and polling continues.
      port_ = std::atoi(text.c_str() + at + marker.size());
      if (port_ > 0) return;
    }
    int status = 0;
    // A server that ended early is reaped here and pid_ is cleared, so a later stop() does
    // nothing. The log so far goes into the exception.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("server ended at start:\n" + text);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // On a time-out pid_ still names the child, so a later stop() can still end it.
  throw std::runtime_error("server did not start in time:\n" + read_file(log_path_));
}

int TestServer::stop() {
  // Without a running server this returns -1 and sends no signal.
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  // Allows 30 s for an orderly shutdown. After that wait_for kills the server and the result is
  // -1, not a signalled status.
  int status = wait_for(pid_, 30);
  pid_ = -1;
  return status;
}

std::string TestServer::work_dir() const {
  // The iterator is built without an error code, so a missing dir_ throws. Only the first entry
  // named "zodezod-..." is returned; if there are several, which one comes first depends on
  // directory order.
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    if (e.is_directory() && e.path().filename().string().rfind("zodezod-", 0) == 0) return e.path();
  }
  return "";
}

std::string TestServer::log() const {
  return read_file(log_path_);
}

}  // namespace tikaserver_test
