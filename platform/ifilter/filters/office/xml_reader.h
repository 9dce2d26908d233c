// Expat over one XML part, with element and attribute names reduced to
// their local names (the parts read here are told apart by file, and their
// vocabularies by local name, not by namespace).
#ifndef IFILTER_OFFICE_XML_READER_H
#define IFILTER_OFFICE_XML_READER_H

#include <string>
#include <string_view>

namespace ifilter::office {

class XmlHandler {
public:
  virtual ~XmlHandler() = default;
  // attributes: Expat's name/value array, names as written ("prefix:local").
  virtual void Start(std::string_view local, const char** attributes) = 0;
  virtual void End(std::string_view local) = 0;
  virtual void Text(std::string_view text) = 0;
};

// The value of the attribute with this local name, or null.
const char* Attribute(const char** attributes, std::string_view local);

// True when the whole part parsed; else error holds Expat's text and line.
bool ParseXml(const std::string& xml, XmlHandler& handler, std::string* error);

}  // namespace ifilter::office

#endif
