// The filter component interface: status codes, class and interface ids,
// chunk descriptions, property values and the interfaces a filter object
// offers (reference counting, loading a file, reading chunks, text and
// values). Text is UTF-16 in char16_t units.
#ifndef IFILTER_FILTER_H
#define IFILTER_FILTER_H

#include <stdint.h>

#include "baselib/export.h"

namespace ifilter {

// Status codes keep their documented values; negative means failure.
using HRESULT = int32_t;
constexpr HRESULT MakeStatus(uint32_t value) {
  return static_cast<HRESULT>(value);
}
inline bool Succeeded(HRESULT hr) {
  return hr >= 0;
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeStatus(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = MakeStatus(0x80004002u);
inline constexpr HRESULT E_POINTER = MakeStatus(0x80004003u);
inline constexpr HRESULT E_FAIL = MakeStatus(0x80004005u);
inline constexpr HRESULT E_ACCESSDENIED = MakeStatus(0x80070005u);
inline constexpr HRESULT E_HANDLE = MakeStatus(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = MakeStatus(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = MakeStatus(0x80070057u);
inline constexpr HRESULT STG_E_FILENOTFOUND = MakeStatus(0x80030002u);
inline constexpr HRESULT RPC_E_CHANGED_MODE = MakeStatus(0x80010106u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = MakeStatus(0x800401F0u);
inline constexpr HRESULT CO_E_ERRORINDLL = MakeStatus(0x800401F9u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeStatus(0x80040154u);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = MakeStatus(0x8002802Bu);

inline constexpr HRESULT FILTER_E_END_OF_CHUNKS = MakeStatus(0x80041700u);
inline constexpr HRESULT FILTER_E_NO_MORE_TEXT = MakeStatus(0x80041701u);
inline constexpr HRESULT FILTER_E_NO_MORE_VALUES = MakeStatus(0x80041702u);
inline constexpr HRESULT FILTER_E_ACCESS = MakeStatus(0x80041703u);
inline constexpr HRESULT FILTER_E_NO_TEXT = MakeStatus(0x80041705u);
inline constexpr HRESULT FILTER_E_NO_VALUES = MakeStatus(0x80041706u);
inline constexpr HRESULT FILTER_E_EMBEDDING_UNAVAILABLE = MakeStatus(0x80041707u);
inline constexpr HRESULT FILTER_E_LINK_UNAVAILABLE = MakeStatus(0x80041708u);
inline constexpr HRESULT FILTER_S_LAST_TEXT = MakeStatus(0x00041709u);
inline constexpr HRESULT FILTER_S_LAST_VALUES = MakeStatus(0x0004170Au);
inline constexpr HRESULT FILTER_E_PASSWORD = MakeStatus(0x8004170Bu);
inline constexpr HRESULT FILTER_E_UNKNOWNFORMAT = MakeStatus(0x8004170Cu);

struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
ORVOQEL_EXPORT bool operator==(const Guid& a, const Guid& b);

inline constexpr Guid IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid IID_IPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid IID_IFilter = {0x89BCB740, 0x6119, 0x101A, {0xBC, 0xB7, 0x00, 0xDD, 0x01, 0x06, 0x55, 0xAF}};

// Property sets of document properties and of the text itself.
inline constexpr Guid FMTID_SummaryInformation = {
    0xF29F85E0, 0x4FF9, 0x1068, {0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9}};
inline constexpr Guid FMTID_DocSummaryInformation = {
    0xD5CDD502, 0x2E9C, 0x101B, {0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE}};
inline constexpr Guid PSGUID_STORAGE = {0xB725F130, 0x47EF, 0x101A, {0xA5, 0xF1, 0x02, 0x60, 0x8C, 0x9E, 0xEB, 0xAC}};
inline constexpr uint32_t PID_STG_CONTENTS = 19;

// Property numbers of the summary information set.
enum : uint32_t {
  PIDSI_TITLE = 2,
  PIDSI_SUBJECT = 3,
  PIDSI_AUTHOR = 4,
  PIDSI_KEYWORDS = 5,
  PIDSI_COMMENTS = 6,
  PIDSI_TEMPLATE = 7,
  PIDSI_LASTAUTHOR = 8,
  PIDSI_REVNUMBER = 9,
  PIDSI_EDITTIME = 10,
  PIDSI_LASTPRINTED = 11,
  PIDSI_CREATE_DTM = 12,
  PIDSI_LASTSAVE_DTM = 13,
  PIDSI_PAGECOUNT = 14,
  PIDSI_WORDCOUNT = 15,
  PIDSI_CHARCOUNT = 16,
  PIDSI_THUMBNAIL = 17,
  PIDSI_APPNAME = 18,
};
// ... and of the document summary information set.
enum : uint32_t { PIDDSI_CATEGORY = 2, PIDDSI_LINECOUNT = 5, PIDDSI_PARCOUNT = 6, PIDDSI_COMPANY = 15 };

enum PropSpecKind : uint32_t { PRSPEC_LPWSTR = 0, PRSPEC_PROPID = 1 };

struct PropSpec {
  uint32_t ulKind;  // a PropSpecKind
  union {
    uint32_t propid;
    const char16_t* lpwstr;  // owned by the filter, valid until its next GetChunk
  };
};

struct FullPropSpec {
  Guid guidPropSet;
  PropSpec psProperty;
};

struct PropertyKey {
  Guid fmtid;
  uint32_t pid;
};

enum ChunkBreakType : uint32_t { CHUNK_NO_BREAK = 0, CHUNK_EOW = 1, CHUNK_EOS = 2, CHUNK_EOP = 3, CHUNK_EOC = 4 };
enum ChunkState : uint32_t { CHUNK_TEXT = 1, CHUNK_VALUE = 2, CHUNK_FILTER_OWNED_VALUE = 4 };

struct StatChunk {
  uint32_t idChunk;
  uint32_t breakType;  // a ChunkBreakType
  uint32_t flags;      // ChunkState bits
  uint32_t locale;
  FullPropSpec attribute;
  uint32_t idChunkSource;
  uint32_t cwcStartSource;
  uint32_t cwcLenSource;
};

enum InitFlags : uint32_t {
  IFILTER_INIT_CANON_PARAGRAPHS = 1,
  IFILTER_INIT_HARD_LINE_BREAKS = 2,
  IFILTER_INIT_CANON_HYPHENS = 4,
  IFILTER_INIT_CANON_SPACES = 8,
  IFILTER_INIT_APPLY_INDEX_ATTRIBUTES = 16,
  IFILTER_INIT_APPLY_OTHER_ATTRIBUTES = 32,
  IFILTER_INIT_INDEXING_ONLY = 64,
  IFILTER_INIT_SEARCH_LINKS = 128,
  IFILTER_INIT_APPLY_CRAWL_ATTRIBUTES = 256,
  IFILTER_INIT_FILTER_OWNED_VALUE_OK = 512,
};

// Value types; a file time counts 100-nanosecond ticks since 1601-01-01 UTC.
enum VarType : uint16_t {
  VT_EMPTY = 0,
  VT_I4 = 3,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_UI4 = 19,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_FILETIME = 64,
  VT_CLSID = 72,
};

struct FileTime {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};

// Strings and the class id are blocks of CoTaskMemAlloc, freed by PropVariantClear.
struct PropVariant {
  uint16_t vt;
  union {
    int32_t lVal;
    uint32_t ulVal;
    double dblVal;
    int16_t boolVal;
    char16_t* bstrVal;
    char* pszVal;
    char16_t* pwszVal;
    FileTime filetime;
    Guid* puuid;
  };
};

// Objects count their references; the last Release deletes them.
class Unknown {
public:
  virtual HRESULT QueryInterface(const Guid& iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

protected:
  ~Unknown() = default;
};

class PersistFile : public Unknown {
public:
  // path: the document to filter; mode: 0 (read).
  virtual HRESULT Load(const char16_t* path, uint32_t mode) = 0;

protected:
  ~PersistFile() = default;
};

class Filter : public Unknown {
public:
  virtual HRESULT Init(uint32_t flags, uint32_t attributeCount, const FullPropSpec* attributes,
                       uint32_t* resultFlags) = 0;
  // The next chunk; FILTER_E_END_OF_CHUNKS after the last one.
  virtual HRESULT GetChunk(StatChunk* chunk) = 0;
  // *count: room in buffer on entry, units written on return;
  // FILTER_E_NO_MORE_TEXT once the chunk's text is all given.
  virtual HRESULT GetText(uint32_t* count, char16_t* buffer) = 0;
  // A new value (free with FreePropVariant); FILTER_E_NO_MORE_VALUES after it.
  virtual HRESULT GetValue(PropVariant** value) = 0;

protected:
  ~Filter() = default;
};

}  // namespace ifilter

#endif
