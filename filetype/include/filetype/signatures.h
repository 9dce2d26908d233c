// The file-signature table and its evaluation: a document's kind is found
// from bytes at fixed offsets, narrowed through sub-kinds and decided by
// verifiers where bytes alone cannot tell.
#ifndef FILETYPE_SIGNATURES_H
#define FILETYPE_SIGNATURES_H

#include <stdint.h>
#include "baselib/logging.h"
#include "filetype/bytesource.h"

struct ZipFile;
struct SignatureRecord;

// Kind ids of the table's kind column; each is named after its row.
enum FileKind : int32_t {
  FILEKIND_UNKNOWN = 0,
  FILEKIND_XML = 1,
  FILEKIND_ZIP = 2,
  FILEKIND_GZIP = 3,
  FILEKIND_TGZ = 4,
  FILEKIND_TAR_POSIX = 5,
  FILEKIND_TAR_GNU = 6,
  FILEKIND_PDF = 7,
  FILEKIND_EPS = 8,
  FILEKIND_OFFICE6 = 9,
  FILEKIND_WORD6_A = 10,
  FILEKIND_WORD6_B = 11,
  FILEKIND_WORD2 = 12,
  FILEKIND_OOXML = 13,
  FILEKIND_DOCX = 14,
  FILEKIND_XLSX = 15,
  FILEKIND_PPTX = 16,
  FILEKIND_DOTX = 17,
  FILEKIND_XLTX = 18,
  FILEKIND_POTX = 19,
  FILEKIND_PPSX = 20,
  FILEKIND_OLE = 21,
  FILEKIND_DOC = 22,
  FILEKIND_XLS = 23,
  FILEKIND_PPT = 24,
  FILEKIND_OPENDOCUMENT = 25,
  FILEKIND_ODT = 26,
  FILEKIND_ODS = 27,
  FILEKIND_ODP = 28,
  FILEKIND_FODT = 29,
  FILEKIND_FODS = 30,
  FILEKIND_FODP = 31,
  FILEKIND_OPENOFFICE1 = 32,
  FILEKIND_SXW = 33,
  FILEKIND_SXC = 34,
  FILEKIND_SXI = 35,
  FILEKIND_EPUB = 36,
  FILEKIND_EML = 37,
  FILEKIND_PST = 38,
  FILEKIND_CHM = 39,
  FILEKIND_UOF = 40,
  FILEKIND_UOF_PRESENTATION = 41,
  FILEKIND_UOF_TEXT = 42,
  FILEKIND_UOF_SPREADSHEET = 43,
  FILEKIND_RTF = 44,
  FILEKIND_MIDI = 45,
  FILEKIND_MP3 = 46,
  FILEKIND_WAV = 47,
  FILEKIND_AIFF = 48,
  FILEKIND_AU = 49,
  FILEKIND_MP4 = 50,
  FILEKIND_AVI = 51,
  FILEKIND_PNG = 52,
  FILEKIND_GIF = 53,
  FILEKIND_JPEG = 54,
  FILEKIND_BMP = 55,
  FILEKIND_BPG = 56,
  FILEKIND_ICO = 57,
  FILEKIND_XCF = 58,
  FILEKIND_HTML = 59,
  FILEKIND_XHTML = 60,
  FILEKIND_ASCII = 61,
  FILEKIND_WIN1252 = 62,
  FILEKIND_UTF8 = 63,
  FILEKIND_PE = 64,
  FILEKIND_PE32 = 65,
  FILEKIND_PE64 = 66,
  FILEKIND_END = 67,
};

// Decides a row when its signature matched and none of its sub-kinds did:
// 1 for a match, else 0. May open the document as a ZIP archive once and
// leave it in *cache for the rows tried after it.
typedef int (*FileSigVerifyFn)(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
// Releases what the verifiers cached.
typedef void (*FileSigCleanupFn)(ZipFile* handle);

enum {
  FILESIG_MAX_SUBKINDS = 64,
  FILESIG_MAX_LENGTH = 64,
  FILESIG_EXTENSION_SIZE = 16,
  FILESIG_TEXT_SIZE = 128,
  FILESIG_ROW_COUNT = 83,
};

struct SignatureRecord {
  int32_t kind;                            // a FileKind; several rows may share one
  int32_t subKinds[FILESIG_MAX_SUBKINDS];  // tried in order; ends at the first value >= FILEKIND_END
  int32_t isSubKind;                       // 1: tried only through another row's sub-kinds
  int32_t offset;                          // where the signature lies in the document
  int32_t length;                          // signature length, 0 to 64; 0 compares nothing
  uint8_t signature[FILESIG_MAX_LENGTH];
  uint8_t skipped[FILESIG_MAX_LENGTH];     // 1-based positions not compared, ending at the first 0
  char extension[FILESIG_EXTENSION_SIZE];  // with its dot; ".___" for none
  char description[FILESIG_TEXT_SIZE];
  char mimeType[FILESIG_TEXT_SIZE];
  FileSigVerifyFn verify;    // null: the signature alone decides
  FileSigCleanupFn cleanup;  // only the ZIP row has one
};

// Row 0 is the unknown type, row 82 the end-of-list marker. Read-only.
extern const SignatureRecord SignatureTable[FILESIG_ROW_COUNT];

// The row that classifies the document, or null when none matches. The
// row belongs to the table. A file stream's position is left undefined.
const SignatureRecord* FileSig_Evaluate(const ByteSource* source, Logger* logger);

// Tries one row and, when its signature matches, its sub-kinds: the row that
// matched (this one or a sub-kind), or null. *cache may receive a ZipFile
// that the caller closes.
const SignatureRecord* FileSig_CheckSig(const SignatureRecord* row, const ByteSource* source, Logger* logger,
                                        ZipFile** cache);

#endif
