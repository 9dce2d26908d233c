// Named locks between processes of one user: an open-file-description lock
// on "<name>.lock" in a private runtime directory. A lock is "held" while its
// holder keeps it open; it ends with the holder's process.
#ifndef BASELIB_NAMEDLOCK_H
#define BASELIB_NAMEDLOCK_H

#include "baselib/export.h"

typedef struct KvoNamedLock KvoNamedLock;

// The runtime directory ($XDG_RUNTIME_DIR/orvoqel, else /run/orvoqel for
// root, else /tmp/orvoqel-<uid>), created 0700 when missing. It must be a
// directory of our own user that nobody else can write. 0, or an errno value
// (EPERM for a directory that fails the check, ENAMETOOLONG when it does not fit).
KVO_API int KvoGetRuntimeDir(char* buffer, int size);

// Takes the lock. 0 with *out set; EBUSY when another holder has it (also
// one in this process); EINVAL for a name that is empty, holds "/" or is "."
// or ".."; else the errno value of the failed step.
KVO_API int KvoNamedLockAcquire(const char* name, KvoNamedLock** out);
// Releases the lock and frees the record; null is ignored.
KVO_API void KvoNamedLockRelease(KvoNamedLock* lock);
// 1 when some holder (this process included) has the lock, 0 when nobody
// has it, -1 with errno set when that cannot be told.
KVO_API int KvoNamedLockIsHeld(const char* name);

#endif
