// Runs a call into a connector inside its working directory and returns to
// the previous directory afterwards.
#ifndef CONNECTORBASE_WORKDIR_SWITCH_H
#define CONNECTORBASE_WORKDIR_SWITCH_H

namespace connectorbase {

// The previous directory is held as a descriptor, so the process gets back
// to it even when its path is longer than any buffer. An empty directory, or
// one that cannot be entered, leaves the current one as it is.
class WorkDirSwitch {
public:
  explicit WorkDirSwitch(const char* directory);
  ~WorkDirSwitch();
  WorkDirSwitch(const WorkDirSwitch&) = delete;
  WorkDirSwitch& operator=(const WorkDirSwitch&) = delete;

private:
  int saved_ = -1;
};

template <typename Entry, typename Call>
auto InWorkDir(const Entry* entry, Call call) {
  WorkDirSwitch inWorkDir(entry->workDir);
  return call();
}

}  // namespace connectorbase

#endif
