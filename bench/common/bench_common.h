// What the benchmarks share: the median of repeated runs, timing a call or a
// program run as a process, scratch directories, and the line that sets our
// figure beside the peer's.
#ifndef BENCH_COMMON_H
#define BENCH_COMMON_H

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// The median; 0 for no values.
double Median(std::vector<double> values);

double MillisecondsSince(Clock::time_point start);
double SecondsSince(Clock::time_point start);

// Milliseconds of one call of run; *ok is what it returned.
template <typename F>
double TimeMs(F&& run, bool* ok) {
  const Clock::time_point start = Clock::now();
  *ok = run();
  return MillisecondsSince(start);
}

// The median milliseconds of rounds calls of op.
double MedianMs(int rounds, const std::function<void()>& op);

std::string ReadFile(const std::string& path);
// n bytes of random noise from seed, and n bytes of plain English lines.
std::string Noise(size_t n, unsigned seed);
std::string Prose(size_t n);
std::string BaseName(const std::string& path);

// A fresh directory $TMPDIR/<prefix>-XXXXXX (/tmp without TMPDIR); "" when
// none could be made.
std::string ScratchDir(const std::string& prefix);

// Runs a program to its end (no shell) with its standard output into
// outPath and its standard input from /dev/null; standard error stays this
// process's unless quiet. Its output, or "" when it did not end with 0.
std::string RunProgram(const std::vector<std::string>& args, const std::string& outPath, bool quiet = false);
// The same, for its exit code (-1: it did not start or end).
int RunProgramCode(const std::vector<std::string>& args, const std::string& outPath, bool quiet = false);

// One run of a program as a process, its output and error discarded.
struct ProgramTime {
  bool ok = false;  // started and ended with 0
  double ms = 0;    // from the start to its end
};
ProgramTime TimeProgram(const std::vector<std::string>& args);

// "<what>: ours <a> <unit> / peer <b> <unit> / ratio <a/b>": for times the
// ratio above 1 means we are slower, for rates that we are faster.
void PrintRatio(const std::string& what, double ours, double peer, const char* unit);

// "machine: <n> cores online, load average <1> <5> <15> (<when>)": the
// goals hold for a machine with nothing else running.
void PrintMachine(const char* when);

// The text server of the build tree whose programs are in binDir, which the
// bench's conversions start on demand: when this goes, the server goes too,
// unless a monitor or server of that tree already ran when this was made.
class OwnTextServer {
public:
  explicit OwnTextServer(std::string binDir);
  ~OwnTextServer();
  OwnTextServer(const OwnTextServer&) = delete;
  OwnTextServer& operator=(const OwnTextServer&) = delete;

private:
  std::string binDir_;
  bool ranBefore_;
};

}  // namespace bench

#endif
