// CheckConversion: whether a filter other than the null filter is
// registered for the file's extension.
#include <errno.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "adaptercommon/adapter_skeleton.h"
#include "adaptercommon/contract_exports.h"
#include "comfilter_state.h"
#include "ifilter/registry_keys.h"

using comfilter::Log;
using comfilter::SetError;

namespace {

// The length limit passed to every registry default-value read, for class ids and filter names
// alike.
constexpr size_t kMaxClassId = 255;
constexpr int kSupported = static_cast<int>(ConvertAbility::Supported);
constexpr int kMaybe = static_cast<int>(ConvertAbility::Maybe);
constexpr int kNotSupported = static_cast<int>(ConvertAbility::NotSupported);

}  // namespace

// Reads only the registry and never loads a filter. The path is extension, then PersistentHandler
// class id, then its PersistentAddinsRegistered sub keys, then each add-in's name.
KVO_API int CheckConversion(int outputType, const char* path) {
  if (outputType != static_cast<int>(AdapterOutputType::Text)) {
    Log(3, "IFILTER.CheckConversion: The IFilter adapter only supports conversions to TEXT.");
    return kNotSupported;
  }
  if (path == nullptr || *path == '\0') {
    Log(3, "IFILTER.CheckConversion: No filename specified - \"maybe\" is all we can say.");
    return kMaybe;
  }
  // The extension belongs to the file's own name, not to a directory.
  const char* slash = strrchr(path, '/');
  // The search for the dot starts at the last slash. For "/dir.d/README" it finds no dot and gives
  // Maybe, instead of taking ".d/README" as the extension.
  const char* dot = strrchr(slash != nullptr ? slash : path, '.');
  if (dot == nullptr) {
    Log(3, "IFILTER.CheckConversion: Specified filename lacks extension- \"maybe\" is all we can say.");
    return kMaybe;
  }
  // The extension keeps its dot, e.g. ".FSCRIPT" for "/docs/report.FSCRIPT".
  const std::string extension = dot;
  ifilter::RegistryKeys keys;
  const std::string handlerKey = extension + "\\PersistentHandler";
  if (!keys.Open(handlerKey)) {
    SetError(AdapterErrorUnknown, "Unknown file extension \"%s\".", extension.c_str());
    // An extension with no handler key counts as Maybe, not NotSupported, although the error is
    // still set.
    return kMaybe;
  }
  std::string handler;
  // A handler key without a default value gives NotSupported, with the reader's code in the text
  // (2 in the test).
  if (int rc = keys.DefaultValue(handlerKey, kMaxClassId, &handler); rc != 0) {
    SetError(AdapterErrorUnknown,
             "Error querying registry for persistent handler to file extension \"%s\". (Error code: %i)",
             extension.c_str(), rc);
    return kNotSupported;
  }
  const std::string addins = "CLSID\\" + handler + "\\PersistentAddinsRegistered";
  if (!keys.Open(addins)) {
    SetError(AdapterErrorUnknown, "Error checking for persistent addins to file extension \"%s\".", extension.c_str());
    return kNotSupported;
  }
  std::vector<std::string> filters;
  // Every add-in is collected first. One that cannot be opened or read is reported and skipped, so
  // the last error is from the last failure even when a later filter makes the result Supported.
  for (const std::string& subKey : keys.SubKeys(addins)) {
    const std::string key = addins + "\\" + subKey;
    if (!keys.Open(key)) {
      SetError(AdapterErrorOpenFailed, "Error checking persistent addin for file extension \"%s\".", extension.c_str());
      continue;
    }
    std::string classId;
    if (keys.DefaultValue(key, kMaxClassId, &classId) != 0) {
      SetError(AdapterErrorOpenFailed, "Error getting info about persistent addin for file extension \"%s\".",
               extension.c_str());
      continue;
    }
    filters.push_back(classId);
  }
  for (const std::string& classId : filters) {
    std::string name;
    // Add-ins whose class id has no default name are skipped.
    if (keys.DefaultValue("CLSID\\" + classId, kMaxClassId, &name) != 0) continue;
    // The name is compared case-insensitively, so "NULL FILTER" and "Null Filter" are both passed
    // over. The first other non-empty name makes the result Supported.
    if (!name.empty() && strcasecmp(name.c_str(), "Null filter") != 0) return kSupported;
  }
  return kNotSupported;
}
