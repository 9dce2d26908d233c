// Server-side calls of the program that plays the server: field names of a
// store's design, and armed faults of runtime calls.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fault_injection.h"
#include "norbrtl64/server.h"
#include "runtime.h"

namespace norbrtl {

namespace {

struct Fault {
  std::string call;
  int countdown;  // calls to let pass before the one that fails
  int status;
};

std::mutex gFaultLock;
std::vector<Fault> gFaults;

}  // namespace

int injectedFault(const char* call) {
  std::lock_guard<std::mutex> guard(gFaultLock);
  for (auto it = gFaults.begin(); it != gFaults.end(); ++it) {
    if (it->call != call) continue;
    if (it->countdown > 0) {
      --it->countdown;
      return 0;
    }
    int status = it->status;
    gFaults.erase(it);
    return status;
  }
  return 0;
}

}  // namespace norbrtl

using namespace norbrtl;

KVO_API int VykServerFailCall(const char* call, int skip, int status) {
  if (call == nullptr || call[0] == '\0' || skip < 0 || odd(status)) return setStatus(VYK_ERR_ARGUMENT);
  std::lock_guard<std::mutex> guard(gFaultLock);
  gFaults.push_back(Fault{call, skip, status});
  return setStatus(VYK_OK);
}

KVO_API int VykServerFieldName(const char* store, int number, char* buffer, int* length) {
  if (store == nullptr) return setStatus(VYK_ERR_ARGUMENT);
  std::lock_guard<std::mutex> guard(sessionLock());
  std::shared_ptr<StoreHandle> handle;
  int status = sessionStore(store, handle);
  if (status != VYK_OK) return setStatus(status);
  const FieldDef* def = handle->design.byNumber(number);
  if (def == nullptr) return setStatus(VYK_ERR_NO_FIELD);
  return setStatus(copyOut(def->name, buffer, length));
}
