// The database server's configuration (norb.conf with the "*.conf" files of
// norb.d, or a developer file) held read-only in one process-wide store, and
// the server's data area named by the registry.
#ifndef BASELIB_SERVERCONFIG_H
#define BASELIB_SERVERCONFIG_H

#include "baselib/export.h"

// Tables of the store; a query mask combines them (NORBCONF_ALL = 7).
typedef enum NorbConfLevel { NORBCONF_PRIVILEGED = 1, NORBCONF_GROUP = 2, NORBCONF_NONPRIVILEGED = 4 } NorbConfLevel;
#define NORBCONF_ALL 7

// Loads the store unless it is there; ends the process with code 91 when a
// configuration file it needs cannot be opened. Returns 0.
KVO_API int NorbConfCreate(void);
// As NorbConfCreate without ending the process: 1 when the store is loaded,
// 0 when loading failed (the partial store then stays, later calls answer from it).
KVO_API int NorbConfExists(void);
// With bit 4 in mask the environment is asked first; then the highest table
// in mask that holds name (case-sensitive). The text belongs to the store or
// the environment; null when nobody holds name.
KVO_API const char* NorbConfQuery(const char* name, int mask);
// Sets (a non-empty value, expanded) or removes (null or "") name in the
// non-privileged table and mirrors it into the environment unless
// __NORBCONF_NOENV is set. Returns 0.
KVO_API int NorbConfUpdate(const char* name, const char* value);
// Every table and entry to standard output.
KVO_API void NorbConfPrint(void);
// Iteration over all entries: tables ascending, entries in order of adding.
KVO_API void NorbConfStart(void);
// The name at the cursor (null at the end) with its table's level and value.
KVO_API const char* NorbConfNext(int* levelOut, const char** valueOut);
// Frees the store; the next call that needs it loads it again.
KVO_API void NorbConfRemove(void);
// A non-empty path makes the loader stop looking for the server's bin
// directory and reloads at once; null or "" undoes that.
KVO_API void NorbConfSetPath(const char* path);

// Checks of GetOrvoDataArea: sub-directories of the data area that must exist.
typedef enum DataAreaFlags {
  DATA_AREA_CONF_SYS = 0x2,
  DATA_AREA_CONF_QEL = 0x4,
  DATA_AREA_CTL = 0x8,  // also CONTROL.BAF and CONTROL.BIF in it
  DATA_AREA_LOG = 0x10,
  DATA_AREA_DB = 0x20
} DataAreaFlags;

// The data area from the registry value
// HKEY_LOCAL_MACHINE\SOFTWARE\Pellam\Orvosystem\DATA_DIRECTORY, checked by
// flags (0: only whether one is configured). 0 with the path in out (cut to
// outSize bytes, not written for flags 0), else an error number with a
// message in errOut (cut to errSize bytes).
KVO_API int GetOrvoDataArea(char* out, int outSize, int flags, char* errOut, int errSize);

#endif
