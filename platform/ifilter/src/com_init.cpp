// Per-thread initialisation: each thread counts its calls and keeps its model.
#include <atomic>

#include "ifilter/runtime.h"
#include "runtime_internal.h"

namespace ifilter {
namespace {

struct ThreadState {
  uint32_t count = 0;
  uint32_t model = COINIT_MULTITHREADED;
};

thread_local ThreadState t_state;
// Threads initialised as multithreaded; while there is one, every thread of
// the process may use filters.
std::atomic<int> g_multithreaded{0};

}  // namespace

HRESULT CoInitializeEx(void*, uint32_t model) {
  if (model != COINIT_MULTITHREADED && model != COINIT_APARTMENTTHREADED) return E_INVALIDARG;
  if (t_state.count > 0) {
    if (t_state.model != model) return RPC_E_CHANGED_MODE;
    ++t_state.count;
    return S_FALSE;
  }
  t_state.count = 1;
  t_state.model = model;
  if (model == COINIT_MULTITHREADED) ++g_multithreaded;
  return S_OK;
}

void CoUninitialize() {
  if (t_state.count == 0) return;
  if (--t_state.count == 0 && t_state.model == COINIT_MULTITHREADED) --g_multithreaded;
}

bool ThreadMayUseFilters() {
  return t_state.count > 0 || g_multithreaded.load() > 0;
}

}  // namespace ifilter
