// The steps of one Convert inside the conversion core.
#ifndef SUITEFILTER_CONVERSION_STEPS_H
#define SUITEFILTER_CONVERSION_STEPS_H

#include <string>
#include <vector>

#include "office_conversion.h"

namespace officeconv {

// A failure that becomes the result only when no output turns up.
struct PendingError {
  int code = 0;
  std::string text;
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

// Runs argv in its own process group with HOME set to paths.home and its
// output in logPath, for at most timeoutMs; the whole group is killed
// afterwards. Returns 0 when it ended, else a pending error (not started:
// also returned as the result by the caller).
PendingError RunConverter(const ConverterFlavor& flavor, const std::vector<std::string>& argv,
                          const RunPaths& paths, const std::string& logPath, int timeoutMs, bool* started);

// Removes a directory tree without following symbolic links.
void RemoveTree(const std::string& path);

}  // namespace officeconv

#endif
