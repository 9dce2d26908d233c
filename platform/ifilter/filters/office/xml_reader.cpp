/*
 * Adapts Expat's C callbacks to an XmlHandler. ParseXml registers the handler as Expat's user
 * data, and the three callbacks cast it back and forward start tags, end tags and character data,
 * with element names cut to their local part. Attribute does the same cut when it searches Expat's
 * attribute array. The part is fed in pieces and then closed by one final call, and one parser
 * lives only for one part.
 */
#include "xml_reader.h"

#include <expat.h>

#include <algorithm>

namespace ifilter::office {
namespace {

// Names keep their prefixes ("w:t"); the local name follows the colon.
std::string_view Local(const char* name) {
  std::string_view n(name);
  size_t at = n.rfind(':');
  // The last colon decides, so "w:t" gives "t", and a name without a colon is returned whole.
  return at == std::string_view::npos ? n : n.substr(at + 1);
}

void OnStart(void* user, const XML_Char* name, const XML_Char** attributes) {
  static_cast<XmlHandler*>(user)->Start(Local(name), attributes);
}

void OnEnd(void* user, const XML_Char* name) {
  static_cast<XmlHandler*>(user)->End(Local(name));
}

// Expat may split one run of text over several calls, so a handler has to append what it receives.
void OnText(void* user, const XML_Char* text, int length) {
  static_cast<XmlHandler*>(user)->Text(std::string_view(text, static_cast<size_t>(length)));
}

}  // namespace

const char* Attribute(const char** attributes, std::string_view local) {
  // Expat ends the name/value pairs with a null name; a null array gives null, as does a missing
  // attribute.
  for (const char** a = attributes; a != nullptr && a[0] != nullptr; a += 2)
    if (Local(a[0]) == local) return a[1];
  return nullptr;
}

bool ParseXml(const std::string& xml, XmlHandler& handler, std::string* error) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) {
    if (error != nullptr) *error = "out of memory";
    return false;
  }
  XML_SetUserData(parser, &handler);
  XML_SetElementHandler(parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser, OnText);
  bool ok = true;
  // Parts may exceed what one call takes (int lengths).
  constexpr size_t kPiece = 1 << 20;
  // A 2.5 MiB part is fed as 1 MiB, 1 MiB and 0.5 MiB, and each piece fits the int length.
  for (size_t at = 0; ok && at < xml.size(); at += kPiece) {
    size_t n = std::min(kPiece, xml.size() - at);
    ok = XML_Parse(parser, xml.data() + at, static_cast<int>(n), 0) == XML_STATUS_OK;
  }
  // The closing call with its final flag set lets Expat report a document that ends too early; for
  // an empty part it is the only call made.
  if (ok) ok = XML_Parse(parser, "", 0, 1) == XML_STATUS_OK;
  if (!ok && error != nullptr)
    *error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
             std::to_string(XML_GetCurrentLineNumber(parser));
  XML_ParserFree(parser);
  return ok;
}

}  // namespace ifilter::office
