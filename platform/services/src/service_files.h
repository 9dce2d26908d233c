// Paths and files of the service database shared by its parts.
#ifndef SERVICES_SERVICE_FILES_H
#define SERVICES_SERVICE_FILES_H

#include <string>

namespace svc::detail {

std::string ServicesDir();
std::string ServiceDir(const std::string& name);
std::string EventLogDir();
// Writes content to a temporary file beside path and renames it over path.
int WriteFileAtomically(const std::string& path, const std::string& content, int mode);
int ReadWholeFile(const std::string& path, std::string& content);
// 0 when it exists or was made.
int MakeDirectory(const std::string& path, int mode);
// Makes the event log file of source, owned by uid and gid, so that a
// service under that account records its events; 0 or an errno value.
int HandEventLogTo(const std::string& source, unsigned uid, unsigned gid);
// The start time of a process in clock ticks since boot (0: no such process),
// so that a recorded pid that was reused is not taken for the service.
unsigned long long ProcessStartTime(long pid);

}  // namespace svc::detail

#endif
