// The filters shipped with this stand-in: their class ids, persistent
// handlers, names, libraries and extensions, as their registration writes
// them into the registry store.
#ifndef IFILTER_SHIPPED_FILTERS_H
#define IFILTER_SHIPPED_FILTERS_H

#include "ifilter/filter.h"

namespace ifilter {

struct ShippedFilter {
  const char* name;  // default value of CLSID\<class id>
  Guid classId;
  Guid handler;            // the persistent handler its extensions name
  const char* library;     // file name, beside libifilter.so
  const char* extensions;  // blank-separated, with their dots
};

inline constexpr ShippedFilter kPlainTextFilter = {
    "Plain text filter",
    {0x3D8A5C10, 0x2B47, 0x4E0C, {0x9F, 0x61, 0x2E, 0x7A, 0x44, 0x10, 0xC3, 0x01}},
    {0x3D8A5C10, 0x2B47, 0x4E0C, {0x9F, 0x61, 0x2E, 0x7A, 0x44, 0x10, 0xC3, 0x81}},
    "libifilter_text.so",
    ".txt .text .log .csv"};

inline constexpr ShippedFilter kOfficeFilter = {
    "Office document filter",
    {0x3D8A5C10, 0x2B47, 0x4E0C, {0x9F, 0x61, 0x2E, 0x7A, 0x44, 0x10, 0xC3, 0x02}},
    {0x3D8A5C10, 0x2B47, 0x4E0C, {0x9F, 0x61, 0x2E, 0x7A, 0x44, 0x10, 0xC3, 0x82}},
    "libifilter_office.so",
    ".docx .docm .xlsx .xlsm .pptx .pptm .odt .ods .odp"};

// Only in test registries: replays a fixture file.
inline constexpr ShippedFilter kScriptedTestFilter = {
    "Scripted test filter",
    {0x3D8A5C10, 0x2B47, 0x4E0C, {0x9F, 0x61, 0x2E, 0x7A, 0x44, 0x10, 0xC3, 0x03}},
    {0x3D8A5C10, 0x2B47, 0x4E0C, {0x9F, 0x61, 0x2E, 0x7A, 0x44, 0x10, 0xC3, 0x83}},
    "libifilter_script.so",
    ".fscript"};

}  // namespace ifilter

#endif
