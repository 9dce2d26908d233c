// Hub error texts built from an adapter's own last error or from the system's
// words for a failed library load.
#include "adapter_entry.h"
#include "baselib/dynlib.h"
#include "filterhub/filter_api.h"
#include "hub_errors.h"

namespace filterhub {
namespace {

constexpr int kAdapterTextSize = 512;

}  // namespace

int ComposeAdapterError(const char* id, const char* exportName) {
  // The code stays NopaErrorUnknownAdapter with an empty text when no entry has this id. A found
  // entry without GetLastConversionError gives code 0 and an empty text.
  int adapterCode = NopaErrorUnknownAdapter;
  char adapterText[kAdapterTextSize] = "";
  AdapterEntry* entry = FindAdapter(id);
  if (entry != nullptr) {
    adapterCode = 0;
    if (entry->entry.GetLastConversionError != nullptr) {
      adapterCode = entry->entry.GetLastConversionError(adapterText, kAdapterTextSize);
      // Terminates the text even when the adapter fills all 512 bytes.
      adapterText[kAdapterTextSize - 1] = '\0';
    }
  }
  return SetCallError(id, exportName, adapterCode, adapterText);
}

int SetLibraryLoadError(const char* id, const char* libraryPath) {
  char reason[kAdapterTextSize];
  // Reads the system's text for the last failed load. The hub sentence comes first in the stored
  // error and this text follows it.
  GetDynLoadError(reason, sizeof(reason));
  return NopaSetLastError(NopaErrorLibraryLoad, "Could not load %s adapter library \"%s\". %s", id, libraryPath,
                          reason);
}

int SetFunctionLoadError(const char* id, const char* exportName) {
  char reason[kAdapterTextSize];
  GetDynLoadError(reason, sizeof(reason));
  return NopaSetLastError(NopaErrorFunctionLoad, "Could not load function %s from the %s adapter. %s", exportName, id,
                          reason);
}

}  // namespace filterhub
