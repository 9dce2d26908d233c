// A store's design: numbered fields with name, type, flags and the indexed
// mark, numbered base properties, and the record-name field.
#ifndef NORBRTL64_DESIGN_H
#define NORBRTL64_DESIGN_H

#include <sqlite3.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace norbrtl {

struct FieldDef {
  int number = 0;
  std::string name;
  int type = 0;
  int flags = 0;
  int indexed = 1;
};

struct Design {
  std::vector<FieldDef> fields;   // ascending numbers
  std::map<int, int> properties;  // base properties set by the design file
  int nameField = 0;

  const FieldDef* byName(std::string_view name) const;
  const FieldDef* byNumber(int number) const;
  // Base property: stored ones, plus the field count and record-name field.
  bool property(int number, int& value) const;
};

bool validFieldType(int type);

// Reads a design file:
//   [Design]            RecordNameField=<field>, Property<n>=<integer>
//   [Field <name>]      Number=<n>, Type=<t>, Flags=<bits>, Indexed=0|1
// Lines starting with "#" or ";" are comments. False with a reason that
// names the line.
bool parseDesignFile(const std::string& path, Design& design, std::string& error);
bool parseDesignText(std::string_view text, Design& design, std::string& error);

// The design tables of a store file.
bool writeDesign(sqlite3* db, const Design& design);
bool loadDesign(sqlite3* db, Design& design);

}  // namespace norbrtl

#endif
