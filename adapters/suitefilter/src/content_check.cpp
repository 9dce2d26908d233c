// Whether a document's content is of the kind its name says. LibreOffice
// imports anything it cannot read as plain text, so a damaged or mislabelled
// office file would come back as a page of its raw bytes.
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <initializer_list>

#include "adaptercommon/adapter_skeleton.h"
#include "baselib_internal/ascii.h"
#include "conversion_steps.h"
#include "filetype/signatures.h"

using adaptercommon::LogMessage;

namespace officeconv {
namespace {

// What LibreOffice reads as a document in its own right, whatever office
// extension it carries: the office families, and the markup and RTF that
// office programs save under office names.
bool DocumentKind(int kind) {
  switch (kind) {
    case FILEKIND_XML:
    case FILEKIND_OFFICE6:
    case FILEKIND_WORD6_A:
    case FILEKIND_WORD6_B:
    case FILEKIND_WORD2:
    case FILEKIND_OLE:
    case FILEKIND_DOC:
    case FILEKIND_XLS:
    case FILEKIND_PPT:
    case FILEKIND_OPENDOCUMENT:
    case FILEKIND_OPENOFFICE1:
    case FILEKIND_SXW:
    case FILEKIND_SXC:
    case FILEKIND_SXI:
    case FILEKIND_UOF:
    case FILEKIND_UOF_PRESENTATION:
    case FILEKIND_UOF_TEXT:
    case FILEKIND_UOF_SPREADSHEET:
    case FILEKIND_RTF:
    case FILEKIND_HTML:
    case FILEKIND_XHTML:
      return true;
    default:
      return (kind >= FILEKIND_OOXML && kind <= FILEKIND_PPSX) || (kind >= FILEKIND_ODT && kind <= FILEKIND_FODP);
  }
}

bool TextKind(int kind) {
  switch (kind) {
    case FILEKIND_ASCII:
    case FILEKIND_WIN1252:
    case FILEKIND_UTF8:
    case FILEKIND_XML:
    case FILEKIND_HTML:
    case FILEKIND_XHTML:
    case FILEKIND_RTF:
      return true;
    default:
      return false;
  }
}

// The first block of the file, where the text checks look.
std::string FirstBlock(FILE* file) {
  std::string block(65536, '\0');
  if (fseeko(file, 0, SEEK_SET) != 0) return {};
  block.resize(fread(block.data(), 1, block.size(), file));
  return block;
}

// Text that detection leaves open: UTF-16 after its byte order mark, or a
// single-byte character set (the bytes Windows-1252 does not define) without
// control characters, as the text server takes it.
bool LooksLikeText(const std::string& block) {
  if (block.starts_with("\xFF\xFE") || block.starts_with("\xFE\xFF")) return true;
  for (char c : block)
    if (baselib::isControlInText(static_cast<unsigned char>(c))) return false;
  return !block.empty();
}

}  // namespace

int CheckContentKind(const ConverterFlavor& flavor, const std::string& input, const char* name, int* kind) {
  *kind = FILEKIND_UNKNOWN;
  const std::string extension = ExtensionOf(name);
  bool text = false;
  for (const char* textExtension : {".txt", ".csv"})
    if (strcasecmp(extension.c_str(), textExtension) == 0) text = true;

  FILE* file = fopen(input.c_str(), "rbe");
  if (file == nullptr) return 0;  // the converter reports what it cannot read
  struct stat st;
  const uint64_t length = fstat(fileno(file), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  bool fits = false;
  const char* found = "of no known type";
  if (length == 0) {
    // An empty text is an empty page; an empty office file is no document.
    fits = text;
    found = "empty";
  } else {
    ByteSource source{BYTESOURCE_FILE, file, length, nullptr};
    const SignatureRecord* row = FileSig_Evaluate(&source, nullptr);
    if (row != nullptr && row->kind != FILEKIND_UNKNOWN) {
      *kind = row->kind;
      fits = text ? TextKind(row->kind) : DocumentKind(row->kind);
      found = row->description;
    }
    if (!fits && text && LooksLikeText(FirstBlock(file))) fits = true;
  }
  fclose(file);
  if (fits) return 0;
  LogMessage(3, AdapterErrorConversionFailed, "%s: content of \"%s\" does not match its extension \"%s\": %s",
             flavor.prefix, name, extension.c_str(), found);
  return adaptercommon::SetLastConversionError(
      AdapterErrorConversionFailed,
      "The document \"%s\" is damaged or not of the type its name says (its content is %s).", name, found);
}

}  // namespace officeconv
