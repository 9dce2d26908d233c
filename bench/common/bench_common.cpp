/*
 * Gives the benchmarks their shared tools: steady-clock timing and medians, deterministic
 * generated data, scratch directories, child processes with redirected streams, and report lines.
 * RunProgram, RunProgramCode and TimeProgram all go through Run, which starts the program and
 * waits for its exit code. OwnTextServer records at construction whether a monitor or text server
 * of the build tree already runs. Its destructor stops the server with watchsvc -kill only when
 * nothing was running before.
 */
#include "bench_common.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "baselib/namedlock.h"
#include "baselib/process.h"
#include "baselib_internal/text_server_identity.h"

namespace bench {

// The vector is a copy, so sorting it leaves the caller's values alone. An odd count takes the
// middle value: {5,1,3} gives 3. An even count averages the two middle values: {4,1,3,2} sorts to
// 1,2,3,4 and gives 2.5.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each round is timed on its own, so one slow round moves the median less than it would move a
// mean; zero rounds give 0 through Median.
double MedianMs(int rounds, const std::function<void()>& op) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const Clock::time_point start = Clock::now();
    op();
    times.push_back(MillisecondsSince(start));
  }
  return Median(times);
}

// The whole file is read through its stream buffer in one step; a path that cannot be opened gives
// an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// mt19937 is deterministic, so the same seed always gives the same bytes; each byte is the low 8
// bits of one 32-bit draw.
std::string Noise(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

// The fixed line is repeated until it reaches n bytes, then truncated to exactly n, so the last
// line may be cut; n of 0 gives "".
std::string Prose(size_t n) {
  static const std::string line = "The quarterly figures were reviewed and the ledger closed without remarks.\n";
  std::string out;
  while (out.size() < n) out += line;
  out.resize(n);
  return out;
}

// Only '/' separates the parts, and a trailing slash gives "": "a/b/" gives "".
std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ScratchDir(const std::string& prefix) {
  const char* tmp = getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp replaces the X's in place, so on success pattern holds the name of the directory it
  // made.
  return mkdtemp(pattern.data()) == nullptr ? "" : pattern;
}

namespace {

// Runs args to its end with the given streams (-1: this process's); its
// exit code, or -1 when it did not start or end.
int Run(const std::vector<std::string>& args, int in, int out, int err) {
  // The pointers refer into args, which outlives the call; the array ends with the null pointer
  // that exec-style calls expect.
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  uint32_t pid = 0;
  // A nonzero return or a pid of 0 both mean the program did not start.
  if (KvoExecArgv(argv.data(), 0, in, out, err, &pid) != 0 || pid == 0) return -1;
  uint32_t code = 1;
  // Only a wait result of 1 yields the program's code; any other result gives -1.
  return KvoWaitProcess(pid, 600000, &code) == 1 ? static_cast<int>(code) : -1;
}

}  // namespace

int RunProgramCode(const std::vector<std::string>& args, const std::string& outPath, bool quiet) {
  // O_TRUNC discards output from an earlier run; O_CLOEXEC keeps the descriptor from leaking into
  // programs this process starts later.
  const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  // When the output file cannot be opened, the program is not run at all. When /dev/null cannot be
  // opened, null is -1, so standard input falls back to this process's own.
  const int code = out < 0 ? -1 : Run(args, null, out, quiet ? null : -1);
  if (out >= 0) close(out);
  if (null >= 0) close(null);
  return code;
}

std::string RunProgram(const std::vector<std::string>& args, const std::string& outPath, bool quiet) {
  // An empty output from a program that exits with 0 cannot be told apart from a failure.
  return RunProgramCode(args, outPath, quiet) == 0 ? ReadFile(outPath) : "";
}

ProgramTime TimeProgram(const std::vector<std::string>& args) {
  // All three of the child's streams go to /dev/null, so terminal output does not count toward the
  // time.
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  ProgramTime time;
  const Clock::time_point start = Clock::now();
  time.ok = Run(args, null, null, null) == 0;
  // The time includes starting the process and waiting for it, not only its own work.
  time.ms = MillisecondsSince(start);
  if (null >= 0) close(null);
  return time;
}

void PrintMachine(const char* when) {
  std::string load = ReadFile("/proc/loadavg");
  std::istringstream fields(load);
  std::string one, five, fifteen;
  // /proc/loadavg begins with the 1-, 5- and 15-minute averages; if the file cannot be read, all
  // three print as empty strings.
  fields >> one >> five >> fifteen;
  std::printf("machine: %ld cores online, load average %s %s %s (%s)\n", sysconf(_SC_NPROCESSORS_ONLN), one.c_str(),
              five.c_str(), fifteen.c_str(), when);
}

void PrintRatio(const std::string& what, double ours, double peer, const char* unit) {
  std::printf("%s: ours %.3f %s / peer %.3f %s / ratio %.2f\n", what.c_str(), ours, unit, peer, unit,
              peer > 0 ? ours / peer : 0.0);
}

namespace {

// The tree's monitor holds its lock, or its server runs, by the rules the
// monitor and restfilter go by. An answer of "unknown" counts as running, so
// that nothing is stopped that this did not start.
bool TextServerRuns(const std::string& binDir) {
  std::error_code error;
  const std::string dir = std::filesystem::weakly_canonical(binDir, error).string();
  // A path that cannot be resolved counts as running, so the destructor never stops a server it
  // cannot place.
  if (error) return true;
  const std::string installation = baselib::InstallationOfProgramDir(dir);
  if (KvoNamedLockIsHeld(baselib::MonitorLockName(installation).c_str()) != 0) return true;
  uint32_t pid = 0;
  // A nonzero result from FindTextServer counts as running, as does a pid it found.
  return baselib::FindTextServer(installation, &pid) != 0 || pid != 0;
}

}  // namespace

// binDir_ is declared before ranBefore_, so it is already filled when TextServerRuns reads it; the
// moved-from parameter binDir must not be used here.
OwnTextServer::OwnTextServer(std::string binDir) : binDir_(std::move(binDir)), ranBefore_(TextServerRuns(binDir_)) {}

OwnTextServer::~OwnTextServer() {
  // The kill runs quietly with its output discarded, and its exit code is ignored.
  if (!ranBefore_) RunProgramCode({binDir_ + "/watchsvc", "-kill"}, "/dev/null", true);
}

}  // namespace bench
