// The rows of the file-signature table, in the order the evaluation tries them.
#include <cstdint>
#include <initializer_list>

#include "filetype/signatures.h"
#include "filetype/verifiers.h"
#include "filetype/zipfile.h"

namespace {

// Rows marked TOP are tried directly by FileSig_Evaluate in table order, and the first one that
// matches ends the evaluation.
constexpr bool TOP = false;
// Rows marked SUB are skipped by the evaluation loop; FileSig_CheckSig reaches them only through a
// row whose subKinds lists their kind, and then tries every row of that kind in table order.
constexpr bool SUB = true;

// Copies text into a column without its terminator: the NUL comes from the zero-filled record that
// row builds. At most size - 1 characters fit; with a size of 8, seven characters copy and an
// eighth stops the evaluation at i = 7.
constexpr void copyText(char* out, int size, const char* text) {
  // The loop ends on the text's own NUL, so text must be NUL-terminated; the check comes before
  // the write, so the last cell of out is never written.
  for (int i = 0; text[i] != '\0'; ++i) {
    if (i + 1 >= size) throw "text too long for its column";  // a compile error in a constant expression
    out[i] = text[i];
  }
}

// Builds one SignatureRecord in a constant expression. The signature list gives both the bytes and
// the length, so an empty list makes a row that matches without reading and leaves the decision to
// verify; skipped lists 1-based positions in signature whose document bytes are not compared.
// verify and cleanup default to null, and only row 1 passes a cleanup.
constexpr SignatureRecord row(int32_t kind, std::initializer_list<int32_t> subKinds, bool isSub, int32_t offset,
                              std::initializer_list<uint8_t> signature, std::initializer_list<uint8_t> skipped,
                              const char* extension, const char* description, const char* mimeType,
                              FileSigVerifyFn verify = nullptr, FileSigCleanupFn cleanup = nullptr) {
  // Zero-filling is relied on: it ends the skipped list, gives the copied texts their NUL and
  // clears the unused signature bytes.
  SignatureRecord r{};
  r.kind = kind;
  // i counts the entries written, so the filler loop below starts right after the last given
  // sub-kind.
  int i = 0;
  // A subKinds list longer than FILESIG_MAX_SUBKINDS writes past the array, which constant
  // evaluation rejects at build time; the same holds for signature and skipped.
  for (int32_t k : subKinds) r.subKinds[i++] = k;
  // FileSig_CheckSig stops at the first entry not below FILEKIND_END; the ZIP row, for example,
  // lists two sub-kinds and every later slot holds FILEKIND_END.
  for (; i < FILESIG_MAX_SUBKINDS; ++i) r.subKinds[i] = FILEKIND_END;  // 0 would name the unknown kind
  // Stored as 0 or 1; FileSig_Evaluate skips every row where it is set.
  r.isSubKind = isSub ? 1 : 0;
  // Position of the first signature byte in the document; a negative one never matches a row that
  // has bytes.
  r.offset = offset;
  // Example: the FILEKIND_DOC row passes {} and gets length 0, so its offset 512 is never read and
  // FileSig_VerifyOleWord decides alone.
  r.length = static_cast<int32_t>(signature.size());
  i = 0;
  // Bytes past length stay zero and are never compared.
  for (uint8_t b : signature) r.signature[i++] = b;
  i = 0;
  // Entries not given stay 0 and signatureMatches stops at the first 0, so position numbers must
  // start at 1.
  for (uint8_t p : skipped) r.skipped[i++] = p;
  // Each text column keeps room for its NUL: an extension takes at most FILESIG_EXTENSION_SIZE - 1
  // characters, a description or MIME type FILESIG_TEXT_SIZE - 1.
  copyText(r.extension, FILESIG_EXTENSION_SIZE, extension);
  copyText(r.description, FILESIG_TEXT_SIZE, description);
  copyText(r.mimeType, FILESIG_TEXT_SIZE, mimeType);
  // Called by FileSig_CheckSig only after no sub-kind row matched; its result decides whether the
  // row matches.
  r.verify = verify;
  // Called with the shared ZipFile after the verifier, whether or not it matched, unless a
  // sub-kind row matched first; FileSig_CheckSig then nulls the slot.
  r.cleanup = cleanup;
  return r;
}

// MIME texts are copied into each row, so one constant serves several rows: ODT_MIME marks the
// OpenDocument, OpenOffice 1.0 and flat XML text rows alike.
constexpr const char* OCTET = "application/octet-stream";
constexpr const char* DOCX_MIME = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
constexpr const char* XLSX_MIME = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
constexpr const char* PPTX_MIME = "application/vnd.openxmlformats-officedocument.presentationml.presentation";
constexpr const char* DOTX_MIME = "application/vnd.openxmlformats-officedocument.wordprocessingml.template";
constexpr const char* XLTX_MIME = "application/vnd.openxmlformats-officedocument.spreadsheetml.template";
constexpr const char* POTX_MIME = "application/vnd.openxmlformats-officedocument.presentationml.template";
constexpr const char* PPSX_MIME = "application/vnd.openxmlformats-officedocument.presentationml.slideshow";
// Used by the second PPSX row, which has the same kind, bytes and verifier as the first and
// differs only in its MIME type; the earlier of the two is tried first.
constexpr const char* PPSX_LAYOUT_MIME = "application/vnd.openxmlformats-officedocument.presentationml.slideLayout+xml";
constexpr const char* ODT_MIME = "application/vnd.oasis.opendocument.text";
constexpr const char* ODS_MIME = "application/vnd.oasis.opendocument.spreadsheet";
constexpr const char* ODP_MIME = "application/vnd.oasis.opendocument.presentation";

// Two bytes at offset 0 shared by the ZIP row and its OOXML and OpenDocument family; row 18 and
// the EPUB row extend them with further bytes.
#define PK 0x50, 0x4B
// Six bytes shared by the XML row and the UOF and flat OpenDocument rows under it; a sub row's
// copy matches whenever the parent's did, so its verifier decides.
#define XMLDECL 0x3C, 0x3F, 0x78, 0x6D, 0x6C, 0x20
// Four bytes compared at offset 512 by the Excel rows 11 to 13 and the PowerPoint row 17. In rows
// 11 and 12 the skip list {5} leaves the first byte after them uncompared, so only their sixth
// byte tells those two rows apart.
#define OLE_FAT 0xFD, 0xFF, 0xFF, 0xFF

}  // namespace

// Rows are indexed as their comments show, FILESIG_ROW_COUNT in all. Row 0 is never tried, since
// FileSig_Evaluate starts at 1, and row 82, of kind FILEKIND_END, ends its loop. A kind named in
// subKinds selects every row of that kind: FILEKIND_XLS selects rows 10 to 13, and row 10, having
// no bytes, is tried first. The JPEG rows 62 to 65 precede row 66, which compares only three bytes
// before FileSig_VerifyJpeg. Rows 52 and 58 skip positions 5 to 8, so those four document bytes
// may hold anything.
constinit const SignatureRecord SignatureTable[FILESIG_ROW_COUNT] = {
    /*  0 */ row(FILEKIND_UNKNOWN, {}, TOP, 0, {}, {}, ".___", "Unknown file type", OCTET),
    /*  1 */
    row(FILEKIND_ZIP, {FILEKIND_OOXML, FILEKIND_OPENDOCUMENT}, TOP, 0, {PK}, {}, ".zip", "Zip archive data",
        "application/x-zip-compressed", nullptr, ZipFile_Close),
    /*  2 */
    row(FILEKIND_GZIP, {FILEKIND_TGZ}, TOP, 0, {0x1F, 0x8B, 0x08}, {}, ".gz", "GZip-compressed file",
        "application/x-gzip"),
    /*  3 */
    row(FILEKIND_TGZ, {}, SUB, 0, {0x1F, 0x8B, 0x08}, {}, ".tgz", "GZip-compressed tar archive", "application/x-gzip",
        FileSig_VerifyTarInGzip),
    /*  4 */
    row(FILEKIND_TAR_POSIX, {}, TOP, 257, {0x75, 0x73, 0x74, 0x61, 0x72, 0x00}, {}, ".tar", "POSIX tar archive",
        "application/x-tar"),
    /*  5 */
    row(FILEKIND_TAR_GNU, {}, TOP, 257, {0x75, 0x73, 0x74, 0x61, 0x72, 0x20}, {}, ".tar", "GNU tar archive",
        "application/x-tar"),
    /*  6 */
    row(FILEKIND_PDF, {}, TOP, 0, {0x25, 0x50, 0x44, 0x46}, {}, ".pdf", "Adobe Portable Document Format",
        "application/pdf"),
    /*  7 */
    row(FILEKIND_EPS, {}, TOP, 0, {0x25, 0x21, 0x50, 0x53, 0x2D, 0x41, 0x64, 0x6F, 0x62, 0x65, 0x2D, 0x33,
                                   0x2E, 0x30, 0x20, 0x45, 0x50, 0x53, 0x46, 0x2D, 0x33, 0x20, 0x30},
        {}, ".eps", "Adobe encapsulated PostScript", "application/postscript"),
    /*  8 */
    row(FILEKIND_OLE, {FILEKIND_DOC, FILEKIND_XLS, FILEKIND_PPT}, TOP, 0,
        {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}, {}, ".___", "OLE compund file document", OCTET),
    // The Word and Excel rows compare no bytes of their own: the streams
    // under the root decide (else the FIB or BOF record at 512, as before).
    /*  9 */
    row(FILEKIND_DOC, {}, SUB, 512, {}, {}, ".doc", "MS Word OLECF DOC File", "application/msword",
        FileSig_VerifyOleWord),
    /* 10 */
    row(FILEKIND_XLS, {}, SUB, 512, {}, {}, ".xls", "MS Excel OLECF XLS File", "application/vnd.ms-excel",
        FileSig_VerifyOleExcel),
    /* 11 */
    row(FILEKIND_XLS, {}, SUB, 512, {OLE_FAT, 0x00, 0x00}, {5}, ".xls", "MS Excel OLECF XLS File",
        "application/vnd.ms-excel", FileSig_VerifyOleExcel),
    /* 12 */
    row(FILEKIND_XLS, {}, SUB, 512, {OLE_FAT, 0x00, 0x02}, {5}, ".xls", "MS Excel OLECF XLS File",
        "application/vnd.ms-excel", FileSig_VerifyOleExcel),
    /* 13 */
    row(FILEKIND_XLS, {}, SUB, 512, {OLE_FAT, 0x20, 0x00}, {}, ".xls", "MS Excel OLECF XLS File",
        "application/vnd.ms-excel", FileSig_VerifyOleExcel),
    /* 14 */
    row(FILEKIND_PPT, {}, SUB, 512, {0x00, 0x6E, 0x1E, 0xF0}, {}, ".ppt", "MS PowerPoint OLECF PPT File",
        "application/vnd.ms-powerpoint"),
    /* 15 */
    row(FILEKIND_PPT, {}, SUB, 512, {0x0F, 0x00, 0xE8, 0x03}, {}, ".ppt", "MS PowerPoint OLECF PPT File",
        "application/vnd.ms-powerpoint"),
    /* 16 */
    row(FILEKIND_PPT, {}, SUB, 512, {0xA0, 0x46, 0x1D, 0xF0}, {}, ".ppt", "MS PowerPoint OLECF PPT File",
        "application/vnd.ms-powerpoint"),
    /* 17 */
    row(FILEKIND_PPT, {}, SUB, 512, {OLE_FAT}, {5, 6}, ".ppt", "MS PowerPoint OLECF PPT File",
        "application/vnd.ms-powerpoint", FileSig_VerifyOlePowerPoint),
    /* 18 */
    row(FILEKIND_OOXML,
        {FILEKIND_DOCX, FILEKIND_XLSX, FILEKIND_PPTX, FILEKIND_DOTX, FILEKIND_XLTX, FILEKIND_POTX, FILEKIND_PPSX}, SUB,
        0, {PK, 0x03, 0x04}, {}, ".___", "OOXML document (unknown kind)", OCTET, FileSig_VerifyOoxmlPackage),
    /* 19 */
    row(FILEKIND_DOCX, {}, SUB, 0, {PK}, {}, ".docx", "MS Word OOXML DOCX File", DOCX_MIME, FileSig_VerifyDocx),
    /* 20 */
    row(FILEKIND_XLSX, {}, SUB, 0, {PK}, {}, ".xlsx", "MS Excel OOXML XLSX File", XLSX_MIME, FileSig_VerifyXlsx),
    /* 21 */
    row(FILEKIND_PPTX, {}, SUB, 0, {PK}, {}, ".pptx", "MS PowerPoint OOXML PPTX File", PPTX_MIME, FileSig_VerifyPptx),
    /* 22 */
    row(FILEKIND_DOTX, {}, SUB, 0, {PK}, {}, ".dotx", "MS Word OOXML DOTX File", DOTX_MIME, FileSig_VerifyDotx),
    /* 23 */
    row(FILEKIND_XLTX, {}, SUB, 0, {PK}, {}, ".xltx", "MS Excel OOXML XLTX File", XLTX_MIME, FileSig_VerifyXltx),
    /* 24 */
    row(FILEKIND_POTX, {}, SUB, 0, {PK}, {}, ".potx", "MS PowerPoint OOXML POTX File", POTX_MIME, FileSig_VerifyPotx),
    /* 25 */
    row(FILEKIND_PPSX, {}, SUB, 0, {PK}, {}, ".ppsx", "MS PowerPoint OOXML PPSX File", PPSX_MIME, FileSig_VerifyPpsx),
    /* 26 */
    row(FILEKIND_PPSX, {}, SUB, 0, {PK}, {}, ".ppsx", "MS PowerPoint OOXML PPSX File", PPSX_LAYOUT_MIME,
        FileSig_VerifyPpsx),
    /* 27 */
    row(FILEKIND_OFFICE6, {FILEKIND_WORD6_A, FILEKIND_WORD6_B}, TOP, 0,
        {0x12, 0x34, 0x56, 0x78, 0x90, 0xFF, 0x00, 0x00}, {}, ".doc", "MS Office 6.0 File", "application/msword"),
    /* 28 */
    row(FILEKIND_WORD6_A, {}, SUB, 512, {0xEC, 0xA5, 0xC1}, {}, ".doc", "MS Word 6.0 File (A)", "application/msword"),
    /* 29 */
    row(FILEKIND_WORD6_B, {}, SUB, 512, {0xDB, 0xA5, 0x00, 0x00, 0x00}, {}, ".doc", "MS Word 6.0 File (B)",
        "application/msword"),
    /* 30 */
    row(FILEKIND_WORD2, {}, TOP, 0, {0xDB, 0xA5, 0x2D, 0x00}, {}, ".doc", "MS Word 2.0 File", "application/msword"),
    /* 31 */
    row(FILEKIND_OPENDOCUMENT, {FILEKIND_ODT, FILEKIND_ODS, FILEKIND_ODP}, SUB, 0, {PK}, {}, ".___",
        "OpenDocument file", OCTET),
    /* 32 */ row(FILEKIND_ODT, {}, SUB, 0, {PK}, {}, ".odt", "OpenDocument Text file", ODT_MIME, FileSig_VerifyOdt),
    /* 33 */
    row(FILEKIND_ODS, {}, SUB, 0, {PK}, {}, ".ods", "OpenDocument Spreadsheet file", ODS_MIME, FileSig_VerifyOds),
    /* 34 */
    row(FILEKIND_ODP, {}, SUB, 0, {PK}, {}, ".odp", "OpenDocument Presentation file", ODP_MIME, FileSig_VerifyOdp),
    /* 35 */
    row(FILEKIND_OPENOFFICE1, {FILEKIND_SXW, FILEKIND_SXC, FILEKIND_SXI}, SUB, 0, {PK}, {}, ".___", "OpenDocument file",
        OCTET),
    /* 36 */ row(FILEKIND_SXW, {}, SUB, 0, {PK}, {}, ".sxw", "OpenOffice 1.0 Writer", ODT_MIME, FileSig_VerifySxw),
    /* 37 */ row(FILEKIND_SXC, {}, SUB, 0, {PK}, {}, ".sxc", "OpenOffice 1.0 Calc", ODS_MIME, FileSig_VerifySxc),
    /* 38 */ row(FILEKIND_SXI, {}, SUB, 0, {PK}, {}, ".sxi", "OpenOffice 1.0 Impress", ODP_MIME, FileSig_VerifySxi),
    /* 39 */
    row(FILEKIND_XML, {FILEKIND_UOF, FILEKIND_FODT, FILEKIND_FODS, FILEKIND_FODP, FILEKIND_XHTML}, TOP, 0, {XMLDECL},
        {}, ".xml", "XML document", "text/xml"),
    /* 40 */
    row(FILEKIND_UOF, {FILEKIND_UOF_TEXT, FILEKIND_UOF_SPREADSHEET, FILEKIND_UOF_PRESENTATION}, SUB, 0, {}, {}, ".___",
        "Uniform Office Format File (unknown kind)", "text/xml"),
    /* 41 */
    row(FILEKIND_UOF_PRESENTATION, {}, SUB, 0, {XMLDECL}, {}, ".uop", "Uniform Office Presentation",
        "application/vnd.uof.presentation", FileSig_VerifyUofPresentation),
    /* 42 */
    row(FILEKIND_UOF_TEXT, {}, SUB, 0, {XMLDECL}, {}, ".uop", "Uniform Office Text", "application/vnd.uof.text",
        FileSig_VerifyUofText),
    /* 43 */
    row(FILEKIND_UOF_SPREADSHEET, {}, SUB, 0, {XMLDECL}, {}, ".uop", "Uniform Office Spreadsheet",
        "application/vnd.uof.spreadsheet", FileSig_VerifyUofSpreadsheet),
    /* 44 */
    row(FILEKIND_FODT, {}, SUB, 0, {XMLDECL}, {}, ".fodt", "OpenDocument flat XML text file ", ODT_MIME,
        FileSig_VerifyFlatOdt),
    /* 45 */
    row(FILEKIND_FODS, {}, SUB, 0, {XMLDECL}, {}, ".fods", "OpenDocument flag XML spreadhseet file", ODS_MIME,
        FileSig_VerifyFlatOds),
    /* 46 */
    row(FILEKIND_FODP, {}, SUB, 0, {XMLDECL}, {}, ".fodp", "OpenDocument flat XML presentation file", ODP_MIME,
        FileSig_VerifyFlatOdp),
    /* 47 */
    row(FILEKIND_EPUB, {}, TOP, 0, {PK, 0x03, 0x04, 0x0A, 0x00, 0x02, 0x00}, {}, ".epub",
        "Open Publication Structure eBook file", "application/epub+zip"),
    /* 48 */
    row(FILEKIND_EML, {}, TOP, 0, {0x52, 0x65, 0x74, 0x75, 0x72, 0x6E, 0x2D, 0x50, 0x61, 0x74, 0x68, 0x3A, 0x20}, {},
        ".eml", "E-mail file", "message/rfc822"),
    /* 49 */
    row(FILEKIND_PST, {}, TOP, 0, {0x21, 0x42, 0x44, 0x4E}, {}, ".pst",
        "Microsoft Outlook Exchange Personal Folder File", OCTET),
    /* 50 */
    row(FILEKIND_MIDI, {}, TOP, 0, {0x4D, 0x54, 0x68, 0x64}, {}, ".midi",
        "Musical Instrument Digital Interface (MIDI) sound file", "audio/midi"),
    /* 51 */
    row(FILEKIND_MP3, {}, TOP, 0, {0x49, 0x44, 0x33}, {}, ".mp3", "MPEG-1 Audio Layer 3 (MP3) audio file", "audio/mp3"),
    /* 52 */
    row(FILEKIND_WAV, {}, TOP, 0,
        {0x52, 0x49, 0x46, 0x46, 0x00, 0x00, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45, 0x66, 0x6D, 0x74, 0x20}, {5, 6, 7, 8},
        ".wav", "Resource Interchange File Format -- Audio for Windows", "audio/wav"),
    /* 53 */
    row(FILEKIND_AIFF, {}, TOP, 0, {0x46, 0x4F, 0x52, 0x4D, 0x00}, {}, ".aiff", "Audio Interchange File", "audio/wav"),
    /* 54 */
    row(FILEKIND_AU, {}, TOP, 0, {0x2E, 0x73, 0x6E, 0x64}, {}, ".au", "NeXT/Sun Microsystems audio file", "audio/au"),
    /* 55 */
    row(FILEKIND_MP4, {}, TOP, 4, {0x66, 0x74, 0x79, 0x70, 0x33, 0x67, 0x70, 0x35}, {}, ".mp4", "MPEG-4 video files",
        "video/mp4"),
    /* 56 */
    row(FILEKIND_MP4, {}, TOP, 4, {0x66, 0x74, 0x79, 0x70, 0x4D, 0x53, 0x4E, 0x56}, {}, ".mp4", "MPEG-4 video file",
        "video/mp4"),
    /* 57 */
    row(FILEKIND_MP4, {}, TOP, 4, {0x66, 0x74, 0x79, 0x70, 0x69, 0x73, 0x6F, 0x6D}, {}, ".mp4",
        "ISO Base Media file (MPEG-4) v1", "video/mp4"),
    /* 58 */
    row(FILEKIND_AVI, {}, TOP, 0,
        {0x52, 0x49, 0x46, 0x46, 0x00, 0x00, 0x00, 0x00, 0x41, 0x56, 0x49, 0x20, 0x4C, 0x49, 0x53, 0x54}, {5, 6, 7, 8},
        ".avi", "Resource Interchange File Format -- Windows Audio Video", "video/avi"),
    /* 59 */
    row(FILEKIND_PNG, {}, TOP, 0, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, {}, ".png",
        "Portable Network Graphics file", "image/png"),
    /* 60 */
    row(FILEKIND_GIF, {}, TOP, 0, {0x47, 0x49, 0x46, 0x38, 0x37, 0x61}, {}, ".gif",
        "Graphics interchange format file (GIF87a)", "image/gif"),
    /* 61 */
    row(FILEKIND_GIF, {}, TOP, 0, {0x47, 0x49, 0x46, 0x38, 0x39, 0x61}, {}, ".gif",
        "Graphics interchange format file (GIF89a)", "image/gif"),
    /* 62 */
    row(FILEKIND_JPEG, {}, TOP, 0, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x00, 0x4A, 0x46, 0x49, 0x46, 0x00}, {5, 6}, ".jpg",
        "JPEG/JFIF graphics file", "image/jpeg"),
    /* 63 */
    row(FILEKIND_JPEG, {}, TOP, 0, {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x00, 0x45, 0x78, 0x69, 0x66, 0x00}, {5, 6}, ".jpg",
        "Digital camera JPG using Exchangeable Image File Format (EXIF)", "image/jpeg"),
    /* 64 */
    row(FILEKIND_JPEG, {}, TOP, 0, {0xFF, 0xD8, 0xFF, 0xE8, 0x00, 0x00, 0x53, 0x50, 0x49, 0x46, 0x46, 0x00}, {5, 6},
        ".jpg", "Still Picture Interchange File Format (SPIFF)", "image/jpeg"),
    /* 65 */
    row(FILEKIND_JPEG, {}, TOP, 0, {0xFF, 0xD8, 0xFF, 0xE2}, {}, ".jpg", "Canon EOS-1D JPEG file", "image/jpeg"),
    // The last JPEG row also takes the streams the rows above do not name.
    /* 66 */
    row(FILEKIND_JPEG, {}, TOP, 0, {0xFF, 0xD8, 0xFF}, {}, ".jpg", "Samsung D100 JPEG file", "image/jpeg",
        FileSig_VerifyJpeg),
    /* 67 */
    row(FILEKIND_BMP, {}, TOP, 0, {0x42, 0x4D}, {}, ".bmp", "Windows (or device-independent) bitmap image",
        "image/bmp"),
    /* 68 */
    row(FILEKIND_BPG, {}, TOP, 0, {0x42, 0x50, 0x47, 0xFB}, {}, ".bpg", "Better Portable Graphics image format",
        "image/bpg"),
    /* 69 */ row(FILEKIND_ICO, {}, TOP, 0, {0x00, 0x00, 0x01, 0x00}, {}, ".ico", "Windows icon file", "image/icon"),
    /* 70 */
    row(FILEKIND_XCF, {}, TOP, 0, {0x67, 0x69, 0x6D, 0x70, 0x20, 0x78, 0x63, 0x66, 0x20}, {}, ".xcf",
        "GNU Image Manipulation Program (GIMP) eXperimental Computing Facility (XCF)", "image/xcf"),
    /* 71 */
    row(FILEKIND_CHM, {}, TOP, 0, {0x49, 0x54, 0x53, 0x46}, {}, ".chm", "Microsoft Compiled HTML Help File", OCTET),
    /* 72 */
    row(FILEKIND_RTF, {}, TOP, 0, {0x7B, 0x5C, 0x72, 0x74, 0x66, 0x31}, {}, ".rtf", "Rich text format (RTF) document",
        "text/rtf"),
    /* 73 */ row(FILEKIND_HTML, {}, TOP, 0, {}, {}, ".html", "HTML document text", "text/html", FileSig_VerifyHtml),
    /* 74 */ row(FILEKIND_XHTML, {}, SUB, 0, {}, {}, ".html", "XHTML document text", "text/html", FileSig_VerifyXhtml),
    /* 75 */
    row(FILEKIND_UTF8, {}, TOP, 0, {0xEF, 0xBB, 0xBF}, {}, ".txt", "UTF-8 text with BOM", "text/plain",
        FileSig_VerifyUtf8),
    /* 76 */ row(FILEKIND_UTF8, {}, TOP, 0, {}, {}, ".txt", "UTF-8 text w/o BOM", "text/plain", FileSig_VerifyUtf8),
    /* 77 */ row(FILEKIND_ASCII, {}, TOP, 0, {}, {}, ".txt", "ASCII text", "text/plain", FileSig_VerifyAscii),
    /* 78 */
    row(FILEKIND_WIN1252, {}, TOP, 0, {}, {}, ".txt", "Win-1252 or ISO-8859-1 text", "text/plain",
        FileSig_VerifyWin1252),
    /* 79 */
    row(FILEKIND_PE, {FILEKIND_PE32, FILEKIND_PE64}, TOP, 0, {0x4D, 0x5A}, {}, ".dll",
        "Portable executable file (unknown kind)", OCTET),
    /* 80 */
    row(FILEKIND_PE32, {}, SUB, 0, {}, {}, ".dll", "Portable executable file, 32-bit", OCTET, FileSig_VerifyPe32),
    /* 81 */
    row(FILEKIND_PE64, {}, SUB, 0, {}, {}, ".dll", "Portable executable file, 64-bit", OCTET, FileSig_VerifyPe64),
    /* 82 */ row(FILEKIND_END, {}, TOP, 0, {}, {}, ".___", "End-of-list marker", OCTET),
};
