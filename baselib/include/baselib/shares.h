// Disk shares named by UNC paths (\\server\share\...). Nothing is mounted:
// the share map in the registry names the local directory of each share, and
// connecting checks that directory and records the share as connected for
// this process.
//
// Share map: key HKEY_LOCAL_MACHINE\SOFTWARE\Pellam\Orvoqel\Shares, one text
// value per share, named "server/share" (any case; "/" because registry
// value names end at a backslash), holding the absolute local directory:
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Pellam\Orvoqel\Shares]
//   fileserver/docs=/srv/exports/docs
//
// Results are errno values: ENOENT for a share the map lacks, EINVAL for a
// path that names no share, ENOTCONN for disconnecting a share that is not
// connected. Passwords are never stored, logged or passed on.
#ifndef BASELIB_SHARES_H
#define BASELIB_SHARES_H

#include "baselib/export.h"

// Connects the share of path (\\server\share of \\server\share\dir\file);
// 0, an errno value, or -1 for a null path.
KVO_API int ShareConnect(const char* path);
// As ShareConnect. The local directory is reached with the process's own
// rights, so user and password are not used.
KVO_API int ShareConnectAs(const char* path, const char* user, const char* password);
// Forgets the connection of a share name; 0 or an errno value. force has no
// effect: no open files hang on a connection here.
KVO_API int ShareDisconnect(const char* name, int force);
// 1 when path needs no connection (a local path, or a share of this
// computer) or lies in a connected share, comparing whole path components;
// else 0. *error (may be null) receives 0 or an errno value; 87 (invalid
// parameter) for a null path.
KVO_API int IsShareConnected(const char* path, int* error);
// The local form of a UNC path through the share map: the share's directory
// followed by the rest of the path with "/" separators; a path that is not
// UNC is copied as it is. 0, or an errno value (ERANGE when out is too small).
KVO_API int KvoShareLocalPath(const char* path, char* out, int size);

#endif
