// What the office filter takes out of a package: paragraphs of text and
// document properties, per format.
#ifndef IFILTER_OFFICE_OFFICE_PARTS_H
#define IFILTER_OFFICE_OFFICE_PARTS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "ifilter/filter.h"
#include "zip_package.h"

namespace ifilter::office {

struct Property {
  Guid set;
  uint32_t pid;
  enum Kind { Text, Number, Time, Duration } kind;
  std::string text;    // Text: UTF-8
  int32_t number = 0;  // Number
  uint64_t ticks = 0;  // Time (a file time) and Duration (ticks)
};

struct Extracted {
  std::vector<std::string> paragraphs;  // UTF-8
  std::vector<Property> properties;
};

enum class Format { WordProcessing, Spreadsheet, Presentation, OpenDocument, Unknown };

Format DetectFormat(const ZipPackage& package);
// S_OK, or a failure with its description set (a missing or broken part).
HRESULT ExtractText(const ZipPackage& package, Format format, Extracted* out);
// Properties are optional: a missing or broken part only gives fewer.
void ExtractProperties(const ZipPackage& package, Format format, Extracted* out);

// "2024-05-06T07:08:09[.fff][Z|+hh:mm]" to a file time; false when malformed.
bool ParseDateTime(const std::string& text, uint64_t* ticks);
// "PnDTnHnMn[.f]S" to ticks; false when malformed.
bool ParseDuration(const std::string& text, uint64_t* ticks);

}  // namespace ifilter::office

#endif
