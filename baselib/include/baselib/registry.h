// The registry: one text file in the configuration format, each section a
// full key path ("[HKEY_LOCAL_MACHINE\SOFTWARE\Pellam\Orvoqel]"), each entry a
// value ("Name=text", "Name=dword:N" with N decimal, "-" allowed, or hex after
// "0x"; "@" names the default value). The file is
// ORVOQEL_REGISTRY, else <installation root>/conf/registry.conf, else
// /etc/orvoqel/registry.conf. Key and value names compare without case.
#ifndef BASELIB_REGISTRY_H
#define BASELIB_REGISTRY_H

#include <stdint.h>
#include "baselib/export.h"

typedef uintptr_t KvoRootKey;
#define KVO_HKEY_CLASSES_ROOT ((KvoRootKey)0x80000000u)
#define KVO_HKEY_CURRENT_USER ((KvoRootKey)0x80000001u)
#define KVO_HKEY_LOCAL_MACHINE ((KvoRootKey)0x80000002u)
#define KVO_HKEY_USERS ((KvoRootKey)0x80000003u)

// path joins sub-key and value name: everything before the last backslash is
// the key, the rest the value name. 1 when found with the right type, else 0.
KVO_API int GetRegistryInt(KvoRootKey root, const char* path, int* out);
KVO_API int GetRegistryString(KvoRootKey root, const char* path, char* buffer, int size);

// Writes take a lock and replace the file atomically; 0, or an errno value:
// EINVAL for a name or text the file cannot give back unchanged (line breaks,
// outer blanks, a text beginning "dword:"), ENAMETOOLONG or E2BIG for a line
// longer than 1023 bytes, ENOENT for deleting what is not there. A null or
// empty name is the default value.
KVO_API int KvoRegistrySetString(KvoRootKey root, const char* key, const char* name, const char* value);
KVO_API int KvoRegistrySetInt(KvoRootKey root, const char* key, const char* name, uint32_t value);
KVO_API int KvoRegistryDeleteValue(KvoRootKey root, const char* key, const char* name);
// Deletes the key with all its sub-keys.
KVO_API int KvoRegistryDeleteKey(KvoRootKey root, const char* key);
// The path of the registry file in use; returns buffer, or null when it does not fit.
KVO_API char* KvoRegistryGetFilePath(char* buffer, int size);

#endif
