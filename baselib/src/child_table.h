// The process-wide table of started children. Every child gets a reaper
// that records its exit status, so no child stays a zombie.
#ifndef BASELIB_SRC_CHILD_TABLE_H
#define BASELIB_SRC_CHILD_TABLE_H

#include <stdint.h>
#include <sys/types.h>

namespace baselib::children {

// Records a child that was just started and starts its reaper; 0, or the
// errno value when no reaper can run (the child is then killed and reaped).
int track(pid_t pid);

enum class WaitResult { Ended, TimedOut, NotStarted };
// Waits for a child started here (negative limit: no limit).
WaitResult wait(pid_t pid, int timeoutMs, uint32_t* exitCode);

// Signals a child started here; false when pid is not one. An ended child
// gives ESRCH, and a recycled pid is never reached.
bool signal(pid_t pid, int sig, int* error);
// Kills the process group of a child started here (running or ended).
void killGroup(pid_t pid);

}  // namespace baselib::children

#endif
