// The operating-system account the process runs as and the groups it
// belongs to. Accounts come from the system's user and group databases; a
// user's identifier reads "S-1-22-1-<uid>", a group's "S-1-22-2-<gid>".
#ifndef BASELIB_ACCOUNTS_H
#define BASELIB_ACCOUNTS_H

#include <stddef.h>
#include "baselib/export.h"
#ifndef __cplusplus
#include <uchar.h>
#endif

// The well-known identifiers that ClassifyWellKnownSid tells apart.
#define KVO_SID_EVERYONE "S-1-1-0"
#define KVO_SID_ADMINISTRATORS "S-1-5-32-544"
#define KVO_SID_USERS "S-1-5-32-545"
#define KVO_SID_AUTHENTICATED_USERS "S-1-5-11"

typedef enum WellKnownSidClass {
  WELL_KNOWN_OTHER = 0,
  WELL_KNOWN_EVERYONE = 1,
  WELL_KNOWN_ADMINISTRATORS = 2,
  WELL_KNOWN_USERS = 3,
  WELL_KNOWN_AUTHENTICATED_USERS = 4
} WellKnownSidClass;

// The effective user's name and the computer's name (its host name up to
// the first dot) as the domain, in UTF-16 units; sizes count units with the
// NUL. 0, or -1 with a message in errorText (may be null) cut to errorSize.
KVO_API int KvoGetOSUserW(char16_t* user, unsigned userSize, char16_t* domain, unsigned domainSize, char* errorText,
                          size_t errorSize);
// As KvoGetOSUserW in the ANSI code page; each name is cut to its buffer.
KVO_API int KvoGetOSUser(char* user, int userSize, char* domain, int domainSize, char* errorText, size_t errorSize);
// The groups of the effective user: the well-known groups it holds
// (Everyone; Administrators when it is root; Users; Authenticated Users),
// then the names of the groups the group database gives it. A heap array of
// heap names ended by a null pointer, freed with KvoFreeUserGroups.
// 0, or -1 with a message (the list is then null).
KVO_API int KvoGetUserGroups(char*** list, int* count, char* errorText, size_t errorSize);
KVO_API void KvoFreeUserGroups(char** list);
// Which of the four well-known identifiers a SID text is (null: 0).
KVO_API WellKnownSidClass ClassifyWellKnownSid(const char* sid);

#endif
