// Verifiers that look for markup in the head: XML dialects, HTML and XHTML.
#include <cstring>

#include "filetype/verifiers.h"
#include "head.h"

namespace {

// The six bytes the C locale's isspace accepts, tested directly on the char.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char* skipSpace(const char* p) {
  while (isSpace(*p)) ++p;
  return p;
}

// True when text begins with prefix, with the letters of text folded to lower case. A text that
// ends first fails, because its NUL meets a prefix letter. Example: "<!DOCTYPE HTML>" matches
// "<!doctype html".
bool startsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    char c = *text;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *prefix) return false;  // prefixes are lower case
  }
  return true;
}

}  // namespace

// Reads the head and looks for text anywhere in it, returning 1 or 0. strstr stops at the first
// NUL byte of head.text, so a match after such a byte is not found.
int FileSig_FindInHead(const ByteSource* source, const char* text) {
  filetype::Head head;
  filetype::readHead(source, head);
  return strstr(head.text, text) != nullptr ? 1 : 0;
}

int FileSig_VerifyUofText(const SignatureRecord*, const ByteSource* source, Logger*, ZipFile**) {
  return FileSig_FindInHead(source, "uof:mimetype=\"vnd.uof.text\"");
}

int FileSig_VerifyUofPresentation(const SignatureRecord*, const ByteSource* source, Logger*, ZipFile**) {
  return FileSig_FindInHead(source, "uof:mimetype=\"vnd.uof.presentation\"");
}

int FileSig_VerifyUofSpreadsheet(const SignatureRecord*, const ByteSource* source, Logger*, ZipFile**) {
  return FileSig_FindInHead(source, "uof:mimetype=\"vnd.uof.spreadsheet\"");
}

int FileSig_VerifyFlatOdt(const SignatureRecord*, const ByteSource* source, Logger*, ZipFile**) {
  return FileSig_FindInHead(source, "office:mimetype=\"application/vnd.oasis.opendocument.text\"");
}

int FileSig_VerifyFlatOds(const SignatureRecord*, const ByteSource* source, Logger*, ZipFile**) {
  return FileSig_FindInHead(source, "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\"");
}

int FileSig_VerifyFlatOdp(const SignatureRecord*, const ByteSource* source, Logger*, ZipFile**) {
  return FileSig_FindInHead(source, "office:mimetype=\"application/vnd.oasis.opendocument.presentation\"");
}

int FileSig_VerifyHtml(const SignatureRecord*, const ByteSource* source, Logger*, ZipFile**) {
  filetype::Head head;
  filetype::readHead(source, head);
  // Bytes of 0x80 and above (a byte order mark, say) end the white space.
  const char* p = skipSpace(head.text);
  return startsWithNoCase(p, "<!doctype html") || startsWithNoCase(p, "<html>") ? 1 : 0;
}

// Everything up to the first '>' is skipped, whatever it holds. Processing instructions after it
// are stepped over one by one. The first other markup must then be an HTML doctype.
int FileSig_VerifyXhtml(const SignatureRecord*, const ByteSource* source, Logger*, ZipFile**) {
  filetype::Head head;
  filetype::readHead(source, head);
  const char* p = strchr(head.text, '>');
  if (p == nullptr) return 0;
  for (;;) {
    p = skipSpace(p + 1);
    // The text ran out after skipped markup, so there is no doctype.
    if (*p == '\0') return 0;
    if (p[0] != '<' || p[1] != '?') break;
    // Further processing instructions may stand before the doctype.
    p = strchr(p, '>');
    if (p == nullptr) return 0;
  }
  return startsWithNoCase(p, "<!doctype html") ? 1 : 0;
}
