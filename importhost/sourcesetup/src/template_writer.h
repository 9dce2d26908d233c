// The data-source template: its fixed head, comment wrapping and the values
// given on the command line.
#ifndef SOURCESETUP_TEMPLATE_WRITER_H
#define SOURCESETUP_TEMPLATE_WRITER_H

#include <string>
#include <vector>

namespace sourcesetup {

struct TemplateValue {
  std::string name;
  std::string value;
};

struct TemplateContext {
  std::string connectorId;
  std::string text;
  // Newest first: a lookup takes the first pair of a name.
  std::vector<TemplateValue> values;
};

// Adds name=value at the head of the values (text without "=" is ignored).
void AddTemplateValue(TemplateContext& context, const std::string& assignment);
// The value given for name (any case), else fallback.
std::string LookupValue(const TemplateContext& context, const char* name, const char* fallback);

// Appends text as "# " comment lines of at most 76 characters, then "#\n".
void AppendWrappedComment(TemplateContext& context, const std::string& text);
// Clears the text and writes the section line and the keys every data source has.
void WriteTemplateHead(TemplateContext& context, const std::string& name);
// One described property: its name, wrapped description and key line.
void AppendProperty(TemplateContext& context, const std::string& name, const std::string& example, int flag,
                    const std::string& description);

}  // namespace sourcesetup

#endif
