/*
 * Registers event sources as values in the registry store, and appends each reported event as one
 * timestamped line to that source's file under the event log directory. It also sends the event to
 * syslog when /dev/log is writable. Registration and reporting are independent: ReportEvent never
 * reads the registry, so any valid source name can log. HandEventLogTo is called by StartService
 * before a service is started under another account, so that the service can still append to its
 * log after it drops root.
 */
#include "services/event_log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "baselib/registry.h"
#include "service_files.h"
#include "services/service_manager.h"

namespace svc {

const char kEventLogApplicationKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

// The source becomes a single registry subkey, so the service-name check keeps backslashes and
// path characters out of the key path. TypesSupported is written only after EventMessageFile
// succeeded, so a failure on the second write leaves the key holding only the message file.
int RegisterEventSource(const std::string& source, const std::string& messageFile, uint32_t typesSupported) {
  if (!IsValidServiceName(source)) return EINVAL;
  std::string key = std::string(kEventLogApplicationKey) + "\\" + source;
  int rc = KvoRegistrySetString(KVO_HKEY_LOCAL_MACHINE, key.c_str(), "EventMessageFile", messageFile.c_str());
  if (rc == 0) rc = KvoRegistrySetInt(KVO_HKEY_LOCAL_MACHINE, key.c_str(), "TypesSupported", typesSupported);
  return rc;
}

int DeregisterEventSource(const std::string& source) {
  if (!IsValidServiceName(source)) return EINVAL;
  std::string key = std::string(kEventLogApplicationKey) + "\\" + source;
  return KvoRegistryDeleteKey(KVO_HKEY_LOCAL_MACHINE, key.c_str());
}

// Does no name check of its own; the callers in this file validate the source before the path is
// built.
std::string EventLogPath(const std::string& source) {
  return detail::EventLogDir() + "/" + source + ".log";
}

namespace detail {
namespace {

// The event log file of source, opened for appending (made with the
// directories above it when missing); -errno on failure.
int OpenEventLog(const std::string& source) {
  // Returns either a descriptor or a negated errno in one int. O_NOFOLLOW refuses a symlink placed
  // at the log path.
  int rc = MakeDirectory(ServiceRoot(), 0755);
  if (rc == 0) rc = MakeDirectory(EventLogDir(), 0755);
  if (rc != 0) return -rc;
  int fd = open(EventLogPath(source).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
  return fd >= 0 ? fd : -errno;
}

}  // namespace

int HandEventLogTo(const std::string& source, unsigned uid, unsigned gid) {
  if (!IsValidServiceName(source)) return EINVAL;
  int fd = OpenEventLog(source);
  if (fd < 0) return -fd;
  int rc = 0;
  struct stat st;
  // A log path that is not a regular file is refused instead of being chowned.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    rc = errno != 0 ? errno : EINVAL;
  } else if ((st.st_uid != uid || st.st_gid != gid) && fchown(fd, uid, gid) != 0) {
    rc = errno;
  }
  close(fd);
  return rc;
}

}  // namespace detail

int ReportEvent(const std::string& source, int type, uint32_t id, const std::string& text) {
  if (!IsValidServiceName(source)) return EINVAL;
  // Any type other than error or warning is written as Information, for example 0 or 3.
  const char* typeName = type == kEventError ? "Error" : type == kEventWarning ? "Warning" : "Information";
  // One event, one line.
  std::string message = text;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  // Trailing line ends are dropped first and inner ones become blanks, so "a\nb\r\n" is logged as
  // "a b".
  for (char& c : message) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  char stamp[32];
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  char head[96];
  // The id is zero-padded to eight hex digits: id 42 gives "0x0000002A".
  snprintf(head, sizeof head, "%s %s 0x%08X ", stamp, typeName, id);
  std::string line = head + message + "\n";

  int rc = 0;
  // The file is reopened for every event, so no descriptor is kept between calls.
  int fd = detail::OpenEventLog(source);
  if (fd < 0) {
    rc = -fd;
  } else {
    // One write: lines of concurrent writers do not interleave.
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) rc = errno != 0 ? errno : EIO;
    close(fd);
  }
  // Syslog is tried whether or not the file write worked, and its outcome never changes rc.
  if (access("/dev/log", W_OK) == 0) {
    int priority = type == kEventError ? LOG_ERR : type == kEventWarning ? LOG_WARNING : LOG_INFO;
    syslog(LOG_USER | priority, "%s: %s", source.c_str(), message.c_str());
  }
  return rc;
}

}  // namespace svc
