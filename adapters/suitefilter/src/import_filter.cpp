// The import filter LibreOffice is told to use for a document. Left to
// itself, LibreOffice reads a document its own filter cannot load as plain
// text, so a damaged office file would come back as a page of its raw bytes;
// with the filter named, such a document fails with an error instead.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "conversion_steps.h"
#include "filetype/signatures.h"
#include "filetype/verifiers.h"

namespace officeconv {
namespace {

enum class Family { None, Writer, Calc, Impress };

Family FamilyOfExtension(const std::string& extension) {
  static const char* const writer[] = {".doc", ".dot", ".docx", ".dotx", ".odt", ".fodt", ".uot", ".rtf"};
  static const char* const calc[] = {".xls", ".xlt", ".xlsx", ".xltx", ".ods", ".fods", ".uos"};
  static const char* const impress[] = {".ppt", ".pot", ".pps", ".pptx", ".potx", ".ppsx", ".odp", ".fodp", ".uop"};
  for (const char* e : writer)
    if (strcasecmp(e, extension.c_str()) == 0) return Family::Writer;
  for (const char* e : calc)
    if (strcasecmp(e, extension.c_str()) == 0) return Family::Calc;
  for (const char* e : impress)
    if (strcasecmp(e, extension.c_str()) == 0) return Family::Impress;
  return Family::None;
}

// Word 6 and 95 documents are compound files as well, which the Word 97
// filter refuses: their file information block (at the first sector when
// the document stream comes first) tells them apart.
bool OlderWordVersion(const std::string& input) {
  FILE* file = fopen(input.c_str(), "rbe");
  if (file == nullptr) return false;
  unsigned char fib[4] = {};
  const bool read = fseeko(file, 512, SEEK_SET) == 0 && fread(fib, 1, sizeof fib, file) == sizeof fib;
  fclose(file);
  const unsigned ident = fib[0] | fib[1] << 8, version = fib[2] | fib[3] << 8;
  return read && ident == 0xA5EC && version < 0x6A;
}

bool OoxmlExtension(const std::string& extension) {
  static const char* const ooxml[] = {".docx", ".dotx", ".xlsx", ".xltx", ".pptx", ".potx", ".ppsx"};
  for (const char* e : ooxml)
    if (strcasecmp(e, extension.c_str()) == 0) return true;
  return false;
}

bool CompoundDirectoryReadable(const std::string& input) {
  FILE* file = fopen(input.c_str(), "rbe");
  if (file == nullptr) return false;
  struct stat st;
  bool readable = false;
  if (fstat(fileno(file), &st) == 0 && st.st_size > 0) {
    ByteSource source{BYTESOURCE_FILE, file, static_cast<uint64_t>(st.st_size), nullptr};
    readable = FileSig_OleDirectoryReadable(&source) != 0;
  }
  fclose(file);
  return readable;
}

// Where the content check only fell back, the kind found names no more than
// the container, and the document's name chooses within it: a compound file
// whose directory cannot be read matched a row on its first sector alone
// (LibreOffice writes a FAT sector there, which a PowerPoint row accepts);
// a package whose type member cannot be read matched the generic
// OpenDocument row.
int KindToChooseBy(int kind, Family family, const std::string& extension, const std::string& input) {
  switch (kind) {
    case FILEKIND_DOC:
    case FILEKIND_XLS:
    case FILEKIND_PPT:
      return family != Family::None && !CompoundDirectoryReadable(input) ? FILEKIND_OLE : kind;
    case FILEKIND_OPENDOCUMENT:
      return OoxmlExtension(extension) ? FILEKIND_OOXML : kind;
    default:
      return kind;
  }
}

const char* ByFamily(Family family, const char* writer, const char* calc, const char* impress) {
  switch (family) {
    case Family::Writer:
      return writer;
    case Family::Calc:
      return calc;
    case Family::Impress:
      return impress;
    default:
      return nullptr;
  }
}

}  // namespace

const char* ImportFilterFor(int kind, const std::string& extension, const std::string& input) {
  const Family family = FamilyOfExtension(extension);
  switch (KindToChooseBy(kind, family, extension, input)) {
    case FILEKIND_DOC:
      return OlderWordVersion(input) ? nullptr : "MS Word 97";
    case FILEKIND_XLS:
      return "MS Excel 97";
    case FILEKIND_PPT:
      return "MS PowerPoint 97";
    case FILEKIND_OLE:
      // A compound file whose streams are damaged past telling: its name decides.
      if (family == Family::Writer && OlderWordVersion(input)) return nullptr;
      return ByFamily(family, "MS Word 97", "MS Excel 97", "MS PowerPoint 97");
    case FILEKIND_DOCX:
      return "MS Word 2007 XML";
    case FILEKIND_DOTX:
      return "MS Word 2007 XML Template";
    case FILEKIND_XLSX:
      return "Calc MS Excel 2007 XML";
    case FILEKIND_XLTX:
      return "Calc MS Excel 2007 XML Template";
    case FILEKIND_PPTX:
    case FILEKIND_PPSX:
      return "Impress MS PowerPoint 2007 XML";
    case FILEKIND_POTX:
      return "Impress MS PowerPoint 2007 XML Template";
    case FILEKIND_OOXML:
      return ByFamily(family, "MS Word 2007 XML", "Calc MS Excel 2007 XML", "Impress MS PowerPoint 2007 XML");
    case FILEKIND_ODT:
      return "writer8";
    case FILEKIND_ODS:
      return "calc8";
    case FILEKIND_ODP:
      return "impress8";
    case FILEKIND_OPENDOCUMENT:
      return ByFamily(family, "writer8", "calc8", "impress8");
    case FILEKIND_FODT:
      return "OpenDocument Text Flat XML";
    case FILEKIND_FODS:
      return "OpenDocument Spreadsheet Flat XML";
    case FILEKIND_FODP:
      return "OpenDocument Presentation Flat XML";
    case FILEKIND_RTF:
      return family == Family::Writer ? "Rich Text Format" : nullptr;
    default:
      // Text, markup and the older formats: LibreOffice's own detection.
      return nullptr;
  }
}

}  // namespace officeconv
