// The running processes of our own user, read from /proc.
#ifndef BASELIB_PROCLIST_H
#define BASELIB_PROCLIST_H

#include <stdint.h>
#include "baselib/export.h"

typedef struct KvoProcessEntry {
  uint32_t pid;
  const char* name;         // the kernel's short name (comm), at most 15 bytes
  const char* commandLine;  // the arguments joined by blanks; "" for kernel threads
} KvoProcessEntry;

// Called once per process; a nonzero answer ends the walk. The entry is only
// valid during the call.
typedef int (*KvoProcessVisitor)(const KvoProcessEntry* entry, void* user);

// Visits the processes whose /proc entry belongs to our effective user, in
// ascending pid order. Processes that end during the walk are left out.
// 0, or the errno value when /proc cannot be read.
KVO_API int KvoListOwnProcesses(KvoProcessVisitor visit, void* user);

#endif
