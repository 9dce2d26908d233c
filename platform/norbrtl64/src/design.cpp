/*
 * Turns a design file's text into a Design, checks it, and moves designs into and out of a store's
 * SQLite tables. parseDesignFile reads the whole file and hands it to parseDesignText. That parser
 * fills PendingField entries section by section, then checks them all and sorts them by number.
 * writeDesign keeps the record-name field as property 3 beside the design's own properties, and
 * loadDesign moves that row back into nameField. Design::property works out properties 1 and 3
 * instead of storing them, so the parser refuses both as keys.
 */
#include "design.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "sqlite_db.h"
#include "store_paths.h"

namespace norbrtl {

namespace {

// Strips spaces, tabs and carriage returns from both ends, so lines that end in CRLF parse like
// plain ones.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Compares byte by byte after foldAscii. Different lengths give false at once, so "Field" never
// equals "Fields".
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (foldAscii(a[i]) != foldAscii(b[i])) return false;
  return true;
}

bool startsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

// Decimal or 0x hexadecimal, the whole text.
bool parseInt(std::string_view text, long long low, long long high, int& out) {
  // The text is copied so that strtoll gets a NUL-terminated string, and *end must reach that NUL.
  // This means "12abc" fails while "0x1F" gives 31. Base 0 also reads a leading 0 as octal. The
  // range is checked on the long long before it is narrowed to int.
  std::string s(text);
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 0);
  if (errno != 0 || end == s.c_str() || *end != '\0' || v < low || v > high) return false;
  out = static_cast<int>(v);
  return true;
}

// A field while it is being parsed. hasNumber and hasType record whether the required keys
// appeared, and line is its section header's line, which the final checks use in their errors.
struct PendingField {
  FieldDef def;
  bool hasNumber = false;
  bool hasType = false;
  int line = 0;
};

}  // namespace

// Linear search that ignores case and returns the first match. The parser refuses names that
// differ only in case, so a parsed design has at most one match.
const FieldDef* Design::byName(std::string_view name) const {
  for (const FieldDef& f : fields)
    if (equalsNoCase(f.name, name)) return &f;
  return nullptr;
}

const FieldDef* Design::byNumber(int number) const {
  for (const FieldDef& f : fields)
    if (f.number == number) return &f;
  return nullptr;
}

// Property 1 is the field count and 3 is the record-name field's number, both computed. Any other
// positive number that is not set reads as 0 and succeeds; for example, property(7) on an empty
// map gives 0 and true. Unset numbers of 0 or below give false.
bool Design::property(int number, int& value) const {
  if (number == 1) {
    value = static_cast<int>(fields.size());
    return true;
  }
  if (number == 3) {
    value = nameField;
    return true;
  }
  auto it = properties.find(number);
  if (it == properties.end()) {
    // Numbered properties the design does not set read as 0.
    if (number > 0) {
      value = 0;
      return true;
    }
    return false;
  }
  value = it->second;
  return true;
}

// The accepted type codes. The parser checks them after it reads an integer in 0..255.
bool validFieldType(int type) {
  switch (type) {
    case 1:
    case 2:
    case 3:
    case 9:
    case 10:
    case 11:
    case 12:
    case 14:
      return true;
    default:
      return false;
  }
}

bool parseDesignText(std::string_view text, Design& design, std::string& error) {
  // The design is cleared first. A failed parse can still leave the properties read before the
  // error in it.
  design = Design{};
  std::vector<PendingField> pending;
  std::string nameField;
  int nameFieldLine = 0;
  enum { None, DesignSection, FieldSection } section = None;
  int lineNo = 0;
  // Prefixes the current lineNo. The checks after the loop set lineNo to a field's header line or
  // the RecordNameField line, so their errors point there.
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  std::istringstream in{std::string(text)};
  std::string raw;
  while (std::getline(in, raw)) {
    ++lineNo;
    std::string_view line = trim(raw);
    // A comment must start its line after trimming. A "#" later in a line stays part of the value.
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return fail("section without \"]\"");
      std::string_view head = trim(line.substr(1, line.size() - 2));
      if (equalsNoCase(head, "Design")) {
        section = DesignSection;
      } else if (startsNoCase(head, "Field ") || startsNoCase(head, "Field\t")) {
        std::string_view name = trim(head.substr(6));
        if (!validFieldName(name)) return fail("invalid field name \"" + std::string(name) + "\"");
        // The duplicate check ignores case, so "[Field A]" and "[Field a]" clash.
        for (const PendingField& p : pending)
          if (equalsNoCase(p.def.name, name)) return fail("field " + std::string(name) + " defined twice");
        PendingField p;
        p.def.name = std::string(name);
        p.line = lineNo;
        pending.push_back(p);
        section = FieldSection;
      } else {
        return fail("unknown section [" + std::string(head) + "]");
      }
      continue;
    }
    // The split is at the first "=", so a value may itself contain "=". A missing "=" is reported
    // before an entry that lies outside any section.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("expected key=value");
    std::string_view key = trim(line.substr(0, eq));
    std::string_view value = trim(line.substr(eq + 1));
    if (section == None) return fail("entry outside a section");
    if (section == DesignSection) {
      // A repeated RecordNameField keeps the last one and its line.
      if (equalsNoCase(key, "RecordNameField")) {
        nameField = std::string(value);
        nameFieldLine = lineNo;
      } else if (startsNoCase(key, "Property")) {
        int number = 0;
        int v = 0;
        // The number is whatever follows the eight letters of "Property". For example,
        // "Property12=0x20" stores properties[12] = 32, and a repeated key overwrites.
        if (!parseInt(key.substr(8), 1, 1000000, number)) return fail("invalid property number in " + std::string(key));
        if (number == 1 || number == 3)
          return fail("property " + std::to_string(number) + " is computed from the fields");
        if (!parseInt(value, INT32_MIN, INT32_MAX, v)) return fail("invalid value of " + std::string(key));
        design.properties[number] = v;
      } else {
        return fail("unknown key " + std::string(key));
      }
      continue;
    }
    // Reaching here means section is FieldSection, which is set only after a push, so pending is
    // never empty.
    FieldDef& f = pending.back().def;
    if (equalsNoCase(key, "Number")) {
      // A repeated key in one section overwrites the earlier value. Indexed keeps FieldDef's
      // default of 1 unless it is given.
      if (!parseInt(value, 1, 32767, f.number)) return fail("invalid field number " + std::string(value));
      pending.back().hasNumber = true;
    } else if (equalsNoCase(key, "Type")) {
      if (!parseInt(value, 0, 255, f.type) || !validFieldType(f.type))
        return fail("invalid field type " + std::string(value));
      pending.back().hasType = true;
    } else if (equalsNoCase(key, "Flags")) {
      if (!parseInt(value, 0, 255, f.flags)) return fail("invalid flags " + std::string(value));
    } else if (equalsNoCase(key, "Indexed")) {
      if (!parseInt(value, 0, 1, f.indexed)) return fail("Indexed must be 0 or 1");
    } else {
      return fail("unknown key " + std::string(key));
    }
  }
  // These checks run in file order and stop at the first bad field, reporting its header line.
  // numbers catches two fields with the same Number.
  std::set<int> numbers;
  for (const PendingField& p : pending) {
    lineNo = p.line;
    if (!p.hasNumber) return fail("field " + p.def.name + " has no Number");
    if (!p.hasType) return fail("field " + p.def.name + " has no Type");
    if (!numbers.insert(p.def.number).second)
      return fail("field number " + std::to_string(p.def.number) + " used twice");
    design.fields.push_back(p.def);
  }
  // An empty design is reported without a line prefix.
  if (design.fields.empty()) {
    error = "the design has no fields";
    return false;
  }
  // Sorted ascending by number, the same order loadDesign reads with ORDER BY number.
  std::sort(design.fields.begin(), design.fields.end(),
            [](const FieldDef& a, const FieldDef& b) { return a.number < b.number; });
  // This is 0 when no RecordNameField was given, but that case returns below without using fail.
  lineNo = nameFieldLine;
  if (nameField.empty()) {
    error = "the design names no RecordNameField";
    return false;
  }
  const FieldDef* nf = design.byName(nameField);
  if (nf == nullptr) return fail("RecordNameField " + nameField + " is not a field");
  // The record-name field may not be of type 14 or carry flag bit 0x04.
  if (nf->type == 14 || (nf->flags & 0x04) != 0) return fail("RecordNameField must be a head field holding items");
  // Only the number is kept; property 3 and VykBaseInfo later resolve it through byNumber.
  design.nameField = nf->number;
  return true;
}

bool parseDesignFile(const std::string& path, Design& design, std::string& error) {
  // Binary mode keeps the bytes as they are. trim removes any carriage returns.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return parseDesignText(text.str(), design, error);
}

bool writeDesign(sqlite3* db, const Design& design) {
  // One statement is reset and bound again for each field. The first failed insert returns false
  // and leaves earlier rows in place, because no transaction is opened here.
  Statement field(db, "INSERT INTO design_fields(number, name, type, flags, indexed) VALUES(?1, ?2, ?3, ?4, ?5)");
  for (const FieldDef& f : design.fields) {
    field.reset();
    field.bind(1, f.number).bind(2, f.name).bind(3, f.type).bind(4, f.flags).bind(5, f.indexed);
    if (!field.run()) return false;
  }
  Statement prop(db, "INSERT INTO design_properties(number, value) VALUES(?1, ?2)");
  // A copy, so the design is not changed. Property 3 is added from nameField, and property 1 is
  // never stored because property() counts the fields.
  std::map<int, int> all = design.properties;
  all[3] = design.nameField;
  for (const auto& [number, value] : all) {
    prop.reset();
    prop.bind(1, number).bind(2, value);
    if (!prop.run()) return false;
  }
  return true;
}

bool loadDesign(sqlite3* db, Design& design) {
  design = Design{};
  // The fields come back in number order. A step that ends in anything but SQLITE_DONE makes the
  // load fail.
  Statement fields(db, "SELECT number, name, type, flags, indexed FROM design_fields ORDER BY number");
  if (!fields.ok()) return false;
  int rc;
  while ((rc = fields.step()) == SQLITE_ROW) {
    FieldDef f;
    f.number = static_cast<int>(fields.integer(0));
    f.name = fields.text(1);
    f.type = static_cast<int>(fields.integer(2));
    f.flags = static_cast<int>(fields.integer(3));
    f.indexed = static_cast<int>(fields.integer(4));
    design.fields.push_back(f);
  }
  if (rc != SQLITE_DONE) return false;
  Statement props(db, "SELECT number, value FROM design_properties");
  if (!props.ok()) return false;
  while ((rc = props.step()) == SQLITE_ROW) {
    int number = static_cast<int>(props.integer(0));
    int value = static_cast<int>(props.integer(1));
    // Row 3 goes back into nameField instead of the map, undoing what writeDesign did.
    if (number == 3) design.nameField = value;
    else design.properties[number] = value;
  }
  // A store with no field rows counts as unreadable, even when both queries succeed.
  return rc == SQLITE_DONE && !design.fields.empty();
}

}  // namespace norbrtl
