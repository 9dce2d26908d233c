// ifilterreg [-u]: registers the shipped filters (plain text, office
// documents) in the registry store in use, or with -u removes them. With
// -test <directory> it registers only the scripted test filter, from that
// directory, for test registries.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "baselib/registry.h"
#include "baselib_internal/help_options.h"
#include "ifilter/registry_keys.h"
#include "ifilter/runtime.h"
#include "ifilter/shipped_filters.h"

namespace {

using namespace ifilter;

// Writes the key's default (unnamed) value under HKEY_CLASSES_ROOT; rc is an errno code, printed
// with strerror and returned as is.
int SetDefault(const std::string& key, const std::string& value) {
  int rc = KvoRegistrySetString(KVO_HKEY_CLASSES_ROOT, key.c_str(), nullptr, value.c_str());
  if (rc != 0) fprintf(stderr, "ifilterreg: cannot write HKEY_CLASSES_ROOT\\%s: %s\n", key.c_str(), strerror(rc));
  return rc;
}

// Writes the class name, its InprocServer32 library, the persistent handler, the handler's IFilter
// add-in pointing back to the class, then each extension's PersistentHandler; it stops at the
// first failure, leaving the keys already written.
int Register(const ShippedFilter& filter, const std::string& library) {
  const std::string classId = GuidToString(filter.classId), handler = GuidToString(filter.handler);
  int rc = SetDefault("CLSID\\" + classId, filter.name);
  if (rc == 0) rc = SetDefault("CLSID\\" + classId + "\\InprocServer32", library);
  if (rc == 0) rc = SetDefault("CLSID\\" + handler, std::string(filter.name) + " persistent handler");
  if (rc == 0)
    rc = SetDefault("CLSID\\" + handler + "\\PersistentAddinsRegistered\\" + GuidToString(IID_IFilter), classId);
  // extensions is a whitespace-separated list of extension key names.
  std::istringstream extensions(filter.extensions);
  std::string extension;
  while (rc == 0 && extensions >> extension) rc = SetDefault(extension + "\\PersistentHandler", handler);
  return rc;
}

// An extension's handler key is deleted only when its default value is this filter's handler, read
// with a limit of 255.
int Unregister(const ShippedFilter& filter) {
  const std::string handler = GuidToString(filter.handler);
  std::istringstream extensions(filter.extensions);
  std::string extension, current;
  RegistryKeys keys;
  while (extensions >> extension) {
    // Another filter's registration of the extension stays.
    if (keys.DefaultValue(extension + "\\PersistentHandler", 255, &current) == 0 && current == handler)
      KvoRegistryDeleteKey(KVO_HKEY_CLASSES_ROOT, (extension + "\\PersistentHandler").c_str());
  }
  // A key already gone (ENOENT) counts as removed, so -u on a store without these filters still
  // exits 0.
  for (const std::string& key : {"CLSID\\" + handler, "CLSID\\" + GuidToString(filter.classId)}) {
    int rc = KvoRegistryDeleteKey(KVO_HKEY_CLASSES_ROOT, key.c_str());
    if (rc != 0 && rc != ENOENT) {
      fprintf(stderr, "ifilterreg: cannot remove HKEY_CLASSES_ROOT\\%s: %s\n", key.c_str(), strerror(rc));
      return rc;
    }
  }
  return 0;
}

// A printf format: %s takes the test filter's library name.
const char kUsage[] =
    "usage: ifilterreg            register the shipped filters in the registry store in use\n"
    "       ifilterreg -u         remove them\n"
    "       ifilterreg -test DIR  register the scripted test filter, DIR/%s (test registries only)\n"
    "The registry store is ORVOQEL_REGISTRY, else the installation's conf/registry.conf.\n";

// A registration of a library that is not there would only fail later, at
// the first document of its extensions.
bool IsLoadable(const std::string& library) {
  // stat checks the path exists and gives its type, access that it is readable; errno is the
  // failing call's.
  struct stat info {};
  if (stat(library.c_str(), &info) != 0 || access(library.c_str(), R_OK) != 0) {
    fprintf(stderr, "ifilterreg: cannot register %s: %s\n", library.c_str(), strerror(errno));
    return false;
  }
  // A directory or other non-regular file is refused as well.
  if (!S_ISREG(info.st_mode)) {
    fprintf(stderr, "ifilterreg: cannot register %s: not a library file\n", library.c_str());
    return false;
  }
  return true;
}

}  // namespace

// A help option anywhere wins before any other argument is checked; without arguments the office
// filter is registered only if the text filter was, and any failure exits 1.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (baselib::isToolHelpOption(argv[i])) {
      printf(kUsage, kScriptedTestFilter.library);
      return 0;
    }
  }
  if (argc == 1) {
    return Register(kPlainTextFilter, kPlainTextFilter.library) == 0 &&
                   Register(kOfficeFilter, kOfficeFilter.library) == 0
               ? 0
               : 1;
  }
  if (argc == 2 && strcmp(argv[1], "-u") == 0)
    return Unregister(kPlainTextFilter) == 0 && Unregister(kOfficeFilter) == 0 ? 0 : 1;
  if (argc == 3 && strcmp(argv[1], "-test") == 0) {
    std::string dir = argv[2];
    // E.g. "/opt/bin" becomes "/opt/bin/"; an empty DIR leaves the bare library name.
    if (!dir.empty() && dir.back() != '/') dir += '/';
    const std::string library = dir + kScriptedTestFilter.library;
    if (!IsLoadable(library)) return 1;
    return Register(kScriptedTestFilter, library) == 0 ? 0 : 1;
  }
  fprintf(stderr, "ifilterreg: wrong arguments; run 'ifilterreg --help' for the usage\n");
  return 2;
}
