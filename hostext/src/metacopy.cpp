// Copying document properties from the name and value subfields of the
// current record into ordinary fields, by the database's section of
// metaase.conf. Failures go to the client as server messages.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "baselib/strings.h"
#include "config_dirs.h"
#include "context.h"
#include "drivers.h"
#include "field_snapshot.h"
#include "record_fields.h"

namespace hostext {

namespace {

// A record field resolved by name: its number and type come from VykCheckField, its cursor is set
// by the first Vyk call on it and reused for every later read or write of the field, and count is
// how many items this copy has inserted since the field was cleared.
struct KnownField {
  std::string name;
  int number = 0;
  int type = 0;
  VykCursor cursor = nullptr;
  int count = 0;
};

// One property name from the config, with the position in MetaCopyState::fields of the field its
// value goes to; it is kept as a position, not a reference, because find appends to that vector.
struct Mapping {
  std::string property;
  size_t field;  // index into the known fields
};

// State shared by MetaCopy, MetaCopy_LoadConfig and MetaCopy_CopyProperties: the config fills
// fields, mappings and the two aliases, and the copy then reads them and fills saved.
struct MetaCopyState {
  VykRecord record = nullptr;
  std::string database;
  std::vector<KnownField> fields;
  std::vector<Mapping> mappings;  // newest first
  // Positions in fields of the property name and value lists; they stay -1 until a config alias or
  // the default name lookup in MetaCopy sets them.
  long nameField = -1;
  long valueField = -1;
  // The mapped fields as they were before they were cleared, for a failure.
  std::vector<std::pair<size_t, FieldSnapshot>> saved;

  // Deletes only the cursors that some call actually created.
  ~MetaCopyState() {
    for (KnownField& f : fields) {
      if (f.cursor != nullptr) VykDeleteCursor(&f.cursor);
    }
  }

  // Looks among fields already resolved, ignoring case, so each name goes to the runtime once. An
  // unknown name returns -1 and adds nothing; a new one is appended and its position is returned.
  long find(const std::string& name) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (strcasecmp(fields[i].name.c_str(), name.c_str()) == 0) return static_cast<long>(i);
    }
    int number = 0, type = 0, flags = 0;
    // An odd status counts as success here, as it does throughout this code.
    if (!odd(VykCheckField(record, name.c_str(), &number, &type, &flags))) return -1;
    fields.push_back(KnownField{name, number, type, nullptr, 0});
    return static_cast<long>(fields.size() - 1);
  }
};

// TEXT and STRING fields are turned away because the copy works on fields item by item.
bool refused(const KnownField& f) {
  return f.type == VYK_TYPE_TEXT || f.type == VYK_TYPE_STRING;
}

// Lets the compiler check the arguments against the format.
int MetaCopy_Message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// With a format, the text is formatted into a 1024-byte buffer and longer text is cut. With
// nullptr, it fetches the runtime's text for its last return code; a truncated text still counts,
// and "Unknown error #n" is used when the lookup fails or gives nothing. Either way the text goes
// to VykMessage with -1 in place of a status, and that call's result is returned.
int MetaCopy_Message(const char* format, ...) {
  char text[1024];
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
  } else {
    int status = VykRetCode();
    int length = sizeof text;
    int rc = VykMessage(status, text, &length);
    if ((!odd(rc) && rc != VYK_TRUNCATED) || text[0] == '\0') snprintf(text, sizeof text, "Unknown error #%d", status);
  }
  int length = static_cast<int>(strlen(text));
  return VykMessage(-1, text, &length);
}

// Reads metaase.conf from the configuration directory and uses the section named after the
// database. The keys __PROP_NAME and __PROP_VALUE give aliases for the name and value fields;
// every other key names a target field, and its value is a comma-separated list of properties.
// Returns 1, or 0 after a message at the first problem; once opened, the file is closed on every
// path.
int MetaCopy_LoadConfig(MetaCopyState& s) {
  char dir[kPathBufferSize];
  if (GetQelConfigDir(dir, nullptr) != 0) {
    MetaCopy_Message("Orvoqel configuration directory not found");
    return 0;
  }
  std::string path = dir;
  // Adds a slash only when the directory lacks one.
  if (!path.empty() && path.back() != '/') path += '/';
  path += "metaase.conf";
  Config* conf = Config_Open(path.c_str());
  if (conf == nullptr) {
    MetaCopy_Message("Unable to open config file %s", path.c_str());
    return 0;
  }
  const char* db = s.database.c_str();
  ConfigSection* section = Config_GetSection(conf, db);
  int result = 1;
  if (section == nullptr) {
    MetaCopy_Message("No config for database %s found in metaase.conf", db);
    result = 0;
  } else if (section->first == nullptr) {
    MetaCopy_Message("No field mappings found for database %s in metaase.conf", db);
    result = 0;
  }
  // With no section the loop does not run, and the result check stops it after any error.
  for (ConfigEntry* e = section != nullptr ? section->first : nullptr; e != nullptr && result == 1; e = e->next) {
    bool isName = KvoStrNoCaseEquals(e->key, "__PROP_NAME");
    bool isValue = KvoStrNoCaseEquals(e->key, "__PROP_VALUE");
    if (isName || isValue) {
      // An empty alias is ignored, which leaves the default field name to MetaCopy.
      if (e->value[0] == '\0') continue;
      long field = s.find(e->value);
      if (field < 0) {
        MetaCopy_Message(isName ? "Unknown PROP_NAME alias %s for database %s in metaase.conf"
                                : "Unknown PROP_VALUE alias %s for database %s in metaase.conf",
                         e->value, db);
        result = 0;
        break;
      }
      (isName ? s.nameField : s.valueField) = field;
      continue;
    }
    long field = s.find(e->key);
    if (field < 0) {
      MetaCopy_Message("Unknown field %s in mapping for database %s in metaase.conf", e->key, db);
      result = 0;
      break;
    }
    char token[64];
    int pos = 0;
    while (KvoNextToken(e->value, ',', token, sizeof token, &pos) == 1) {
      // Empty tokens, as in "A,,B", are skipped.
      if (token[0] == '\0') continue;
      // Prepending means that when a property is listed under two fields, the later entry wins.
      // For example, "Title=A" followed by "Subject=A" puts Subject's mapping first, and the copy
      // takes the first match.
      s.mappings.insert(s.mappings.begin(), Mapping{token, static_cast<size_t>(field)});
    }
  }
  Config_Close(conf);
  return result;
}

// Item index of field f into out (at most max bytes); false after a message.
bool readItem(MetaCopyState& s, KnownField& f, int index, size_t max, std::string& out) {
  // A truncated item still counts as read, so a longer item comes back cut to what the buffer
  // holds.
  if (!odd(VykSetCursor(&f.cursor, s.record, f.number, 0, index))) return false;
  std::vector<char> buffer(max + 1);
  int length = static_cast<int>(buffer.size());
  int rc = VykGetItem(f.cursor, buffer.data(), &length);
  if ((!odd(rc) && rc != VYK_TRUNCATED) || length < 0) return false;
  out.assign(buffer.data(), static_cast<size_t>(length));
  return true;
}

// A failed copy puts the cleared fields back as they were.
void restoreFields(MetaCopyState& s) {
  // Each saved field is written once, and the write result is not checked.
  for (const auto& [index, snap] : s.saved) FieldSnapshot_Write(s.record, snap);
}

// The steps run in this order: refuse unsupported targets, save and then clear each mapped field,
// and then handle each item of the name field. For each name it finds the mapping, reads the value
// item at the same index and appends it to the target unless it is already there. Returns 1, or 0
// after a message; on 0, MetaCopy restores the saved fields.
int MetaCopy_CopyProperties(MetaCopyState& s) {
  // A target that cannot take list values is refused before any field is
  // cleared: clearing it would lose its text or its document for nothing.
  for (const Mapping& m : s.mappings) {
    if (refused(s.fields[m.field])) {
      MetaCopy_Message("STRING and TEXT FIELDS not supported by 'SetFieldValue'");
      return 0;
    }
  }
  // A field mapped from several properties is saved and cleared only once; saving it a second time
  // would record the already cleared field.
  for (const Mapping& m : s.mappings) {
    KnownField& f = s.fields[m.field];
    bool known = false;
    for (const auto& entry : s.saved) known = known || entry.first == m.field;
    if (known) continue;
    FieldSnapshot snap;
    // The snapshot is taken before the clear so that restoreFields can put the field back.
    if (!FieldSnapshot_Read(s.record, f.number, 0, &snap)) {
      MetaCopy_Message(nullptr);
      return 0;
    }
    s.saved.emplace_back(m.field, std::move(snap));
    // A cursor at index 0 addresses the field as a whole, so deleting there clears it.
    if (!odd(VykSetCursor(&f.cursor, s.record, f.number, 0, 0)) || !odd(VykDeleteItem(f.cursor))) {
      MetaCopy_Message(nullptr);
      return 0;
    }
    // Inserts start again at item 1.
    f.count = 0;
  }
  // MetaCopy has set nameField before this call.
  KnownField& names = s.fields[static_cast<size_t>(s.nameField)];
  if (refused(names)) {
    MetaCopy_Message("STRING and TEXT FIELDS not supported by 'GetSubfieldCount'");
    return 0;
  }
  int count = -1;
  if (!odd(VykSetCursor(&names.cursor, s.record, names.number, 0, 0)) || !odd(VykItemCount(names.cursor, &count)) ||
      count < 0) {
    MetaCopy_Message(nullptr);
    return 0;
  }
  // Items count from 1, and the name and value fields are read as parallel lists: the value for
  // name item e is value item e.
  for (int e = 1; e <= count; ++e) {
    std::string name;
    if (!readItem(s, s.fields[static_cast<size_t>(s.nameField)], e, 8191, name)) {
      MetaCopy_Message(nullptr);
      return 0;
    }
    const Mapping* mapping = nullptr;
    // Takes the first match in newest-first order, ignoring case; names with no mapping are
    // skipped.
    for (const Mapping& m : s.mappings) {
      if (strcasecmp(m.property.c_str(), name.c_str()) == 0) {
        mapping = &m;
        break;
      }
    }
    if (mapping == nullptr) continue;
    if (s.valueField < 0) {
      MetaCopy_Message("Internal error: NULL args to 'GetFieldValue'");
      return 0;
    }
    KnownField& values = s.fields[static_cast<size_t>(s.valueField)];
    if (refused(values)) {
      MetaCopy_Message("STRING and TEXT FIELDS not supported by 'GetFieldValue'");
      return 0;
    }
    std::string value;
    if (!readItem(s, values, e, 8191, value)) {
      MetaCopy_Message(nullptr);
      return 0;
    }
    KnownField& target = s.fields[mapping->field];
    // Targets are list fields here: the others were refused before any
    // field was cleared.
    bool repeated = false;
    int existing = 0;
    if (odd(VykSetCursor(&target.cursor, s.record, target.number, 0, 0)) &&
        odd(VykItemCount(target.cursor, &existing))) {
      // Existing items are read up to 255 bytes and compared ignoring case. An empty item never
      // matches, and an unreadable one is reported and passed over. If the item count cannot be
      // read, the value is still inserted.
      for (int i = 1; i <= existing && !repeated; ++i) {
        std::string item;
        if (!readItem(s, target, i, 255, item)) {
          MetaCopy_Message(nullptr);
          continue;
        }
        repeated = !item.empty() && strcasecmp(item.c_str(), value.c_str()) == 0;
      }
    } else {
      MetaCopy_Message(nullptr);
    }
    if (repeated) continue;
    // The target was cleared, so its items are exactly those inserted here. For example, "x" then
    // "y" go to items 1 and 2, and a skipped duplicate uses no position.
    ++target.count;
    if (!odd(VykSetCursor(&target.cursor, s.record, target.number, 0, target.count)) ||
        !odd(VykInsertItem(target.cursor, value.data(), static_cast<int>(value.size())))) {
      MetaCopy_Message(nullptr);
      return 0;
    }
  }
  return 1;
}

}  // namespace

// The entry point returns 1 when VykBaffitMode reports nothing to do. Otherwise it takes the
// database and record of the current item, loads the config, falls back to fields named PROP_NAME
// and PROP_VALUE when no alias was given, and copies. On failure the saved fields are put back; on
// success a notice goes out through VykMessage with -2.
int MetaCopy(void* a, void* b, void* c, void* d) {
  if (VykBaffitMode(a, b, c, d) == VYK_NOTHING_TO_DO) return 1;
  MetaCopyState s;
  char database[256];
  int length = sizeof database;
  int recordNumber = 0, part = 0, field = 0, index = 0, mode = 0;
  int rc = VykCurrentItem(database, &length, &s.record, &recordNumber, &part, &field, &index, &mode);
  if (!odd(rc)) {
    MetaCopy_Message(nullptr);
    return 0;
  }
  s.database = database;
  if (MetaCopy_LoadConfig(s) == 0) return 0;
  if (s.nameField < 0) {
    s.nameField = s.find("PROP_NAME");
    if (s.nameField < 0) {
      MetaCopy_Message("No PROP_NAME field found in %s - please supply an alias in metaase.conf", database);
      return 0;
    }
  }
  if (s.valueField < 0) {
    s.valueField = s.find("PROP_VALUE");
    if (s.valueField < 0) {
      MetaCopy_Message("No PROP_VALUE field found in %s - please supply an alias in metaase.conf", database);
      return 0;
    }
  }
  int result = MetaCopy_CopyProperties(s);
  // Only cleared fields were saved, so only those are put back.
  if (result != 1) restoreFields(s);
  if (result == 1) {
    char text[] = "Record modified by qelmetacopy ASE";
    int n = static_cast<int>(strlen(text));
    VykMessage(-2, text, &n);
  }
  return result;
}

}  // namespace hostext
