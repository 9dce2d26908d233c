// The steps of one Convert inside the conversion core.
#ifndef SUITEFILTER_CONVERSION_STEPS_H
#define SUITEFILTER_CONVERSION_STEPS_H

#include <string>
#include <vector>

#include "office_conversion.h"

namespace officeconv {

// A failure that becomes the result only when no output turns up; a hard
// one (the memory bound) is the result whatever output there is.
struct PendingError {
  int code = 0;
  std::string text;
  bool hard = false;
};

// The private directory of one conversion: made with mkdtemp (0700) inside
// the work folder, removed with everything in it on destruction.
class Workspace {
public:
  Workspace() = default;
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  // 0, or the errno value.
  int Create(const std::string& workDir, RunPaths& paths);
  // Keeps the directory (the delivered output lives in it).
  void Keep() { path_.clear(); }

private:
  std::string path_;
};

// Writes the reader's data into a new file (mkstemps) in paths.workspace;
// sets paths.input. 0, or an adapter error code with the last error set.
int WriteTemporaryInput(const ConverterFlavor& flavor, const ConversionRecord& record, RunPaths& paths);

// Runs argv in its own process group with HOME and TMPDIR inside the work
// directory, environment added, and its output in logPath, for at most
// timeoutMs and memoryLimitMb (the resident memory of its whole group); the
// whole tree is killed afterwards. Returns 0 when it ended, else a pending
// error (not started: also returned as the result by the caller).
PendingError RunConverter(const ConverterFlavor& flavor, const std::vector<std::string>& argv,
                          const std::vector<std::string>& environment, const RunPaths& paths,
                          const std::string& logPath, int timeoutMs, int memoryLimitMb, bool* started);

// 0 when the content of input is of the kind that name's extension says
// (*kind: the kind found), else an adapter error code with the last error set.
int CheckContentKind(const ConverterFlavor& flavor, const std::string& input, const char* name, int* kind);

// LibreOffice's import filter for a document of the kind found (a filetype
// kind) under the given extension, or null where LibreOffice's own
// detection is to choose (text, markup, the older formats).
const char* ImportFilterFor(int kind, const std::string& extension, const std::string& input);

// Whether a caller's extension (with its dot) is plain enough to be used on
// a file of the work directory: letters and digits, at most 15.
bool PlainExtension(const std::string& extension);

// Removes a directory tree without following symbolic links.
void RemoveTree(const std::string& path);

}  // namespace officeconv

#endif
