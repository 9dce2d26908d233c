// ifilterreg [-u]: registers the shipped filters (plain text, office
// documents) in the registry store in use, or with -u removes them. With
// -test <directory> it registers only the scripted test filter, from that
// directory, for test registries.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <sstream>
#include <string>

#include "baselib/registry.h"
#include "ifilter/registry_keys.h"
#include "ifilter/runtime.h"
#include "ifilter/shipped_filters.h"

namespace {

using namespace ifilter;

int SetDefault(const std::string& key, const std::string& value) {
  int rc = KvoRegistrySetString(KVO_HKEY_CLASSES_ROOT, key.c_str(), nullptr, value.c_str());
  if (rc != 0) fprintf(stderr, "ifilterreg: cannot write HKEY_CLASSES_ROOT\\%s: %s\n", key.c_str(), strerror(rc));
  return rc;
}

int Register(const ShippedFilter& filter, const std::string& library) {
  const std::string classId = GuidToString(filter.classId), handler = GuidToString(filter.handler);
  int rc = SetDefault("CLSID\\" + classId, filter.name);
  if (rc == 0) rc = SetDefault("CLSID\\" + classId + "\\InprocServer32", library);
  if (rc == 0) rc = SetDefault("CLSID\\" + handler, std::string(filter.name) + " persistent handler");
  if (rc == 0)
    rc = SetDefault("CLSID\\" + handler + "\\PersistentAddinsRegistered\\" + GuidToString(IID_IFilter), classId);
  std::istringstream extensions(filter.extensions);
  std::string extension;
  while (rc == 0 && extensions >> extension) rc = SetDefault(extension + "\\PersistentHandler", handler);
  return rc;
}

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
  for (const std::string& key : {"CLSID\\" + handler, "CLSID\\" + GuidToString(filter.classId)}) {
    int rc = KvoRegistryDeleteKey(KVO_HKEY_CLASSES_ROOT, key.c_str());
    if (rc != 0 && rc != ENOENT) {
      fprintf(stderr, "ifilterreg: cannot remove HKEY_CLASSES_ROOT\\%s: %s\n", key.c_str(), strerror(rc));
      return rc;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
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
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return Register(kScriptedTestFilter, dir + kScriptedTestFilter.library) == 0 ? 0 : 1;
  }
  fprintf(stderr, "usage: ifilterreg [-u | -test <directory>]\n");
  return 2;
}
