// Runs a call into an adapter inside the adapter's working directory and
// returns to the previous directory afterwards.
#ifndef FILTERHUB_WORKDIR_SWITCH_H
#define FILTERHUB_WORKDIR_SWITCH_H

namespace filterhub {

// The previous directory is held as a descriptor, so the process gets back
// to it even when its path has changed or is longer than any buffer. An empty
// directory, or one that cannot be entered, leaves the current one as it is.
class WorkDirSwitch {
public:
  explicit WorkDirSwitch(const char* directory);
  ~WorkDirSwitch();
  WorkDirSwitch(const WorkDirSwitch&) = delete;
  WorkDirSwitch& operator=(const WorkDirSwitch&) = delete;

private:
  int saved_ = -1;
};

// Runs call inside the working directory of an adapter entry (any record
// with a workDir) and returns its result.
template <typename Entry, typename Call>
auto InWorkDir(const Entry* entry, Call call) {
  WorkDirSwitch inWorkDir(entry->workDir);
  return call();
}

}  // namespace filterhub

#endif
