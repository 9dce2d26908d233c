// Libraries loaded at run time, and the system's words for an error number.
#ifndef BASELIB_DYNLIB_H
#define BASELIB_DYNLIB_H

#include "baselib/export.h"

typedef struct DynLib DynLib;  // opaque

// Result codes of the loader routines.
#define DYNLIB_OK 0
#define DYNLIB_LOAD_FAILED 4
#define DYNLIB_SYMBOL_MISSING 8

KVO_API int LoadDynLib(const char* path, DynLib** out);
KVO_API int LoadProc(DynLib* lib, int unused, const char* name, void** out);
KVO_API int UnloadDynLib(DynLib* lib);
KVO_API void ReleaseDynLibHandle(DynLib* lib);

// Text of the calling thread's last failure (a failed load or symbol lookup,
// else errno); cut to the buffer; "Unknown error." when there is none.
KVO_API char* GetDynLoadError(char* buffer, int size);
// As GetDynLoadError, with the message's %1, %2, ... filled from the texts given.
KVO_API char* GetDynLoadErrorV(char* buffer, int size, ...);
// As GetDynLoadError into one static buffer shared by all threads.
KVO_API char* GetDLError(void);

KVO_API int KvoGetErrorNumber(void);
// 0 or -1: the calling thread's last error. Returns the bytes copied, or -1
// when the system has no text for the number.
KVO_API int KvoGetErrorText(int error, char* buffer, int size);

#endif
