// The computer's name and the access rights of the running process.
#ifndef BASELIB_SYSINFO_H
#define BASELIB_SYSINFO_H

#include <stdint.h>
#include "baselib/export.h"

// Fully qualified name, else the host name; *size in: buffer size, out: length.
KVO_API int KvoGetComputerName(char* buffer, uint32_t* size);
// Lets local administrators control the running process; 0 or an errno value.
KVO_API int KvoAddAccessRights(void);

#endif
