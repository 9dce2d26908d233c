// The calls through which a host drives one adapter: each finds the entry,
// clears the last error, runs the adapter inside its working directory and
// turns an adapter failure into the hub's last error.
#include <unistd.h>

#include <string>

#include "adapter_entry.h"
#include "baselib/strings.h"
#include "baselib_internal/workdir_switch.h"
#include "filterhub/filter_api.h"
#include "hub_errors.h"
#include "hub_paths.h"
#include "utf8_chunks.h"

namespace filterhub {
namespace {

// The 52002 text from LookupAdapter is replaced by 52005, which the callers also return.
AdapterEntry* EntryForCall(const char* id) {
  AdapterEntry* entry = LookupAdapter(id);
  if (entry == nullptr) NopaSetLastError(NopaErrorUnknownAdapter, "Could not find specified adapter.");
  return entry;
}

// A registered adapter that is not loaded has no entry points to call.
bool RequireLoaded(AdapterEntry* entry) {
  if (entry->loaded) return true;
  NopaSetLastError(NopaErrorNotSupported, "Adapter \"%s\" is not loaded.", entry->id);
  return false;
}

// The common start of a call into a loaded adapter: its entry with the last
// error cleared, or null with *failure holding the result to return.
AdapterEntry* BeginCall(const char* id, int* failure) {
  // The order is lookup, then clear, then the loaded check, so an unknown id keeps its 52005 text
  // and an unloaded adapter gets a fresh 52007.
  AdapterEntry* entry = EntryForCall(id);
  if (entry == nullptr) {
    *failure = NopaErrorUnknownAdapter;
    return nullptr;
  }
  ClearLastError();
  if (!RequireLoaded(entry)) {
    *failure = NopaErrorNotSupported;
    return nullptr;
  }
  return entry;
}

// Null or empty gives "". When AbsolutePath yields nothing, the path is passed on as given.
std::string AbsoluteOrAsGiven(const char* path) {
  if (path == nullptr || path[0] == '\0') return "";
  std::string absolute = AbsolutePath(path);
  return absolute.empty() ? std::string(path) : absolute;
}

// Three spellings, compared without regard to case, select UTF-8 mode.
bool IsUtf8Name(const char* encoding) {
  return KvoStrNoCaseEquals(encoding, "UTF8") || KvoStrNoCaseEquals(encoding, "UTF-8") ||
         KvoStrNoCaseEquals(encoding, "UTF");
}

}  // namespace
}  // namespace filterhub

using namespace filterhub;

KVO_API int NopaInitializeAdapter(const char* id) {
  int failure = 0;
  AdapterEntry* entry = BeginCall(id, &failure);
  if (entry == nullptr) return failure;
  // An adapter that is already initialized is not called again. A missing export returns 52007
  // without any error text.
  if (entry->initialized) return 0;
  if (entry->entry.InitializeAdapter == nullptr) return NopaErrorNotSupported;
  int result = baselib::inWorkDir(entry, [&] { return entry->entry.InitializeAdapter(); });
  if (result != 0) return ComposeAdapterError(entry->id, "InitializeAdapter");
  entry->initialized = 1;
  return 0;
}

// There is no loaded check here: an entry that was never initialized returns 0 whether or not it
// is loaded.
KVO_API int NopaUninitializeAdapter(const char* id) {
  AdapterEntry* entry = EntryForCall(id);
  if (entry == nullptr) return NopaErrorUnknownAdapter;
  ClearLastError();
  if (!entry->initialized) return 0;
  // The flag drops before the call, so even a failed UninitializeAdapter leaves the entry
  // uninitialized, and a repeat call returns 0.
  entry->initialized = 0;
  if (entry->entry.UninitializeAdapter == nullptr) return NopaErrorNotSupported;
  int result = baselib::inWorkDir(entry, [&] { return entry->entry.UninitializeAdapter(); });
  return result != 0 ? ComposeAdapterError(entry->id, "UninitializeAdapter") : 0;
}

KVO_API int NopaSetTextEncoding(const char* id, const char* encoding) {
  int failure = 0;
  AdapterEntry* entry = BeginCall(id, &failure);
  if (entry == nullptr) return failure;
  if (encoding == nullptr) encoding = "";
  // The mode is recorded before the adapter answers, even if it rejects the encoding. It takes
  // effect only at the next NopaSetConversionCallback, so the encoding must be set first.
  entry->utf8 = IsUtf8Name(encoding) ? 1 : 0;
  int result = entry->entry.SetConvertTextEncoding(encoding);
  return result != 0 ? ComposeAdapterError(entry->id, "SetConvertTextEncoding") : 0;
}

KVO_API int NopaSetConversionCallback(const char* id, ConversionCallback callback, void* user) {
  int failure = 0;
  AdapterEntry* entry = BeginCall(id, &failure);
  if (entry == nullptr) return failure;
  int result;
  // In UTF-8 mode, the adapter gets Utf8ChunkWrapper with the entry as its user, and the host's
  // callback is stored on the entry only once the adapter accepts it. Otherwise the host's
  // callback goes to the adapter directly, and the stored one is left as it was.
  if (entry->utf8) {
    result = baselib::inWorkDir(entry, [&] { return entry->entry.SetConversionCallback(Utf8ChunkWrapper, entry); });
    if (result == 0) {
      entry->callerCallback = callback;
      entry->callerUser = user;
    }
  } else {
    result = baselib::inWorkDir(entry, [&] { return entry->entry.SetConversionCallback(callback, user); });
  }
  return result != 0 ? ComposeAdapterError(entry->id, "SetConversionCallback") : 0;
}

KVO_API int NopaSetPropertyCallback(const char* id, PropertyCallback callback, void* user) {
  int failure = 0;
  AdapterEntry* entry = BeginCall(id, &failure);
  if (entry == nullptr) return failure;
  int result = baselib::inWorkDir(entry, [&] { return entry->entry.SetPropertyCallback(callback, user); });
  return result != 0 ? ComposeAdapterError(entry->id, "SetPropertyCallback") : 0;
}

KVO_API int NopaCheckConversion(const char* id, int outputType, const char* path) {
  AdapterEntry* entry = EntryForCall(id);
  if (entry == nullptr) return static_cast<int>(ConvertAbility::NotSupported);
  // The adapter is loaded and initialized on demand. Any failure there, a disabled adapter
  // included, answers NotSupported and keeps the loader's last error.
  if (NopaLoadAdapter(id, 1) != 0) return static_cast<int>(ConvertAbility::NotSupported);
  ClearLastError();
  // A bare document name of a data conversion goes to the adapter as it is.
  std::string checked;
  // Only a readable path is made absolute. A document name or a missing file goes through
  // unchanged, and null stays null.
  if (path != nullptr && access(path, R_OK) == 0) checked = AbsoluteOrAsGiven(path);
  const char* passed = checked.empty() ? path : checked.c_str();
  return baselib::inWorkDir(entry, [&] { return entry->entry.CheckConversion(outputType, passed); });
}

KVO_API ConversionHandle NopaOpenFile(const char* id, int outputType, const char* path) {
  int failure = 0;
  AdapterEntry* entry = BeginCall(id, &failure);
  if (entry == nullptr) return nullptr;
  // A null path reaches the adapter as "", never as null.
  std::string absolute = AbsoluteOrAsGiven(path);
  ConversionHandle handle =
      baselib::inWorkDir(entry, [&] { return entry->entry.ConversionOpenFile(outputType, absolute.c_str()); });
  // The adapter may already have set the hub's error itself.
  if (handle == nullptr && LastErrorCode() == 0) ComposeAdapterError(entry->id, "ConversionOpenFile");
  return handle;
}

KVO_API ConversionHandle NopaOpenData(const char* id, int outputType, const char* name, ReadCallback reader,
                                      void* user) {
  int failure = 0;
  AdapterEntry* entry = BeginCall(id, &failure);
  if (entry == nullptr) return nullptr;
  // The name and reader go to the adapter unchanged; the name is not turned into a path.
  ConversionHandle handle =
      baselib::inWorkDir(entry, [&] { return entry->entry.ConversionOpenData(outputType, name, reader, user); });
  if (handle == nullptr && LastErrorCode() == 0) ComposeAdapterError(entry->id, "ConversionOpenData");
  return handle;
}

KVO_API int NopaSetHitInfo(const char* id, ConversionHandle handle, const HitInfo* info) {
  AdapterEntry* entry = EntryForCall(id);
  if (entry == nullptr) return NopaErrorUnknownAdapter;
  ClearLastError();
  // Highlighting support is checked before the loaded state, so an adapter without it always gets
  // 52006.
  if (!entry->supportsHighlighting) {
    return NopaSetLastError(NopaErrorNoHighlighting, "The specified adapter does not support hit highlighting.");
  }
  if (!RequireLoaded(entry)) return NopaErrorNotSupported;
  if (entry->entry.SetHitInfo == nullptr) return NopaErrorNotSupported;
  int result = baselib::inWorkDir(entry, [&] { return entry->entry.SetHitInfo(handle, info); });
  if (result != 0) ComposeAdapterError(entry->id, "SetHitInfo");
  // The adapter's own result is returned, not a hub code.
  return result;
}

KVO_API int NopaConvert(const char* id, ConversionHandle handle, const char* outputPath) {
  // An unknown id keeps the lookup's own error.
  AdapterEntry* entry = LookupAdapter(id);
  if (entry == nullptr) return NopaErrorUnknownAdapter;
  ClearLastError();
  if (!RequireLoaded(entry)) return NopaErrorNotSupported;
  // Both a null and an empty output path reach the adapter as "".
  std::string output = AbsoluteOrAsGiven(outputPath);
  int result = baselib::inWorkDir(entry, [&] {
    int converted = entry->entry.Convert(handle, output.c_str());
    // FlushHeldTail runs after Convert whatever Convert returns, still inside the working
    // directory.
    FlushHeldTail(entry);
    return converted;
  });
  if (result != 0) ComposeAdapterError(entry->id, "Convert");
  return result;
}

// This call does not clear the last error or compose an adapter error; the adapter's result is
// returned as it is.
KVO_API int NopaClose(const char* id, ConversionHandle handle) {
  AdapterEntry* entry = EntryForCall(id);
  if (entry == nullptr) return NopaErrorUnknownAdapter;
  if (!RequireLoaded(entry)) return NopaErrorNotSupported;
  return baselib::inWorkDir(entry, [&] { return entry->entry.ConversionClose(handle); });
}
