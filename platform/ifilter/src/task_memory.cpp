// Task memory, property values, class id text and the last failure's description.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ifilter/runtime.h"

namespace ifilter {
namespace {

// Held per thread, so ErrorDescription returns only the text the calling thread last set, and
// threads never overwrite each other's description.
thread_local std::string t_description;

// Gives 0 to 15 for a hex digit of either case and -1 for anything else; ParseGuid rejects the
// text on -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool operator==(const Guid& a, const Guid& b) {
  return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 && memcmp(a.data4, b.data4, 8) == 0;
}

// A zero size is raised to one byte, so a successful call never returns the null pointer that
// malloc(0) may give; null still means allocation failed.
void* CoTaskMemAlloc(size_t size) {
  return malloc(size == 0 ? 1 : size);
}
void CoTaskMemFree(void* block) {
  free(block);
}

// Copies text and a terminating NUL into task memory that the caller frees with CoTaskMemFree; an
// empty view gives a one-unit block holding only the NUL, and memcpy is skipped there because
// data() may be null.
char16_t* CoTaskStrDup(std::u16string_view text) {
  auto* copy = static_cast<char16_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
  if (copy == nullptr) return nullptr;
  if (!text.empty()) memcpy(copy, text.data(), text.size() * sizeof(char16_t));
  copy[text.size()] = u'\0';
  return copy;
}

char* CoTaskStrDupA(std::string_view text) {
  auto* copy = static_cast<char*>(CoTaskMemAlloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  if (!text.empty()) memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// Frees the owned pointer only for the four pointer-carrying types, then zeroes the whole record
// so that no pointer to the freed memory is left in it.
HRESULT PropVariantClear(PropVariant* value) {
  if (value == nullptr) return E_INVALIDARG;
  switch (value->vt) {
    case VT_BSTR:
      CoTaskMemFree(value->bstrVal);
      break;
    case VT_LPWSTR:
      CoTaskMemFree(value->pwszVal);
      break;
    case VT_LPSTR:
      CoTaskMemFree(value->pszVal);
      break;
    case VT_CLSID:
      CoTaskMemFree(value->puuid);
      break;
    default:
      break;
  }
  memset(value, 0, sizeof *value);
  return S_OK;
}

// For a PropVariant record that itself lives in task memory: its contents are freed first, then
// the record.
void FreePropVariant(PropVariant* value) {
  if (value == nullptr) return;
  PropVariantClear(value);
  CoTaskMemFree(value);
}

// Copies every field shallowly first, then replaces each owned pointer with a fresh duplicate, so
// to and from never share memory and each is cleared on its own.
HRESULT PropVariantCopy(PropVariant* to, const PropVariant& from) {
  if (to == nullptr) return E_INVALIDARG;
  *to = from;
  bool ok = true;
  switch (from.vt) {
    case VT_BSTR:
      if (from.bstrVal != nullptr) ok = (to->bstrVal = CoTaskStrDup(from.bstrVal)) != nullptr;
      break;
    case VT_LPWSTR:
      if (from.pwszVal != nullptr) ok = (to->pwszVal = CoTaskStrDup(from.pwszVal)) != nullptr;
      break;
    case VT_LPSTR:
      if (from.pszVal != nullptr) ok = (to->pszVal = CoTaskStrDupA(from.pszVal)) != nullptr;
      break;
    case VT_CLSID:
      if (from.puuid != nullptr) {
        to->puuid = static_cast<Guid*>(CoTaskMemAlloc(sizeof(Guid)));
        ok = to->puuid != nullptr;
        if (ok) *to->puuid = *from.puuid;
      }
      break;
    default:
      break;
  }
  // Zeroing drops the shallow pointers still taken from from, so clearing to after a failed copy
  // cannot free from's memory.
  if (!ok) {
    memset(to, 0, sizeof *to);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

void SetErrorDescription(std::string_view text) {
  t_description.assign(text);
}
std::string ErrorDescription() {
  return t_description;
}

// Uppercase braced 8-4-4-4-12 form: 38 characters and the NUL fit in 40.
std::string GuidToString(const Guid& g) {
  char text[40];
  snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
           g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

// Only exactly 38 characters with the braces are accepted; hex digits may be of either case.
bool ParseGuid(std::string_view text, Guid* guid) {
  // {8-4-4-4-12}
  if (guid == nullptr || text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  uint8_t bytes[16];
  size_t at = 1;
  for (int i = 0; i < 16; ++i) {
    // The hyphens sit where four, six, eight and ten bytes are done: 1 + 4*2 = 9, then 9 + 1 + 2*2
    // = 14, and so on to 24.
    if (at == 9 || at == 14 || at == 19 || at == 24) {
      if (text[at] != '-') return false;
      ++at;
    }
    int hi = HexDigit(text[at]), lo = HexDigit(text[at + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    at += 2;
  }
  // The first eight bytes are read big-endian into data1 to data3, and data4 byte by byte, in the
  // same order GuidToString prints them, so the two round-trip.
  guid->data1 = static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
  guid->data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  guid->data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  memcpy(guid->data4, bytes + 8, 8);
  return true;
}

}  // namespace ifilter
