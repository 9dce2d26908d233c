/*
 * Builds the data-source template in the context's text. WriteTemplateHead resets the text and
 * writes the section line and fixed keys, then AppendProperty is called once per described
 * property. Both send descriptions through AppendWrappedComment and take each key's value from
 * LookupValue, which prefers a stored command-line value over the fallback. Values must therefore
 * be added with AddTemplateValue before the head is written.
 */
#include "template_writer.h"

#include <ctype.h>
#include <strings.h>

namespace sourcesetup {

namespace {

// Counts the "# " prefix too: a line is flushed once it reaches 76 characters.
constexpr size_t kLineWidth = 76;
constexpr const char* kPrefix = "# ";

}  // namespace

// Splits at the first "=", so "localstore=B=C" stores name "localstore" and value "B=C"; inserting
// at the front makes the latest assignment the one LookupValue finds.
void AddTemplateValue(TemplateContext& context, const std::string& assignment) {
  size_t eq = assignment.find('=');
  if (eq == std::string::npos) return;
  context.values.insert(context.values.begin(), {assignment.substr(0, eq), assignment.substr(eq + 1)});
}

// Linear, case-insensitive search returning the first match; fallback must not be null, since it
// becomes a std::string.
std::string LookupValue(const TemplateContext& context, const char* name, const char* fallback) {
  for (const TemplateValue& value : context.values) {
    if (strcasecmp(value.name.c_str(), name) == 0) return value.value;
  }
  return fallback;
}

// Drops '\r' so CRLF breaks act like '\n', and each '\n' flushes the line even when only the
// prefix is on it. For 73 a's then " bbbb", the line reaches 76 at the blank (index 75), "# " plus
// the 73 a's goes out, and the next line restarts as "# bbbb".
void AppendWrappedComment(TemplateContext& context, const std::string& text) {
  std::string line = kPrefix;
  bool pending = false;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      context.text += line + "\n";
      line = kPrefix;
      pending = false;
      continue;
    }
    line.push_back(c);
    pending = true;
    if (line.size() < kLineWidth) continue;
    size_t cut = std::string::npos;
    // The search stops above index 2, so the prefix's own blank is never a cut point; with no
    // blank the full line is emitted, so 80 x's give 74 and then 6.
    for (size_t i = line.size(); i-- > 2;) {
      if (isspace(static_cast<unsigned char>(line[i]))) {
        cut = i;
        break;
      }
    }
    if (cut == std::string::npos) {
      context.text += line + "\n";
      line = kPrefix;
      pending = false;
    } else {
      context.text += line.substr(0, cut) + "\n";
      line = kPrefix + line.substr(cut + 1);
      // A cut at the line's last character leaves only the prefix, which counts as empty.
      pending = line.size() > 2;
    }
  }
  if (pending) context.text += line + "\n";
  context.text += "#\n";
}

void WriteTemplateHead(TemplateContext& context, const std::string& name) {
  context.text.clear();
  // Without -n the section is named after the connector ID plus "-ds-template".
  context.text += "[" + (name.empty() ? context.connectorId + "-ds-template" : name) + "]\n\n";
  context.text += "# Type\n#\n";
  AppendWrappedComment(context, "All data sources must be assigned \"DataSource\" as the value to the Type property.");
  context.text += "Type=DataSource\n\n";
  context.text += "# Connector\n#\n";
  AppendWrappedComment(context, "The name of the connector that this data source is associated with.");
  context.text += "Connector=" + LookupValue(context, "Connector", "{connector}") + "\n\n";
  context.text += "# Enable\n#\n";
  AppendWrappedComment(context, "Set to True to enable this data source and False to disable it.");
  context.text += "Enable=" + LookupValue(context, "Enable", "True") + "\n\n";
  context.text += "# LocalStore\n#\n";
  AppendWrappedComment(context, "The name of the local store (Orvo database) in which imported data is kept.");
  context.text += "LocalStore=" + LookupValue(context, "LocalStore", "{localstore}") + "\n\n";
  context.text += "# StoreCopy\n#\n";
  AppendWrappedComment(context,
                       "Indicates if binary copies of indexed data is to be stored in Orvo.\n\nThis setting affects "
                       "imported binary data only (into the V_BINARY field of the connector database design).");
  context.text += "StoreCopy=" + LookupValue(context, "StoreCopy", "False") + "\n\n";
  context.text += "# PropertyMapFile\n#\n";
  AppendWrappedComment(
      context,
      "File that contains the FIELD/PROPERTY mappings to use with this data source. The file name can be specified "
      "using a path relative to the location of this data source property file.\n\nThe 'PropertyMapFile' is used "
      "read and used by the connectivity framework itself in order to route property values to their appropriate "
      "Orvo fields. As such, this property applies to all types of connectors, also custom ones.\n\nIf not "
      "specified, the std_propmap.conf file will be used as default.");
  // PropertyMapFile and UserMapFile stay commented out even when a value is given.
  context.text += "# PropertyMapFile=" + LookupValue(context, "PropertyMapFile", "{propertymapfile}") + "\n\n";
  context.text += "# UserMapFile\n#\n";
  AppendWrappedComment(
      context,
      "Mapping of user and group names between the operating system and Orvo.\n\nThe default name is "
      "orvoqel.usermap, assumed to be located in the conf directory. To use the default file, this property can be "
      "left out. To disable mapping, set this property to an empty value. To use a custom mapping file (recommended "
      "if user/group mapping is used), specify the fully qualified path to the file here.");
  context.text += "# UserMapFile=" + LookupValue(context, "UserMapFile", "{usermapfile}") + "\n\n";
}

void AppendProperty(TemplateContext& context, const std::string& name, const std::string& example, int flag,
                    const std::string& description) {
  context.text += "# " + name + "\n#\n";
  // An empty description writes no block at all, not even the closing "#".
  if (!description.empty()) AppendWrappedComment(context, description);
  // Flag 0 comments out the key line, any other flag leaves it active, so Password (flag 0) gives
  // "# Password=s3cret".
  if (flag == 0) context.text += "# ";
  context.text += name + "=" + LookupValue(context, name.c_str(), example.c_str()) + "\n\n";
}

}  // namespace sourcesetup
