// libifilter_script.so, for tests only: a filter that replays its document,
// a fixture of one command per line ("#" starts a comment):
//   load <status>                Load fails with the status (hex)
//   nointerface                  the object offers no filter interface
//   init <status>                Init fails
//   text <break> <text>          a text chunk; break: none eow eos eop eoc;
//                                escapes \n \t \v \0 \\ \uXXXX (UTF-16 units)
//   mixed <break>                a chunk that claims both text and value
//   value <property> <type> <v>  a value chunk; property: <n> (summary
//                                information), doc:<n> (document summary),
//                                {guid}:<n>, name:<text>; type: i4 ui4 r8
//                                bstr lpwstr lpstr (bytes as written)
//                                filetime (ticks) clsid ({guid}) empty
//   valuefail <status>           GetValue of the value before fails
//   fail <status>                GetChunk fails here
#include <stdlib.h>

#include <sstream>

#include "baselib/export.h"
#include "filter_file.h"
#include "ifilter/prepared_filter.h"
#include "ifilter/runtime.h"
#include "ifilter/shipped_filters.h"
#include "ifilter/utf16.h"

namespace {

using namespace ifilter;

// Base 16 with no prefix needed: "80004005" gives 0x80004005. Empty text, trailing characters and
// values above 32 bits are refused.
bool ParseStatus(const std::string& text, HRESULT* status) {
  char* end = nullptr;
  unsigned long value = strtoul(text.c_str(), &end, 16);
  if (text.empty() || *end != '\0' || value > 0xFFFFFFFFul) return false;
  *status = static_cast<HRESULT>(static_cast<uint32_t>(value));
  return true;
}

// The stored break type is the position in this list: none 0, eow 1, eos 2, eop 3, eoc 4.
bool ParseBreak(const std::string& word, uint32_t* breakType) {
  static const char* const kNames[] = {"none", "eow", "eos", "eop", "eoc"};
  for (uint32_t i = 0; i < 5; ++i)
    if (word == kNames[i]) return *breakType = i, true;
  return false;
}

// Runs of plain text between backslashes are converted from UTF-8 in one step, and i is set to end
// - 1 so that the loop's increment lands on the next backslash. A trailing lone backslash or an
// unknown escape fails, and out is only written on success.
bool Unescape(std::string_view text, std::u16string* out) {
  std::u16string units;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      size_t end = text.find('\\', i);
      if (end == std::string_view::npos) end = text.size();
      units += Utf8ToUtf16(text.substr(i, end - i));
      i = end - 1;
      continue;
    }
    if (++i >= text.size()) return false;
    switch (text[i]) {
      case 'n':
        units += u'\n';
        break;
      case 't':
        units += u'\t';
        break;
      case 'v':
        units += u'\v';
        break;
      case '0':
        units += u'\0';
        break;
      case '\\':
        units += u'\\';
        break;
      case 'u': {
        if (i + 4 >= text.size()) return false;
        std::string hex(text.substr(i + 1, 4));
        char* end = nullptr;
        unsigned long unit = strtoul(hex.c_str(), &end, 16);
        if (hex.size() != 4 || *end != '\0') return false;
        units += static_cast<char16_t>(unit);
        i += 4;
        break;
      }
      default:
        return false;
    }
  }
  *out = std::move(units);
  return true;
}

class ScriptFilter final : public PreparedFilter {
public:
  // Only the filter interface is hidden; every other interface still goes to the base class.
  HRESULT QueryInterface(const Guid& iid, void** object) override {
    if (noInterface_ && iid == IID_IFilter) {
      if (object != nullptr) *object = nullptr;
      return E_NOINTERFACE;
    }
    return PreparedFilter::QueryInterface(iid, object);
  }

protected:
  // Lines lose a trailing CR so fixtures with CR LF endings read the same; blank and "#" lines are
  // skipped but still counted, so the line number in an error matches the file. Commands run in
  // file order, and a load command ends Prepare at once with its status, leaving later lines
  // unread.
  HRESULT Prepare(const std::string& path) override {
    std::string script;
    if (HRESULT hr = ReadWholeFile(path, &script); !Succeeded(hr)) return hr;
    std::istringstream lines(script);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
      ++number;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      if (!Command(line)) {
        SetErrorDescription("Fixture line " + std::to_string(number) + " is not understood: " + line);
        return FILTER_E_UNKNOWNFORMAT;
      }
      if (!Succeeded(loadResult_)) {
        SetErrorDescription("The fixture refuses to load.");
        return loadResult_;
      }
    }
    return S_OK;
  }

private:
  // False for a line that is not understood.
  bool Command(const std::string& line) {
    size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    HRESULT status = S_OK;
    uint32_t breakType = 0;
    // Only a failure status is accepted, so "load 0" counts as a line that is not understood.
    if (verb == "load") return ParseStatus(rest, &status) && !Succeeded(loadResult_ = status);
    // The assignment yields true, so the line counts as understood.
    if (verb == "nointerface") return noInterface_ = true;
    if (verb == "init" || verb == "fail" || verb == "valuefail") {
      if (!ParseStatus(rest, &status)) return false;
      if (verb == "init") FailInit(status);
      else if (verb == "fail") AddFailure(status);
      else FailLastValue(status);
      return true;
    }
    // AddMixed runs only when the break word parses; the comma expression then gives true.
    if (verb == "mixed") return ParseBreak(rest, &breakType) && (AddMixed(breakType), true);
    if (verb == "text") {
      size_t gap = rest.find(' ');
      std::u16string text;
      if (!ParseBreak(rest.substr(0, gap), &breakType)) return false;
      // "text eop" with no text after the break adds a chunk with empty text.
      if (gap != std::string::npos && !Unescape(std::string_view(rest).substr(gap + 1), &text)) return false;
      AddText(breakType, std::move(text));
      return true;
    }
    if (verb == "value") return Value(rest);
    return false;
  }

  // The line splits into property, type and the rest as value text, which may contain spaces.
  bool Value(const std::string& rest) {
    size_t a = rest.find(' ');
    if (a == std::string::npos) return false;
    size_t b = rest.find(' ', a + 1);
    const std::string property = rest.substr(0, a);
    const std::string type = rest.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    const std::string text = b == std::string::npos ? "" : rest.substr(b + 1);
    PropVariant value{};
    std::u16string wide;
    Guid guid{};
    char* end = nullptr;
    // For the numeric types strto* sets end, and the check below refuses trailing characters such
    // as "i4 12x"; empty text reads as 0.
    if (type == "i4") value.vt = VT_I4, value.lVal = static_cast<int32_t>(strtol(text.c_str(), &end, 10));
    else if (type == "ui4") value.vt = VT_UI4, value.ulVal = static_cast<uint32_t>(strtoul(text.c_str(), &end, 10));
    else if (type == "r8") value.vt = VT_R8, value.dblVal = strtod(text.c_str(), &end);
    else if (type == "filetime") {
      unsigned long long ticks = strtoull(text.c_str(), &end, 10);
      value.vt = VT_FILETIME;
      value.filetime = {static_cast<uint32_t>(ticks & 0xFFFFFFFFu), static_cast<uint32_t>(ticks >> 32)};
    } else if (type == "bstr" || type == "lpwstr") {
      if (!Unescape(text, &wide)) return false;
      value.vt = type == "bstr" ? VT_BSTR : VT_LPWSTR;
      (type == "bstr" ? value.bstrVal : value.pwszVal) = CoTaskStrDup(wide);
    } else if (type == "lpstr") {
      value.vt = VT_LPSTR;
      value.pszVal = CoTaskStrDupA(text);
    } else if (type == "clsid") {
      if (!ParseGuid(text, &guid)) return false;
      value.vt = VT_CLSID;
      value.puuid = static_cast<Guid*>(CoTaskMemAlloc(sizeof(Guid)));
      *value.puuid = guid;
    } else if (type != "empty") {
      return false;
    }
    // String, clsid and empty types leave end null, so this check does not apply to them.
    if (end != nullptr && *end != '\0') return false;

    if (property.starts_with("name:")) {
      // Once the value owns memory, each refusal clears it before returning false.
      if (!Unescape(property.substr(5), &wide)) return PropVariantClear(&value), false;
      AddNamedValue(wide, value);
      return true;
    }
    Guid set = FMTID_SummaryInformation;
    std::string pid = property;
    if (property.starts_with("doc:")) {
      set = FMTID_DocSummaryInformation;
      pid = property.substr(4);
    } else if (property.starts_with("{")) {
      // A braced GUID is 38 characters, so the colon must sit at index 38 and at least one id
      // character follows at 39, as in "{...}:5".
      if (property.size() < 40 || property[38] != ':' || !ParseGuid(property.substr(0, 38), &set))
        return PropVariantClear(&value), false;
      pid = property.substr(39);
    }
    // Base 0 takes "16", "0x10" and "020" as the same id; "5" uses the summary information set and
    // "doc:5" the document summary set.
    unsigned long id = strtoul(pid.c_str(), &end, 0);
    if (pid.empty() || *end != '\0') return PropVariantClear(&value), false;
    AddValue(set, static_cast<uint32_t>(id), value);
    return true;
  }

  // Set by nointerface and read by QueryInterface.
  bool noInterface_ = false;
  // Stays S_OK unless a load command stores a failure status.
  HRESULT loadResult_ = S_OK;
};

}  // namespace

// Same contract as the other filters: E_POINTER for null arguments, and a null *object with
// REGDB_E_CLASSNOTREG for any other class id.
KVO_API HRESULT CreateFilterObject(const Guid* clsid, Unknown** object) {
  if (clsid == nullptr || object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!(*clsid == kScriptedTestFilter.classId)) return REGDB_E_CLASSNOTREG;
  *object = static_cast<PersistFile*>(new ScriptFilter);
  return S_OK;
}
