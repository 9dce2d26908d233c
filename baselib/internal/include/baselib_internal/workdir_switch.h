// Runs a call into a plug-in library inside the plug-in's working directory
// and returns to the previous directory afterwards.
#ifndef BASELIB_INTERNAL_WORKDIR_SWITCH_H
#define BASELIB_INTERNAL_WORKDIR_SWITCH_H

#include <fcntl.h>
#include <unistd.h>

namespace baselib {

// The previous directory is held as a descriptor, so the process gets back
// to it even when its path has changed or is longer than any buffer. An empty
// directory, or one that cannot be entered, leaves the current one as it is.
class WorkDirSwitch {
public:
  explicit WorkDirSwitch(const char* directory) {
    if (directory == nullptr || directory[0] == '\0') return;
    // Without a way back we stay where we are.
    saved_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory we may enter but not list still gives a handle to return to.
    if (saved_ < 0) saved_ = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (saved_ < 0) return;
    if (chdir(directory) != 0) {
      close(saved_);
      saved_ = -1;
    }
  }
  ~WorkDirSwitch() {
    if (saved_ < 0) return;
    (void)!fchdir(saved_);
    close(saved_);
  }
  WorkDirSwitch(const WorkDirSwitch&) = delete;
  WorkDirSwitch& operator=(const WorkDirSwitch&) = delete;

private:
  int saved_ = -1;
};

// Runs call inside the working directory of a plug-in entry (any record with
// a workDir) and returns its result.
template <typename Entry, typename Call>
auto inWorkDir(const Entry* entry, Call call) {
  WorkDirSwitch inWorkDir(entry->workDir);
  return call();
}

}  // namespace baselib

#endif
