// The routines around filter components: per-thread initialisation, finding
// and loading the filter registered for a file's extension, canonical
// property names, memory of values and the description of the last failure.
#ifndef IFILTER_RUNTIME_H
#define IFILTER_RUNTIME_H

#include <stddef.h>

#include <string>
#include <string_view>

#include "baselib/export.h"
#include "ifilter/filter.h"

namespace ifilter {

enum CoInit : uint32_t { COINIT_MULTITHREADED = 0, COINIT_APARTMENTTHREADED = 2 };

// Counted per thread: S_OK for the first call of a thread, S_FALSE for each
// further one of the same model, RPC_E_CHANGED_MODE (not counted) for another
// model, E_INVALIDARG for an unknown model. Each counted call is matched by
// one CoUninitialize.
ORVOQEL_EXPORT HRESULT CoInitializeEx(void* reserved, uint32_t model);
ORVOQEL_EXPORT void CoUninitialize();

// Finds the filter registered for the extension of path (the registry
// store's classes root: "<.ext>\PersistentHandler", the handler's
// "PersistentAddinsRegistered\<IID_IFilter>", the filter's "InprocServer32"
// library, relative names beside this library), creates it and loads the
// document into it. *unknown gets the object. Needs an initialised thread or
// a multithreaded one anywhere in the process (else CO_E_NOTINITIALIZED).
ORVOQEL_EXPORT HRESULT LoadIFilter(const char16_t* path, Unknown* outer, void** unknown);

// "System.Title" and the like, for the property sets this system reads;
// TYPE_E_ELEMENTNOTFOUND for any other key.
ORVOQEL_EXPORT HRESULT PSGetNameFromPropertyKey(const PropertyKey& key, std::u16string* name);

ORVOQEL_EXPORT void* CoTaskMemAlloc(size_t size);
ORVOQEL_EXPORT void CoTaskMemFree(void* block);
// New copies of text in task memory; null when out of memory.
ORVOQEL_EXPORT char16_t* CoTaskStrDup(std::u16string_view text);
ORVOQEL_EXPORT char* CoTaskStrDupA(std::string_view text);
// Frees what the value holds and empties it.
ORVOQEL_EXPORT HRESULT PropVariantClear(PropVariant* value);
// Clears and frees a value that GetValue handed out; null is ignored.
ORVOQEL_EXPORT void FreePropVariant(PropVariant* value);
// A deep copy into *to (which is overwritten).
ORVOQEL_EXPORT HRESULT PropVariantCopy(PropVariant* to, const PropVariant& from);

// The calling thread's description of the latest failure of a load, an
// initialisation or a read ("" when none); filters set it, LoadIFilter
// clears it first.
ORVOQEL_EXPORT void SetErrorDescription(std::string_view text);
ORVOQEL_EXPORT std::string ErrorDescription();

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case; parsing accepts any case.
ORVOQEL_EXPORT std::string GuidToString(const Guid& guid);
ORVOQEL_EXPORT bool ParseGuid(std::string_view text, Guid* guid);

}  // namespace ifilter

// The one export of a filter library: a new object of the class, one reference held.
extern "C" {
typedef ifilter::HRESULT (*CreateFilterObjectFn)(const ifilter::Guid* clsid, ifilter::Unknown** object);
}

#endif
