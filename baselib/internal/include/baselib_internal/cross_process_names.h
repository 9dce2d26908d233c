// Names that more than one process must spell alike: one definition each.
#ifndef BASELIB_INTERNAL_CROSS_PROCESS_NAMES_H
#define BASELIB_INTERNAL_CROSS_PROCESS_NAMES_H

namespace baselib {

// The stem of the lock that watchsvc holds for its whole run; each
// installation has its own (text_server_identity.h), which restfilter looks
// at before it starts a monitor.
inline constexpr char kMonitorLockName[] = "brevoll_orvoqel_watchsvc_semaphore";

// The text server's own jar in an installation's lib/java, the first entry
// of the server's class path.
inline constexpr char kTextServerJarName[] = "orvoqel_zodezod.jar";

// Set by the extension for a worker whose temporary directory is private to
// one call: the temporary directory of the installation, which a program
// that outlives the call (the monitor) takes back.
inline constexpr char kOuterTempDirVariable[] = "ORVOQEL_OUTER_TMPDIR";

}  // namespace baselib

#endif
