// Names that more than one process must spell alike: one definition each.
#ifndef BASELIB_INTERNAL_CROSS_PROCESS_NAMES_H
#define BASELIB_INTERNAL_CROSS_PROCESS_NAMES_H

namespace baselib {

// The stem of the lock that watchsvc holds for its whole run; each
// installation has its own (text_server_identity.h), which restfilter looks
// at before it starts a monitor.
inline constexpr char kMonitorLockName[] = "brevoll_orvoqel_watchsvc_semaphore";

// Appended to an installation's monitor lock name: the file beside the lock
// in which the monitor records its text server's process id.
inline constexpr char kTextServerRecordSuffix[] = ".pid";

// The text server's own jar in an installation's lib/java, the first entry
// of the server's class path.
inline constexpr char kTextServerJarName[] = "orvoqel_zodezod.jar";

// The port the text server listens on when its settings give none (a
// TikaServerPort below 1).
inline constexpr int kTextServerDefaultPort = 9998;

// Set by the extension for a worker whose temporary directory is private to
// one call: the temporary directory of the installation, which a program
// that outlives the call (the monitor) takes back.
inline constexpr char kOuterTempDirVariable[] = "ORVOQEL_OUTER_TMPDIR";

// The beginning of the name of the temporary directory that the extension
// makes for one worker call (the worker's TMPDIR).
inline constexpr char kCallTempDirPrefix[] = "orvoqel-call-";

// The beginning of the name of LibreOffice's single-instance socket.
inline constexpr char kOfficePipePrefix[] = "OSL_PIPE_";

}  // namespace baselib

#endif
