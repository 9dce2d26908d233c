// Names that more than one process must spell alike: one definition each.
#ifndef BASELIB_INTERNAL_CROSS_PROCESS_NAMES_H
#define BASELIB_INTERNAL_CROSS_PROCESS_NAMES_H

namespace baselib {

// Held by watchsvc for its whole run; restfilter starts a monitor when it is free.
inline constexpr char kMonitorLockName[] = "brevoll_orvoqel_watchsvc_semaphore";

// Set by the extension for a worker whose temporary directory is private to
// one call: the temporary directory of the installation, which a program
// that outlives the call (the monitor) takes back.
inline constexpr char kOuterTempDirVariable[] = "ORVOQEL_OUTER_TMPDIR";

}  // namespace baselib

#endif
