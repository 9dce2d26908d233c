// The break event a host shares with its connectors. The host may signal it
// from another thread or from a signal handler while a connector polls it,
// so the stored handle is an atomic and signalling only writes to the event.
#include <atomic>

#include "connectorbase/connector_api.h"

namespace {

std::atomic<KvoEvent> g_breakEvent{nullptr};
static_assert(std::atomic<KvoEvent>::is_always_lock_free, "the break event must be usable from a signal handler");

}  // namespace

KVO_API void VyrSetBreakHandle(KvoEvent event) {
  g_breakEvent.store(event);
}

KVO_API int VyrCheckBreak(void) {
  KvoEvent event = g_breakEvent.load();
  return event != nullptr && KvoCheckEvent(event) == 1 ? 1 : 0;
}

KVO_API void VyrSendBreak(void) {
  KvoEvent event = g_breakEvent.load();
  if (event != nullptr) KvoSetEvent(event);
}
