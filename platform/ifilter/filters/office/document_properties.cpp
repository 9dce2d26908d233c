// Document properties from the core and application parts of OOXML and
// from the meta part of OpenDocument, and the date forms they use.
#include <stdio.h>
#include <stdlib.h>

#include <map>

#include "office_parts.h"
#include "xml_reader.h"

namespace ifilter::office {
namespace {

// Times and durations are counted in 100-nanosecond ticks, so 10^7 ticks make one second.
constexpr uint64_t kTicksPerSecond = 10000000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDifference = 11644473600;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so January and February belong to the year before and the leap day
  // falls last in the year.
  y -= m <= 2;
  // A 400-year era, using floor division so that negative years fall into the era below.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  // The year within the era, from 0 to 399.
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The day of the year counted from March 1, from 0 to 365. For example, March 1 gives
  // (153·0+2)/5 = 0, and January 1 gives (153·10+2)/5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  // The day within the era, from 0 to 146096, with the leap days of the era's earlier years added.
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The number 719468 is the day count from 0000-03-01 to 1970-01-01. Worked example for
  // 1970-01-01: y = 1969, era 4, yoe 369, doy 306, doe 135080, and 4·146097 + 135080 − 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Text of each element of a flat properties part, by local name; repeated
// elements (keywords of OpenDocument) are joined with "; ". Attributes of
// the elements are kept as "element/attribute".
class FlatFields final : public XmlHandler {
public:
  // Uses `std::less<>` so that `Map` can look up a `const char*` key without building a string.
  std::map<std::string, std::string, std::less<>> fields;

  // A nested start replaces `current_` and clears `text_`, so only text inside the innermost
  // element is kept. Attribute prefixes are dropped: meta:page-count on document-statistic is
  // stored as "document-statistic/page-count". A repeated element's attribute keeps the last
  // value, while element text is joined.
  void Start(std::string_view local, const char** attributes) override {
    current_ = local;
    text_.clear();
    for (const char** a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
      std::string_view name(a[0]);
      size_t colon = name.rfind(':');
      if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
      fields[std::string(local) + "/" + std::string(name)] = a[1];
    }
  }
  // An end tag that does not match `current_` is ignored, for example a container closing after
  // its child has already cleared `current_`. Two "keyword" elements with texts a and b give "a;
  // b", and an element with empty text adds nothing.
  void End(std::string_view local) override {
    if (local != current_) return;
    if (!text_.empty()) {
      std::string& field = fields[current_];
      field = field.empty() ? text_ : field + "; " + text_;
    }
    current_.clear();
    text_.clear();
  }
  // Text arriving after the element has ended, while `current_` is empty, is dropped.
  void Text(std::string_view text) override {
    if (!current_.empty()) text_.append(text);
  }

private:
  std::string current_, text_;
};

// A missing part or XML that does not parse gives false, and the caller then skips the part
// without any error.
bool ReadFields(const ZipPackage& package, const std::string& name, FlatFields& fields) {
  std::optional<std::string> xml = package.Read(name);
  return xml && ParseXml(*xml, fields, nullptr);
}

enum class As { Text, Number, Time, Duration, Minutes };

// `field` is a `FlatFields` key, either a local name or "element/attribute"; `set` and `pid`
// identify the property, and `as` says how its text is converted.
struct Mapping {
  const char* field;
  const Guid* set;
  uint32_t pid;
  As as;
};

constexpr Mapping kCore[] = {
    {"title", &FMTID_SummaryInformation, PIDSI_TITLE, As::Text},
    {"subject", &FMTID_SummaryInformation, PIDSI_SUBJECT, As::Text},
    {"creator", &FMTID_SummaryInformation, PIDSI_AUTHOR, As::Text},
    {"keywords", &FMTID_SummaryInformation, PIDSI_KEYWORDS, As::Text},
    {"description", &FMTID_SummaryInformation, PIDSI_COMMENTS, As::Text},
    {"lastModifiedBy", &FMTID_SummaryInformation, PIDSI_LASTAUTHOR, As::Text},
    {"revision", &FMTID_SummaryInformation, PIDSI_REVNUMBER, As::Text},
    {"created", &FMTID_SummaryInformation, PIDSI_CREATE_DTM, As::Time},
    {"modified", &FMTID_SummaryInformation, PIDSI_LASTSAVE_DTM, As::Time},
    {"category", &FMTID_DocSummaryInformation, PIDDSI_CATEGORY, As::Text},
};

// `TotalTime` is given in minutes and is turned into a duration.
constexpr Mapping kApp[] = {
    {"Application", &FMTID_SummaryInformation, PIDSI_APPNAME, As::Text},
    {"Template", &FMTID_SummaryInformation, PIDSI_TEMPLATE, As::Text},
    {"TotalTime", &FMTID_SummaryInformation, PIDSI_EDITTIME, As::Minutes},
    {"Pages", &FMTID_SummaryInformation, PIDSI_PAGECOUNT, As::Number},
    {"Words", &FMTID_SummaryInformation, PIDSI_WORDCOUNT, As::Number},
    {"Characters", &FMTID_SummaryInformation, PIDSI_CHARCOUNT, As::Number},
    {"Lines", &FMTID_DocSummaryInformation, PIDDSI_LINECOUNT, As::Number},
    {"Paragraphs", &FMTID_DocSummaryInformation, PIDDSI_PARCOUNT, As::Number},
    {"Company", &FMTID_DocSummaryInformation, PIDDSI_COMPANY, As::Text},
};

// In OpenDocument, `initial-creator` is the author and `creator` is the last author. The
// statistics and the template title come from attributes, not element text.
constexpr Mapping kMeta[] = {
    {"title", &FMTID_SummaryInformation, PIDSI_TITLE, As::Text},
    {"subject", &FMTID_SummaryInformation, PIDSI_SUBJECT, As::Text},
    {"initial-creator", &FMTID_SummaryInformation, PIDSI_AUTHOR, As::Text},
    {"keyword", &FMTID_SummaryInformation, PIDSI_KEYWORDS, As::Text},
    {"description", &FMTID_SummaryInformation, PIDSI_COMMENTS, As::Text},
    {"creator", &FMTID_SummaryInformation, PIDSI_LASTAUTHOR, As::Text},
    {"editing-cycles", &FMTID_SummaryInformation, PIDSI_REVNUMBER, As::Text},
    {"creation-date", &FMTID_SummaryInformation, PIDSI_CREATE_DTM, As::Time},
    {"date", &FMTID_SummaryInformation, PIDSI_LASTSAVE_DTM, As::Time},
    {"editing-duration", &FMTID_SummaryInformation, PIDSI_EDITTIME, As::Duration},
    {"generator", &FMTID_SummaryInformation, PIDSI_APPNAME, As::Text},
    {"template/title", &FMTID_SummaryInformation, PIDSI_TEMPLATE, As::Text},
    {"document-statistic/page-count", &FMTID_SummaryInformation, PIDSI_PAGECOUNT, As::Number},
    {"document-statistic/word-count", &FMTID_SummaryInformation, PIDSI_WORDCOUNT, As::Number},
    {"document-statistic/character-count", &FMTID_SummaryInformation, PIDSI_CHARCOUNT, As::Number},
    {"document-statistic/paragraph-count", &FMTID_DocSummaryInformation, PIDDSI_PARCOUNT, As::Number},
};

// The whole text must be a decimal number, so "12" passes while "12a" and "" fail. `strtoll` skips
// leading whitespace, and out-of-range values saturate; the callers' range checks then reject
// them.
bool ParseNumber(const std::string& text, long long* number) {
  char* end = nullptr;
  *number = strtoll(text.c_str(), &end, 10);
  return end != text.c_str() && *end == '\0';
}

// Adds properties in table order. A field that is missing or empty, or whose text fails its
// conversion, is skipped without any error.
template <size_t N>
void Map(const FlatFields& fields, const Mapping (&table)[N], std::vector<Property>& out) {
  for (const Mapping& m : table) {
    auto found = fields.fields.find(m.field);
    if (found == fields.fields.end() || found->second.empty()) continue;
    const std::string& text = found->second;
    Property p{*m.set, m.pid, Property::Text, text};
    long long number = 0;
    switch (m.as) {
      case As::Text:
        break;
      case As::Number:
        // A number must fit in 32 bits.
        if (!ParseNumber(text, &number) || number < INT32_MIN || number > INT32_MAX) continue;
        p.kind = Property::Number;
        p.number = static_cast<int32_t>(number);
        break;
      case As::Time:
        if (!ParseDateTime(text, &p.ticks)) continue;
        p.kind = Property::Time;
        break;
      case As::Duration:
        if (!ParseDuration(text, &p.ticks)) continue;
        p.kind = Property::Duration;
        break;
      case As::Minutes:
        // The cap of 10^9 minutes keeps the tick count within `uint64_t` (6·10^17). For example,
        // "90" becomes 90·60·10^7 = 5.4·10^10 ticks.
        if (!ParseNumber(text, &number) || number < 0 || number > 1000000000LL) continue;
        p.kind = Property::Duration;
        p.ticks = static_cast<uint64_t>(number) * 60 * kTicksPerSecond;
        break;
    }
    out.push_back(std::move(p));
  }
}

}  // namespace

bool ParseDateTime(const std::string& text, uint64_t* ticks) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
  // `%n` stores the number of characters consumed and is not counted in `sscanf`'s result, so
  // exactly 6 fields must match. `%2d` also accepts a single digit.
  if (sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6) return false;
  // The year must be 1601 or later because ticks count from 1601. A seconds value of 60 is allowed
  // for a leap second.
  if (y < 1601 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
  std::string_view rest(text.c_str() + used);
  uint64_t fraction = 0;
  // Each digit weighs a tenth of the one before, so ".5" adds 5·10^6 ticks. Beyond seven digits
  // the scale reaches 0 and further digits add nothing.
  if (rest.starts_with('.')) {
    rest.remove_prefix(1);
    uint64_t scale = kTicksPerSecond;
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
      scale /= 10;
      fraction += static_cast<uint64_t>(rest.front() - '0') * scale;
      rest.remove_prefix(1);
    }
  }
  int64_t offset = 0;
  // No zone, or "Z", is read as UTC.
  if (rest == "Z" || rest.empty()) {
    offset = 0;
  } else if ((rest[0] == '+' || rest[0] == '-') && rest.size() == 6 && rest[3] == ':') {
    int oh = atoi(std::string(rest.substr(1, 2)).c_str()), om = atoi(std::string(rest.substr(4, 2)).c_str());
    offset = (rest[0] == '+' ? 1 : -1) * (oh * 3600 + om * 60);
  } else {
    return false;
  }
  // For example, 1970-01-01T00:00:00Z gives 0 days plus `kEpochDifference`, that is 11644473600
  // seconds, or 116444736000000000 ticks.
  int64_t seconds = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 +
                    s - offset + kEpochDifference;
  // The total can fall below zero only when a positive offset moves a time on 1601-01-01 before
  // the start of the count.
  if (seconds < 0) return false;
  *ticks = static_cast<uint64_t>(seconds) * kTicksPerSecond + fraction;
  return true;
}

// Accepts days before 'T' and hours, minutes and seconds after it. Years, months and weeks are
// refused. For example, "PT1H30M" gives 5400 seconds, or 5.4·10^10 ticks.
bool ParseDuration(const std::string& text, uint64_t* ticks) {
  std::string_view rest(text);
  if (!rest.starts_with('P')) return false;
  rest.remove_prefix(1);
  double seconds = 0;
  bool inTime = false, any = false;
  while (!rest.empty()) {
    if (rest.front() == 'T') {
      inTime = true;
      rest.remove_prefix(1);
      continue;
    }
    std::string number;
    while (!rest.empty() && ((rest.front() >= '0' && rest.front() <= '9') || rest.front() == '.')) {
      number += rest.front();
      rest.remove_prefix(1);
    }
    // Every number must be followed by a unit letter.
    if (number.empty() || rest.empty()) return false;
    // `strtod` reads only the leading valid part, so "1.2.3" counts as 1.2.
    double value = strtod(number.c_str(), nullptr);
    char unit = rest.front();
    rest.remove_prefix(1);
    if (unit == 'D' && !inTime) seconds += value * 86400;
    else if (unit == 'H' && inTime) seconds += value * 3600;
    else if (unit == 'M' && inTime) seconds += value * 60;
    else if (unit == 'S' && inTime) seconds += value;
    else return false;
    any = true;
  }
  // "P" or "PT" alone is refused. The cap of 10^12 seconds keeps the ticks within `uint64_t`, and
  // adding 0.5 rounds to the nearest tick.
  if (!any || seconds < 0 || seconds > 1e12) return false;
  *ticks = static_cast<uint64_t>(seconds * kTicksPerSecond + 0.5);
  return true;
}

// OpenDocument reads only meta.xml; OOXML reads the core part, then the app part. A missing part
// only means fewer properties, never an error.
void ExtractProperties(const ZipPackage& package, Format format, Extracted* out) {
  if (format == Format::OpenDocument) {
    FlatFields meta;
    if (ReadFields(package, "meta.xml", meta)) Map(meta, kMeta, out->properties);
    return;
  }
  FlatFields core, app;
  if (ReadFields(package, "docProps/core.xml", core)) Map(core, kCore, out->properties);
  if (ReadFields(package, "docProps/app.xml", app)) Map(app, kApp, out->properties);
}

}  // namespace ifilter::office
