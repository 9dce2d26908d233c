// Statuses, their texts and the per-thread last status.
#include <cstring>

#include "runtime.h"

namespace norbrtl {

namespace {

// thread_local: each calling thread sees the status of its own last call, starting at VYK_OK.
thread_local int tLastStatus = VYK_OK;

struct StatusText {
  int status;
  const char* text;
};

// Searched linearly by statusText, so order does not matter. A status not listed has no text, and
// VykMessage answers it with VYK_ERR_NO_MESSAGE.
const StatusText kTexts[] = {
    {VYK_OK, "Operation completed successfully"},
    {VYK_NOTHING_TO_DO, "Nothing to do"},
    {VYK_TRUNCATED, "Text cut to the size of the buffer"},
    {VYK_NAME_EXISTS, "Record name exists"},
    {VYK_NAME_FREE, "Record name free"},
    {VYK_ERR_ARGUMENT, "Invalid argument"},
    {VYK_ERR_NOT_LOGGED_IN, "Not logged in to the database server"},
    {VYK_ERR_LOGIN, "Login refused: unknown user or wrong password"},
    {VYK_ERR_NO_DATA_AREA,
     "The data area of the database server is not configured (set NORBRTL_DATA_AREA to its directory)"},
    {VYK_ERR_STORE_NAME, "Invalid store name (letters, digits and _, at most 64)"},
    {VYK_ERR_NO_STORE, "Store does not exist"},
    {VYK_ERR_STORE_EXISTS, "Store exists"},
    {VYK_ERR_STORE_IO, "Store file cannot be read or written"},
    {VYK_ERR_NO_FIELD, "No such field in the design"},
    {VYK_ERR_FIELD_TYPE, "Operation not possible for this field type"},
    {VYK_ERR_NO_RECORD, "No such record"},
    {VYK_ERR_MODE, "Operation not allowed in this record control mode"},
    {VYK_ERR_NO_PART, "No such record part"},
    {VYK_ERR_HANDLE, "Invalid handle"},
    {VYK_ERR_NOT_BOUND, "Record control is not bound to a store"},
    {VYK_ERR_CHARSET, "Unknown character set"},
    {VYK_ERR_BUFFER, "Output buffer too small"},
    {VYK_ERR_SYNTAX, "Command syntax error"},
    {VYK_ERR_NO_SET, "No such search set"},
    {VYK_ERR_NO_HIT, "No such hit in the search set"},
    {VYK_ERR_RECORD_GONE, "Record was deleted since the search"},
    {VYK_ERR_NO_MEMORY, "Out of memory"},
    {VYK_ERR_DESIGN, "Invalid design"},
    {VYK_ERR_INFO_ITEM, "Unknown information item"},
    {VYK_ERR_NO_CURRENT, "No current item"},
    {VYK_ERR_ACCOUNT_EXISTS, "Account exists"},
    {VYK_ERR_NO_NAME, "Record has no name"},
    {VYK_ERR_BLOCK, "Block number beyond the end of the blob"},
    {VYK_ERR_NO_SYMBOL, "Unknown symbol"},
    {VYK_ERR_TOO_LARGE, "Value too large"},
    {VYK_ERR_NO_STORE_OPEN, "No store opened for searching"},
    {VYK_ERR_NO_MESSAGE, "No text for this status"},
    {VYK_ERR_NO_ITEM, "No such item"},
    {VYK_ERR_REPORTED, "An error was sent to the client"},
    {VYK_ERR_RECORD_CHANGED, "Record was changed by another writer since it was loaded"},
    {VYK_ERR_STORE_FORMAT, "Store file has a format this runtime does not know"},
    {VYK_FIELD_OTHER_TYPE, "Field has another type"},
};

}  // namespace

// Returns its argument so callers can write return setStatus(x).
int setStatus(int status) {
  tLastStatus = status;
  return status;
}

int lastStatus() {
  return tLastStatus;
}

const char* statusText(int status) {
  for (const StatusText& t : kTexts)
    if (t.status == status) return t.text;
  return nullptr;
}

// *length holds the buffer size including the NUL on entry, and the bytes copied on return.
// Example: "abcdef" with *length 4 leaves room 3, copies "abc", sets *length to 3 and returns
// VYK_TRUNCATED. A size below 1 writes nothing.
int copyOut(const std::string& text, char* buffer, int* length) {
  if (buffer == nullptr || length == nullptr || *length < 1) return VYK_ERR_ARGUMENT;
  size_t room = static_cast<size_t>(*length) - 1;
  size_t n = text.size() < room ? text.size() : room;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  *length = static_cast<int>(n);
  return n < text.size() ? VYK_TRUNCATED : VYK_OK;
}

}  // namespace norbrtl

using namespace norbrtl;

KVO_API int VykRetCode(void) {
  return lastStatus();
}

// Statuses -1 and -2 do not ask for a text: the buffer holds a message that is queued on the
// session.
KVO_API int VykMessage(int status, char* buffer, int* length) {
  // The last status stays, so that callers can ask for its text afterwards;
  // only an error sent to the client makes it a failure, since the routine
  // that sends one returns it through VykRetCode.
  if (status == -1 || status == -2) {
    // For -1, a successful send records VYK_ERR_REPORTED and a failed one records its failure. -2
    // leaves the last status alone. Both return the send's own status.
    auto result = [status](int sent) {
      if (status == -1) setStatus(sent == VYK_OK ? VYK_ERR_REPORTED : sent);
      return sent;
    };
    if (buffer == nullptr || length == nullptr) return result(VYK_ERR_ARGUMENT);
    // A negative *length means the buffer is NUL-terminated; otherwise exactly *length bytes are
    // taken, NUL bytes included.
    std::string text = *length < 0 ? std::string(buffer) : std::string(buffer, static_cast<size_t>(*length));
    // The open check and the append happen under one hold of the session lock.
    std::lock_guard<std::mutex> guard(sessionLock());
    Session& s = session();
    if (!s.open) return result(VYK_ERR_NOT_LOGGED_IN);
    s.messages.emplace_back(status, std::move(text));
    return result(VYK_OK);
  }
  // Other negative statuses have no text.
  if (status < 0) return VYK_ERR_ARGUMENT;
  const char* text = statusText(status);
  // An unknown status still gets an empty string when the buffer can take one. The last status is
  // not changed on this path.
  if (text == nullptr) {
    if (buffer != nullptr && length != nullptr && *length > 0) {
      buffer[0] = '\0';
      *length = 0;
    }
    return VYK_ERR_NO_MESSAGE;
  }
  return copyOut(text, buffer, length);
}
