// The hub's one last error, its log sink and the composers that build error
// texts from an adapter's own error or a failed library load.
#ifndef FILTERHUB_HUB_ERRORS_H
#define FILTERHUB_HUB_ERRORS_H

#include "baselib_internal/host_log_relay.h"
#include "filterhub/adapter_contract.h"

namespace filterhub {

void ClearLastError();
int LastErrorCode();

// Sends one formatted line to the host's log callback when its level allows.
void LogToCallback(int level, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));

using HostLogSink = baselib::HostLogSink;
HostLogSink CurrentLogSink();

// The hub error from an adapter's own code and text after a failed call.
int SetCallError(const char* id, const char* exportName, int adapterCode, const char* adapterText);
// After a failed adapter call: the hub error from the adapter's own error.
int ComposeAdapterError(const char* id, const char* exportName);
// After a failed load: 52003 for the library path, with the system's words.
int SetLibraryLoadError(const char* id, const char* libraryPath);
// After a missing export: 52004 with the system's words.
int SetFunctionLoadError(const char* id, const char* exportName);

}  // namespace filterhub

#endif
