// The calling thread's last loader failure, shared by the loader and the
// error-text routines.
#ifndef BASELIB_SRC_LOAD_ERROR_H
#define BASELIB_SRC_LOAD_ERROR_H

namespace baselib {

// Keeps the loader's words for a failed load or lookup; they stand for the
// thread's last error as long as errno keeps the value it had then.
void setLoadError(const char* text);
void clearLoadError();
// The loader's words when they are still the last error, else null.
const char* currentLoadError();
// The system's words for an error number; null when it has none.
const char* systemErrorText(int error);

}  // namespace baselib

#endif
