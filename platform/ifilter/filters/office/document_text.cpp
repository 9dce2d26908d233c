// Paragraphs of text out of the main parts of each format.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>

#include "ifilter/runtime.h"
#include "office_parts.h"
#include "xml_reader.h"

namespace ifilter::office {
namespace {

// Word processing and presentation parts: paragraphs "p" of text runs "t".
// Tab stops (within "tabs"/"tabLst") and deleted or field-code text are not text.
class RunText final : public XmlHandler {
public:
  // Appends to the caller's vector, one entry for each closed "p", including empty ones.
  explicit RunText(std::vector<std::string>& paragraphs) : paragraphs_(paragraphs) {}
  // Only elements named exactly "t" gather text, so other text elements, such as delText and
  // instrText, add nothing. `tabStops_` counts open tab-stop lists so that "tab" elements inside
  // them add no tab character.
  void Start(std::string_view local, const char**) override {
    if (local == "p") ++paragraphDepth_;
    else if (local == "t") inText_ = true;
    else if (local == "tabs" || local == "tabLst") ++tabStops_;
    else if (local == "tab" && tabStops_ == 0 && paragraphDepth_ > 0) current_ += '\t';
    else if ((local == "br" || local == "cr") && paragraphDepth_ > 0) current_ += '\n';
  }
  // When paragraphs are nested, the inner close pushes everything gathered so far, including the
  // outer paragraph's earlier text. The outer paragraph then continues from empty.
  void End(std::string_view local) override {
    if (local == "t") inText_ = false;
    else if (local == "tabs" || local == "tabLst") --tabStops_;
    else if (local == "p" && paragraphDepth_ > 0) {
      --paragraphDepth_;
      paragraphs_.push_back(std::move(current_));
      current_.clear();
    }
  }
  void Text(std::string_view text) override {
    if (inText_) current_.append(text);
  }

private:
  std::vector<std::string>& paragraphs_;
  std::string current_;
  int paragraphDepth_ = 0;
  int tabStops_ = 0;
  bool inText_ = false;
};

// OpenDocument content: paragraphs and headings with their spaces, tabs and
// line breaks; deleted text kept for change tracking is left out.
class OdfText final : public XmlHandler {
public:
  explicit OdfText(std::vector<std::string>& paragraphs) : paragraphs_(paragraphs) {}
  // Once inside tracked-changes, every start raises `skipDepth_` and every end lowers it, so the
  // whole subtree is ignored.
  void Start(std::string_view local, const char** attributes) override {
    if (skipDepth_ > 0 || local == "tracked-changes") {
      ++skipDepth_;
      return;
    }
    if (local == "p" || local == "h") ++paragraphDepth_;
    // Spaces, tabs and breaks outside any paragraph or heading add nothing.
    if (paragraphDepth_ == 0) return;
    if (local == "s") {
      // A missing or non-numeric "c" gives one space, and the count is clamped to 1 to 1024. For
      // example, c="3" adds three spaces.
      const char* count = Attribute(attributes, "c");
      long n = count != nullptr ? strtol(count, nullptr, 10) : 1;
      current_.append(static_cast<size_t>(std::clamp(n, 1L, 1024L)), ' ');
    } else if (local == "tab") {
      current_ += '\t';
    } else if (local == "line-break") {
      current_ += '\n';
    }
  }
  void End(std::string_view local) override {
    if (skipDepth_ > 0) {
      --skipDepth_;
      return;
    }
    if ((local == "p" || local == "h") && paragraphDepth_ > 0) {
      --paragraphDepth_;
      paragraphs_.push_back(std::move(current_));
      current_.clear();
    }
  }
  void Text(std::string_view text) override {
    if (skipDepth_ == 0 && paragraphDepth_ > 0) current_.append(text);
  }

private:
  std::vector<std::string>& paragraphs_;
  std::string current_;
  int paragraphDepth_ = 0;
  int skipDepth_ = 0;
};

// The shared strings of a workbook, without phonetic runs.
class SharedStrings final : public XmlHandler {
public:
  // Items are appended in document order, so each one's position is the index that "s" cells in a
  // worksheet refer to. The runs of one item are joined.
  explicit SharedStrings(std::vector<std::string>& strings) : strings_(strings) {}
  void Start(std::string_view local, const char**) override {
    // Phonetic runs contain "t" elements as well; the `phonetic_` counter keeps their text out.
    if (local == "si") current_.clear(), inItem_ = true;
    else if (local == "rPh") ++phonetic_;
    else if (local == "t") inText_ = true;
  }
  void End(std::string_view local) override {
    if (local == "si") strings_.push_back(std::move(current_)), inItem_ = false;
    else if (local == "rPh") --phonetic_;
    else if (local == "t") inText_ = false;
  }
  void Text(std::string_view text) override {
    if (inItem_ && inText_ && phonetic_ == 0) current_.append(text);
  }

private:
  std::vector<std::string>& strings_;
  std::string current_;
  bool inItem_ = false;
  bool inText_ = false;
  int phonetic_ = 0;
};

// A worksheet: one paragraph per row that has values, cells joined by tabs.
class Worksheet final : public XmlHandler {
public:
  Worksheet(const std::vector<std::string>& strings, std::vector<std::string>& paragraphs)
      : strings_(strings), paragraphs_(paragraphs) {}
  // A cell's "t" attribute defaults to "n". An inline string's text comes from "t" elements, and
  // every other value comes from "v", so formula text in "f" is not read.
  void Start(std::string_view local, const char** attributes) override {
    if (local == "row") {
      row_.clear();
    } else if (local == "c") {
      const char* type = Attribute(attributes, "t");
      type_ = type != nullptr ? type : "n";
      value_.clear();
    } else if (local == "v" || (local == "t" && type_ == "inlineStr")) {
      inValue_ = true;
    }
  }
  void End(std::string_view local) override {
    if (local == "v" || local == "t") {
      inValue_ = false;
    } else if (local == "c") {
      std::string cell = value_;
      // A shared-string index that is not a number or is out of range gives an empty cell.
      if (type_ == "s") {
        char* end = nullptr;
        unsigned long index = strtoul(value_.c_str(), &end, 10);
        cell = end != value_.c_str() && index < strings_.size() ? strings_[index] : "";
      } else if (type_ == "b") {
        cell = value_ == "1" ? "TRUE" : "FALSE";
      }
      // Empty cells are left out, so column positions are lost: cells A and C with B empty give
      // "A\tC".
      if (!cell.empty()) {
        if (!row_.empty()) row_ += '\t';
        row_ += cell;
      }
    } else if (local == "row" && !row_.empty()) {
      paragraphs_.push_back(std::move(row_));
      row_.clear();
    }
  }
  void Text(std::string_view text) override {
    if (inValue_) value_.append(text);
  }

private:
  const std::vector<std::string>& strings_;
  std::vector<std::string>& paragraphs_;
  std::string row_, type_, value_;
  bool inValue_ = false;
};

// Members "<prefix><n><suffix>" in the order of n.
std::vector<std::string> NumberedParts(const ZipPackage& package, const std::string& prefix,
                                       const std::string& suffix) {
  // Numbers are compared as numbers, so slide1, slide2 and slide10 come in that order, where a
  // string sort would put slide10 second. Names with anything but digits between prefix and suffix
  // are skipped, and pairs with equal numbers, such as slide01 and slide1, are ordered by name.
  std::vector<std::pair<long, std::string>> found;
  for (const std::string& name : package.Names()) {
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    found.emplace_back(strtol(digits.c_str(), nullptr, 10), name);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (auto& [number, name] : found) names.push_back(std::move(name));
  return names;
}

// A missing part and malformed XML both give `FILTER_E_UNKNOWNFORMAT`; only the description tells
// them apart.
HRESULT ParsePart(const ZipPackage& package, const std::string& name, XmlHandler& handler) {
  std::optional<std::string> xml = package.Read(name);
  if (!xml) {
    SetErrorDescription("The document part \"" + name + "\" is missing or cannot be read.");
    return FILTER_E_UNKNOWNFORMAT;
  }
  std::string error;
  if (!ParseXml(*xml, handler, &error)) {
    SetErrorDescription("The document part \"" + name + "\" is not well-formed XML: " + error + ".");
    return FILTER_E_UNKNOWNFORMAT;
  }
  return S_OK;
}

}  // namespace

// OpenDocument is checked first and needs the mimetype content to match, not only the file to be
// present. For OOXML the main parts are tried in the order word, workbook, presentation.
Format DetectFormat(const ZipPackage& package) {
  if (package.Has("mimetype") && package.Has("content.xml")) {
    std::optional<std::string> type = package.Read("mimetype");
    if (type && type->starts_with("application/vnd.oasis.opendocument.")) return Format::OpenDocument;
  }
  if (package.Has("[Content_Types].xml")) {
    if (package.Has("word/document.xml")) return Format::WordProcessing;
    if (package.Has("xl/workbook.xml")) return Format::Spreadsheet;
    if (package.Has("ppt/presentation.xml")) return Format::Presentation;
  }
  return Format::Unknown;
}

// Paragraphs are appended to `out->paragraphs`.
HRESULT ExtractText(const ZipPackage& package, Format format, Extracted* out) {
  switch (format) {
    case Format::WordProcessing: {
      RunText handler(out->paragraphs);
      return ParsePart(package, "word/document.xml", handler);
    }
    case Format::Presentation: {
      // Slides are read in number order. The first failing slide stops the loop and returns its
      // status, and paragraphs from earlier slides remain. A package with no slides gives `S_OK`
      // and no text.
      for (const std::string& slide : NumberedParts(package, "ppt/slides/slide", ".xml")) {
        RunText handler(out->paragraphs);
        if (HRESULT hr = ParsePart(package, slide, handler); !Succeeded(hr)) return hr;
      }
      return S_OK;
    }
    case Format::Spreadsheet: {
      std::vector<std::string> strings;
      // Shared strings are optional. When present they are read before any sheet, because cells
      // refer to them by index.
      if (package.Has("xl/sharedStrings.xml")) {
        SharedStrings handler(strings);
        if (HRESULT hr = ParsePart(package, "xl/sharedStrings.xml", handler); !Succeeded(hr)) return hr;
      }
      for (const std::string& sheet : NumberedParts(package, "xl/worksheets/sheet", ".xml")) {
        Worksheet handler(strings, out->paragraphs);
        if (HRESULT hr = ParsePart(package, sheet, handler); !Succeeded(hr)) return hr;
      }
      return S_OK;
    }
    case Format::OpenDocument: {
      OdfText handler(out->paragraphs);
      return ParsePart(package, "content.xml", handler);
    }
    // Unknown falls through to the error below.
    case Format::Unknown:
      break;
  }
  SetErrorDescription("The package is neither an OOXML nor an OpenDocument document.");
  return FILTER_E_UNKNOWNFORMAT;
}

}  // namespace ifilter::office
