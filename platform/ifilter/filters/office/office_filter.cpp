// libifilter_office.so: text and document properties of OOXML (word
// processing, spreadsheet, presentation) and OpenDocument packages. The
// properties come first as value chunks, then one text chunk per paragraph.
#include "baselib/export.h"
#include "ifilter/prepared_filter.h"
#include "ifilter/runtime.h"
#include "ifilter/shipped_filters.h"
#include "ifilter/utf16.h"
#include "office_parts.h"

namespace {

using namespace ifilter;

// Splits the 64-bit tick count into the low and high 32-bit halves of a FileTime; for example
// 0x0000000100000002 gives low 2 and high 1.
FileTime ToFileTime(uint64_t ticks) {
  return FileTime{static_cast<uint32_t>(ticks & 0xFFFFFFFFu), static_cast<uint32_t>(ticks >> 32)};
}

class OfficeFilter final : public PreparedFilter {
protected:
  // A package that cannot be opened, or text that cannot be extracted, ends Prepare with that
  // status, while properties only ever add values. Every property becomes one value chunk through
  // AddValue before any paragraph is added, so the value chunks come ahead of the text chunks.
  HRESULT Prepare(const std::string& path) override {
    office::ZipPackage package;
    if (HRESULT hr = package.Open(path); !Succeeded(hr)) return hr;
    const office::Format format = office::DetectFormat(package);
    office::Extracted extracted;
    if (HRESULT hr = office::ExtractText(package, format, &extracted); !Succeeded(hr)) return hr;
    office::ExtractProperties(package, format, &extracted);

    for (const office::Property& p : extracted.properties) {
      PropVariant value{};
      switch (p.kind) {
        case office::Property::Text:
          value.vt = VT_LPWSTR;
          value.pwszVal = CoTaskStrDup(Utf8ToUtf16(p.text));
          if (value.pwszVal == nullptr) return E_OUTOFMEMORY;
          break;
        case office::Property::Number:
          value.vt = VT_I4;
          value.lVal = p.number;
          break;
        case office::Property::Time:
        // A duration is carried in the same FILETIME type as a time, its ticks split the same way.
        case office::Property::Duration:
          value.vt = VT_FILETIME;
          value.filetime = ToFileTime(p.ticks);
          break;
      }
      AddValue(p.set, p.pid, value);
    }
    // The first paragraph gets no break and each later one gets CHUNK_EOP, so three paragraphs
    // give NO_BREAK, EOP, EOP; with no paragraphs no text chunk is added.
    uint32_t breakType = CHUNK_NO_BREAK;
    for (const std::string& paragraph : extracted.paragraphs) {
      AddText(breakType, Utf8ToUtf16(paragraph));
      breakType = CHUNK_EOP;
    }
    return S_OK;
  }
};

}  // namespace

// Null arguments give E_POINTER before *object is written; any class id other than the office
// filter's leaves *object null and gives REGDB_E_CLASSNOTREG.
KVO_API HRESULT CreateFilterObject(const Guid* clsid, Unknown** object) {
  if (clsid == nullptr || object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!(*clsid == kOfficeFilter.classId)) return REGDB_E_CLASSNOTREG;
  *object = static_cast<PersistFile*>(new OfficeFilter);
  return S_OK;
}
