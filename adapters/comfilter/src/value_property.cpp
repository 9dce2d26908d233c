// A value chunk as a named property for the property callback.
#include <stdio.h>
#include <strings.h>
#include <time.h>

#include <optional>
#include <string>

#include "adaptercommon/adapter_skeleton.h"
#include "comfilter_state.h"
#include "ifilter/runtime.h"
#include "ifilter/utf16.h"

namespace com = ifilter;

namespace comfilter {
namespace {

// Pairs a canonical property name with the short name that is delivered instead.
struct ShortName {
  const char* canonical;
  const char* name;
};

// Compared case-insensitively in NameOf; names not found here are delivered in canonical form.
constexpr ShortName kShortNames[] = {
    {"System.Author", "AUTHOR"},
    {"System.Title", "TITLE"},
    {"System.Keywords", "KEYWORDS"},
    {"System.Comment", "COMMENTS"},
    {"System.Document.LastAuthor", "LASTAUTHOR"},
    {"System.Document.RevisionNumber", "REVNUMBER"},
    {"System.Document.DateCreated", "CREATE_DTM"},
    {"System.Document.DateSaved", "LASTSAVE_DTM"},
    {"System.Document.Template", "TEMPLATE"},
    {"System.Document.TotalEditingTime", "EDITTIME"},
    {"System.Document.PageCount", "PAGECOUNT"},
    {"System.Document.WordCount", "WORDCOUNT"},
    {"System.Document.CharacterCount", "CHARCOUNT"},
    {"System.ApplicationName", "APPNAME"},
    {"System.Category", "CATEGORY"},
    {"System.Document.LineCount", "LINECOUNT"},
    {"System.Document.ParagraphCount", "PARACOUNT"},
    {"System.Company", "COMPANY"},
};

// File times count 100-nanosecond ticks.
constexpr uint64_t kTicksPerSecond = 10000000;
constexpr int64_t kEpochDifference = 11644473600;  // seconds from 1601 to 1970
constexpr char kEditTime[] = "EDITTIME";

// Joins the two 32-bit halves into one 64-bit tick count.
uint64_t Ticks(const com::FileTime& t) {
  return static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
}

std::string LocalTime(uint64_t ticks) {
  // For example, 116444736000000000 ticks is 11644473600 seconds, which becomes time_t 0, the 1970
  // epoch, shown in local time.
  time_t seconds = static_cast<time_t>(static_cast<int64_t>(ticks / kTicksPerSecond) - kEpochDifference);
  struct tm tm {};
  // An empty result drops the property in ReportValue.
  if (localtime_r(&seconds, &tm) == nullptr) return "";
  char text[64];
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
           tm.tm_min, tm.tm_sec);
  return text;
}

// An edit time is a duration stored as a file time: counted from 1601 in
// UTC, never shifted by the zone. A day or more shows as its total hours.
std::string Duration(uint64_t ticks) {
  // For example, 90061 seconds (one day, one hour, one minute, one second) gives "25:01:01".
  uint64_t seconds = ticks / kTicksPerSecond;
  char text[64];
  snprintf(text, sizeof text, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
           static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
  return text;
}

// The property's name; nullopt when it is skipped (unknown: a number that
// has no name and is worth a warning).
std::optional<std::string> NameOf(const com::FullPropSpec& attribute, bool* unknown) {
  *unknown = false;
  // A string-named property is used as given; a null string is skipped without a warning.
  if (attribute.psProperty.ulKind == com::PRSPEC_LPWSTR) {
    if (attribute.psProperty.lpwstr == nullptr) return std::nullopt;
    return com::Utf16ToUtf8(attribute.psProperty.lpwstr);
  }
  const uint32_t pid = attribute.psProperty.propid;
  std::u16string canonical;
  if (!com::Succeeded(com::PSGetNameFromPropertyKey({attribute.guidPropSet, pid}, &canonical))) {
    *unknown = pid < 2 || pid > 18;
    return std::nullopt;
  }
  std::string name = com::Utf16ToUtf8(canonical);
  for (const ShortName& entry : kShortNames)
    if (strcasecmp(entry.canonical, name.c_str()) == 0) return std::string(entry.name);
  return name;
}

}  // namespace

// Gets the chunk's value, names it, and formats it by variant type. The value is freed before
// delivery, and the property is delivered only when both name and text are non-empty.
void ReportValue(Converter& converter) {
  com::PropVariant* value = nullptr;
  com::HRESULT hr = converter.filter()->GetValue(&value);
  // Only S_OK and FILTER_S_LAST_VALUES are accepted; a value handed back alongside any other
  // result is still freed.
  if ((hr != com::S_OK && hr != com::FILTER_S_LAST_VALUES) || value == nullptr) {
    com::FreePropVariant(value);
    return;
  }
  bool unknown = false;
  std::optional<std::string> name = NameOf(converter.chunk().attribute, &unknown);
  std::string text;
  switch (value->vt) {
    case com::VT_I4:
      text = std::to_string(value->lVal);
      break;
    case com::VT_BSTR:
      if (value->bstrVal != nullptr) text = com::Utf16ToUtf8(value->bstrVal);
      break;
    case com::VT_LPWSTR:
      if (value->pwszVal != nullptr) text = com::Utf16ToUtf8(value->pwszVal);
      break;
    case com::VT_LPSTR:
      if (value->pszVal != nullptr) text = value->pszVal;
      break;
    case com::VT_FILETIME:
      // EDITTIME is shown as a duration; every other file time is shown as a local date and time.
      text = name && *name == kEditTime ? Duration(Ticks(value->filetime)) : LocalTime(Ticks(value->filetime));
      break;
    default:
      break;  // class ids and other types give no value
  }
  com::FreePropVariant(value);
  // Empty text is dropped before the name is checked, so the unknown-property warning appears only
  // for values that have text.
  if (text.empty()) return;
  if (!name) {
    if (unknown) Log(3, "Ignoring unknown document property 0x%08X", converter.chunk().attribute.psProperty.propid);
    return;
  }
  if (*name == kEditTime) {
    size_t blank = text.find(' ');
    // An EDITTIME text with a blank keeps only what follows it, e.g. "0 01:02:03" becomes
    // "01:02:03". A trailing blank leaves the text whole.
    if (blank != std::string::npos && blank + 1 < text.size()) text = text.substr(blank + 1);
  }
  adaptercommon::DeliverProperty(name->c_str(), text.c_str());
}

}  // namespace comfilter
