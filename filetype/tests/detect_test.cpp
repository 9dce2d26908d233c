// Classification of synthetic documents through the whole table, over each
// kind of ByteSource.
#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

#include "filetype/signatures.h"
#include "fixtures.h"
#include "test_sources.h"

using namespace fixtures;

namespace {

// One row of the table-driven test: a label for failure messages, the exact document bytes, and
// the index into SignatureTable that FileSig_Evaluate must return, with -1 standing for a null
// result.
struct Case {
  const char* name;
  // Held as std::string so documents with embedded NUL bytes keep their full length; the literals
  // that contain NULs are built with an explicit size for the same reason.
  std::string document;
  int row;  // expected table row, -1 for no match
};

// Plain concatenation; a count of zero gives an empty string. For example, repeat(" ", 8200)
// yields 8200 spaces, enough to push a later marker past the part of the document that is
// examined.
std::string repeat(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// The documents are rebuilt on every call, and each parameter of the suite calls this once, so
// every kind of source sees byte-identical input.
std::vector<Case> cases() {
  const std::string xmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // Expected rows are table indices. Sub-kind rows such as 3 (tgz, under the gzip row 2) are
  // reached only through their parent's check; the layout test below lists which rows are top
  // level.
  return {
      {"Empty", "", -1},
      // Archives.
      // A gzip file is a tgz when its data starts with a tar header.
      {"GzipOfText", gzipOf(repeat("some text\n", 100)), 2},
      {"GzipHeaderOnly", bytes({0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0, 3}), 2},
      {"GzipOfPosixTar", gzipOf(tarOf("notes.txt", "hello")), 3},
      {"GzipOfGnuTar", gzipOf(tarOf("notes.txt", "hello", true)), 3},
      {"GzipCutInsideTheTarHeader", gzipOf(tarOf("notes.txt", "hello")).substr(0, 12), 2},
      {"GzipOfTarAfterLongName",
       [] {
         // A tar behind a stored file name of 5000 bytes: still found within the inflate bound.
         std::string gz = gzipOf(tarOf("a", "b"));
         // Byte 3 of a gzip header is the flag byte. Setting the file-name flag makes a reader
         // skip a NUL-terminated name after the ten fixed header bytes before the compressed data
         // starts.
         gz[3] = 0x08;  // FNAME
         // The ten fixed header bytes, then a 5000-byte name and its terminating NUL, then the
         // rest of the original stream from offset 10, left unchanged.
         return gz.substr(0, 10) + std::string(5000, 'n') + std::string(1, '\0') + gz.substr(10);
       }(),
       3},
      {"PosixTar",
       placeAt(257,
               std::string("ustar\0"
                           "00",
                           8),
               512),
       4},
      {"GnuTar", placeAt(257, std::string("ustar  \0", 8), 512), 5},
      {"Pdf", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n", 6},
      {"Eps", "%!PS-Adobe-3.0 EPSF-3 0\n%%BoundingBox: 0 0 10 10\n", 7},
      // OLE2 compound files: the streams under the root decide.
      {"CompoundWord", compoundFile({{"1Table"}, {"WordDocument"}, {"\x05SummaryInformation"}}), 9},
      {"CompoundExcel", compoundFile({{"Workbook"}, {"\x05SummaryInformation"}}), 10},
      {"CompoundExcel95", compoundFile({{"Book"}}), 10},
      {"CompoundPowerPoint", compoundFile({{"Current User"}, {"PowerPoint Document"}, {"Pictures"}}), 17},
      {"CompoundNamesIgnoreCase", compoundFile({{"WORKBOOK"}}), 10},
      {"CompoundLongDirectory",
       [] {
         // Twelve entries: three directory sectors, followed through the FAT.
         std::vector<OleEntry> entries;
         // Ten filler streams that name no kind come before the one decisive stream. Its entry can
         // therefore only be found by a reader that goes beyond the first directory sector.
         for (int i = 0; i < 10; ++i) entries.push_back({"Stream" + std::to_string(i)});
         entries.push_back({"PowerPoint Document"});
         return compoundFile(entries);
       }(),
       17},
      {"CompoundWordOnlyEmbedded", compoundFile({{"Workbook"}, {"MBD0001", 1, {{"WordDocument"}, {"1Table"}}}}), 10},
      {"CompoundOfOtherKind", compoundFile({{"__properties_version1.0"}, {"__substg1.0_0037001F"}}), 8},
      {"CompoundStorageNamedLikeAStream", compoundFile({{"WordDocument", 1}}), 8},
      // When the directory cannot be read, the first sector decides as before.
      {"OleWord", oleDocument(bytes({0xEC, 0xA5, 0xC1, 0x00})), 9},
      {"OleExcelBof", oleDocument(bytes({0x09, 0x08, 0x10, 0x00, 0x00, 0x06, 0x05, 0x00})), 10},
      {"OleExcelFatSkippedFifth", oleDocument(bytes({0xFD, 0xFF, 0xFF, 0xFF, 0x37, 0x00})), 11},
      {"OleExcelFat02", oleDocument(bytes({0xFD, 0xFF, 0xFF, 0xFF, 0x11, 0x02})), 12},
      {"OleExcelFat2000IsRowEleven", oleDocument(bytes({0xFD, 0xFF, 0xFF, 0xFF, 0x20, 0x00})), 11},
      {"OlePowerPoint1", oleDocument(bytes({0x00, 0x6E, 0x1E, 0xF0})), 14},
      {"OlePowerPoint2", oleDocument(bytes({0x0F, 0x00, 0xE8, 0x03})), 15},
      {"OlePowerPoint3", oleDocument(bytes({0xA0, 0x46, 0x1D, 0xF0})), 16},
      {"OlePowerPointFat", oleDocument(bytes({0xFD, 0xFF, 0xFF, 0xFF, 0x0E, 0x01})), 17},
      {"OleUnknownSector", oleDocument("Root Entry"), 8},
      {"OleHeaderOnly", bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}), 8},
      {"Office6WordA", office6Document(bytes({0xEC, 0xA5, 0xC1})), 28},
      {"Office6WordB", office6Document(bytes({0xDB, 0xA5, 0x00, 0x00, 0x00})), 29},
      {"Office6Other", office6Document("other"), 27},
      {"Word2", bytes({0xDB, 0xA5, 0x2D, 0x00, 0x31, 0x00}), 30},
      // ZIP packages: content types make OOXML, the rest is "OpenDocument file".
      {"Docx", ooxmlPackage(contentTypes(kDocxMain)), 19},
      {"Xlsx", ooxmlPackage(contentTypes(kXlsxMain)), 20},
      {"Pptx", ooxmlPackage(contentTypes(kPptxMain)), 21},
      {"PptxWithLayoutsStaysPptx", ooxmlPackage(contentTypes(kPptxMain, {kSlideLayout})), 21},
      {"Dotx", ooxmlPackage(contentTypes(kDotxMain)), 22},
      {"Xltx", ooxmlPackage(contentTypes(kXltxMain)), 23},
      {"Potx", ooxmlPackage(contentTypes(kPotxMain)), 24},
      {"Ppsx", ooxmlPackage(contentTypes(kPpsxMain)), 25},
      {"PptmWithLayoutsIsPpsx", ooxmlPackage(contentTypes(kPptmMain, {kSlideLayout})), 25},
      {"OoxmlOfNoKnownKind", ooxmlPackage(contentTypes("application/vnd.ms-word.document.macroEnabled.main+xml")), 18},
      {"OoxmlWithoutContentTypes",
       [] {
         // No [Content_Types].xml member at all. The archive still reaches row 18, the same row as
         // a package whose content types name no known kind.
         ZipMember first("word/document.xml", "<w:document/>");
         // Sets general-purpose bits 1 and 2 only and leaves bit 3, the data-descriptor flag,
         // clear.
         first.flags = 6;
         return ZipArchive({first});
       }(),
       18},
      {"DocxWithDirectoryPastTheHead",
       [] {
         // The content-types member comes first, with the same flag bits as above.
         ZipMember types("[Content_Types].xml", contentTypes(kDocxMain));
         types.flags = 6;
         // A 30000-byte second member pushes the central directory far from the start of the
         // document, so the classification must read the archive's end record and directory
         // wherever they lie.
         return ZipArchive({types, ZipMember("media/image1.bin", std::string(30000, '\x7F'), false)});
       }(),
       19},
      {"DocxWithOtherFirstHeader", ooxmlPackage(contentTypes(kDocxMain), 0), 19},
      {"DocxWithDataDescriptors",
       [] {
         // As LibreOffice writes packages: version 20, flags 08 08, sizes after the data.
         std::vector<ZipMember> members = {{"[Content_Types].xml", contentTypes(kDocxMain)},
                                           {"_rels/.rels", "<Relationships/>"},
                                           {"word/document.xml", "<w:document/>"}};
         // Every member is changed, so no member carries its sizes in the local header alone. When
         // bit 3 is set in a local header, ZipFile_ReadItem takes the sizes from the central
         // directory entry instead.
         for (ZipMember& m : members) {
           // 0x0800 is general-purpose bit 11 of the ZIP format, the UTF-8 name flag. The data
           // descriptor is requested through its own field below.
           m.flags = 0x0800;
           m.dataDescriptor = true;
         }
         return ZipArchive(members);
       }(),
       19},
      {"OoxmlOfNoKnownKindWithOtherHeader",
       ooxmlPackage(contentTypes("application/vnd.ms-word.document.macroEnabled.main+xml"), 0), 18},
      {"Odt", odfPackage("application/vnd.oasis.opendocument.text"), 32},
      {"OdtTemplateIsOdt", odfPackage("application/vnd.oasis.opendocument.text-template"), 32},
      {"Ods", odfPackage("application/vnd.oasis.opendocument.spreadsheet"), 33},
      {"Odp", odfPackage("application/vnd.oasis.opendocument.presentation"), 34},
      {"OpenOffice1Writer", odfPackage("application/vnd.sun.xml.writer"), 31},
      {"Epub", odfPackage("application/epub+zip", 10, 2), 31},
      {"PlainZip", ZipArchive({ZipMember("readme.txt", "hello")}), 31},
      {"BrokenZip", "PK\x05\x06 not really an archive", 31},
      // XML dialects.
      {"Xml", xmlDecl + "<note><to>someone</to></note>", 39},
      {"UofText", xmlDecl + "<uof:UOF uof:mimetype=\"vnd.uof.text\">", 42},
      {"UofSpreadsheet", xmlDecl + "<uof:UOF uof:mimetype=\"vnd.uof.spreadsheet\">", 43},
      {"UofPresentation", xmlDecl + "<uof:UOF uof:mimetype=\"vnd.uof.presentation\">", 41},
      {"FlatOdt", xmlDecl + "<office:document office:mimetype=\"application/vnd.oasis.opendocument.text\">", 44},
      {"FlatOds", xmlDecl + "<office:document office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">", 45},
      {"FlatOdp", xmlDecl + "<office:document office:mimetype=\"application/vnd.oasis.opendocument.presentation\">",
       46},
      {"Xhtml", xmlDecl + "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\">\n<html/>", 74},
      {"XhtmlAfterStylesheet", xmlDecl + "<?xml-stylesheet href=\"a.css\"?>\n<!doctype html><html/>", 74},
      {"XhtmlAfterCommentStaysXml", xmlDecl + "<!-- c -->\n<!DOCTYPE html><html/>", 39},
      {"MimeTypeBeyondHeadStaysXml",
       xmlDecl + "<x>" + repeat(" ", 8200) + "office:mimetype=\"application/vnd.oasis.opendocument.text\"", 39},
      // Media and other signatures.
      {"Eml", "Return-Path: <a@example.org>\r\nSubject: hi\r\n", 48},
      {"Pst", "!BDN\x01\x02\x03", 49},
      {"Midi", std::string("MThd\0\0\0\x06", 8), 50},
      {"Mp3", "ID3\x03\x00", 51},
      {"Wav", std::string("RIFF\x24\x08\0\0WAVEfmt ", 16), 52},
      {"Aiff",
       std::string("FORM\0\0\0\x10"
                   "AIFF",
                   12),
       53},
      {"Au", ".snd\0\0\0\x18", 54},
      {"Mp4_3gp5",
       std::string("\0\0\0\x18"
                   "ftyp3gp5",
                   12),
       55},
      {"Mp4Msnv",
       std::string("\0\0\0\x18"
                   "ftypMSNV",
                   12),
       56},
      {"Mp4Isom",
       std::string("\0\0\0\x20"
                   "ftypisom",
                   12),
       57},
      {"Avi",
       std::string("RIFF\x10\x20\x30\x40"
                   "AVI LIST",
                   16),
       58},
      {"RiffOfOtherKind",
       std::string("RIFF\xFF\xFF\0\0"
                   "WEBPVP8 ",
                   16),
       -1},
      {"Png", bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D}), 59},
      {"Gif87", "GIF87a\x01\x00", 60},
      {"Gif89", "GIF89a\x01\x00", 61},
      {"JpegJfif", bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01}), 62},
      {"JpegExif", bytes({0xFF, 0xD8, 0xFF, 0xE1, 0x1C, 0x45, 'E', 'x', 'i', 'f', 0x00, 0x00}), 63},
      {"JpegSpiff", bytes({0xFF, 0xD8, 0xFF, 0xE8, 0x00, 0x20, 'S', 'P', 'I', 'F', 'F', 0x00}), 64},
      {"JpegCanon", bytes({0xFF, 0xD8, 0xFF, 0xE2, 0x00}), 65},
      {"JpegSamsung", bytes({0xFF, 0xD8, 0xFF, 0xE3, 0x00, 0x10}), 66},
      // Streams the rows above do not name fall to the last JPEG row.
      {"JpegQuantisationFirst", bytes({0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00, 0x08}), 66},
      {"JpegXmpFirst", bytes({0xFF, 0xD8, 0xFF, 0xE1, 0x01, 0x00, 'h', 't', 't', 'p', ':'}), 66},
      {"JpegCommentFirst", bytes({0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x05, 'h', 'i', '!'}), 66},
      {"FfD8FfThenNoMarker", bytes({0xFF, 0xD8, 0xFF, 0x00, 0x00, 0x10}), -1},
      {"JpegSegmentLengthTooSmall", bytes({0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x01}), -1},
      {"Bmp", bytes({'B', 'M', 0x36, 0x00, 0x0C, 0x00}), 67},
      {"Bpg", bytes({'B', 'P', 'G', 0xFB, 0x00}), 68},
      {"Ico", bytes({0x00, 0x00, 0x01, 0x00, 0x01, 0x00}), 69},
      {"Xcf", "gimp xcf v011\0", 70},
      {"Chm", "ITSF\x03\0\0\0", 71},
      {"Rtf", "{\\rtf1\\ansi Hello}", 72},
      // Markup and text.
      {"HtmlDoctype", "<!DOCTYPE html>\n<html><body>x</body></html>", 73},
      {"HtmlUpperCaseAfterBlankLines", "\r\n\n   <HTML>\n<BODY>x</BODY></HTML>", 73},
      {"HtmlTagWithAttributesIsText", "<html lang=\"en\"><body>x</body></html>", 76},
      {"HtmlAfterByteOrderMarkIsUtf8", "\xEF\xBB\xBF<!DOCTYPE html><html></html>", 75},
      {"Utf8WithBom", "\xEF\xBB\xBFHello w\xC3\xB6rld", 75},
      {"AsciiIsUtf8WithoutBom", "Just plain ASCII text.\n", 76},
      {"Utf8WithoutBom", "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC \xF0\x9F\x98\x80\n", 76},
      {"BadBytePastTheHeadIsUnseen", std::string(9000, 'a') + "\xFF", 76},
      {"Win1252", "Caf\xE9 cr\xE8me br\xFBl\xE9\x80\n", 78},
      {"UndefinedWin1252Byte", "abc\x81\xE9", -1},
      // A NUL or control byte means binary data: no text row takes it.
      {"Utf16LittleEndianIsNoText", std::string("H\0e\0l\0l\0o\0", 10), -1},
      {"LeadingNul", std::string("\0abc", 4), -1},
      {"TextThenNulPadding", std::string("Hello world\n\0\0\0\0", 16), -1},
      {"ElfHeader", bytes({0x7F, 'E', 'L', 'F', 0x02, 0x01, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}), -1},
      {"TiffLittleEndian", bytes({'I', 'I', 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00}), -1},
      {"TiffBigEndian", bytes({'M', 'M', 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08}), -1},
      {"ControlBytesWithoutNul",
       "abc\x01\x02\x03"
       "def",
       -1},
      {"TextWithTabsFormFeedAndEscape", "col1\tcol2\r\n\f\x1B[1mbold\x1B[0m\n", 76},
      // Executables.
      {"Pe32", peImage(0x014C), 80},
      {"Pe64", peImage(0x8664), 81},
      {"PeOtherMachine", peImage(0xAA64), 79},
      {"PeHeaderPastEnd", peImage(0x8664).substr(0, 0x80), 79},
      {"PeTooShort", placeAt(0, bytes({'M', 'Z', 0x90, 0x00}), 60, '\xFF'), 79},
  };
}

// Wraps the bytes in a ByteSource of the requested kind, with dir holding any file it needs, and
// evaluates the table with no logger. The returned record lies in SignatureTable, so it stays
// valid after the source is destroyed on return.
const SignatureRecord* classify(const std::string& document, Via via, const testsupport::TempDir& dir) {
  DocumentSource source(document, via, dir);
  return FileSig_Evaluate(source.get(), nullptr);
}

// Parameterised over the way the document reaches FileSig_Evaluate: from memory, from a file, or
// through a function.
class Detect : public ::testing::TestWithParam<Via> {};

// All cases run inside one test with EXPECT rather than ASSERT, so a single run reports every
// wrong row instead of stopping at the first one.
TEST_P(Detect, EveryCaseGivesItsRow) {
  testsupport::TempDir dir;
  for (const Case& c : cases()) {
    const SignatureRecord* match = classify(c.document, GetParam(), dir);
    // The row comes from pointer subtraction, which is meaningful only because matches point into
    // SignatureTable. A match at &SignatureTable[19] gives 19.
    const int row = match ? static_cast<int>(match - SignatureTable) : -1;
    EXPECT_EQ(row, c.row) << c.name << " got " << (match ? match->description : "no match");
  }
}

// The name generator appends viaName of each parameter to the test name. Its result must therefore
// be a valid test-name suffix and differ for each Via.
INSTANTIATE_TEST_SUITE_P(AllSources, Detect, ::testing::Values(Via::Memory, Via::File, Via::Function),
                         [](const ::testing::TestParamInfo<Via>& info) { return std::string(viaName(info.param)); });

// File streams are read at offsets straight from their file, except streams
// that hold written bytes not yet flushed: those bytes count too.
TEST(DetectStreams, UnflushedBytesOfAStreamAreRead) {
  // A complete OOXML word-processing package. Without unflushed bytes being counted, the stream
  // would look empty and no row would match.
  const std::string docx = ooxmlPackage(contentTypes(kDocxMain));

  // An anonymous temporary stream that is written but never flushed, so the file beneath it may
  // still lack the bytes.
  FILE* written = tmpfile();
  ASSERT_NE(written, nullptr);
  ASSERT_EQ(fwrite(docx.data(), 1, docx.size(), written), docx.size());  // still in the stream's buffer
  // A file-kind source over the stream, with its length taken from what was written and its last
  // member left null.
  ByteSource unflushed{BYTESOURCE_FILE, written, docx.size(), nullptr};
  const SignatureRecord* match = FileSig_Evaluate(&unflushed, nullptr);
  ASSERT_NE(match, nullptr);
  EXPECT_STREQ(match->extension, ".docx");
  // Closed only after the checks, so the stream and its buffered bytes stay alive for the whole
  // evaluation.
  fclose(written);
}

// The log lines are matched verbatim, so any change in their wording, including the ".___" label
// of the OOXML sub-kind rows, must be made here too.
TEST(DetectLogging, NamesTheRowsTriedAndTheMatch) {
  testsupport::TempDir dir;
  LogCapture log;
  DocumentSource source(ooxmlPackage(contentTypes(kXlsxMain)), Via::Memory, dir);
  const SignatureRecord* match = FileSig_Evaluate(source.get(), log.logger());
  ASSERT_NE(match, nullptr);
  EXPECT_STREQ(match->extension, ".xlsx");
  // The ZIP row is tried and matched first. Its sub-kinds are then tried in order, and the final
  // ".xlsx" line comes after the extra validation step.
  EXPECT_TRUE(log.contains("Checking signature for extension \".zip\""));
  EXPECT_TRUE(log.contains("Possible file signature match for \".zip\" - Zip archive data"));
  EXPECT_TRUE(log.contains("Checking \".___\" subtype #1: \"MS Word OOXML DOCX File\""));
  EXPECT_TRUE(log.contains("Checking \".___\" subtype #2: \"MS Excel OOXML XLSX File\""));
  EXPECT_TRUE(log.contains("No subtype matched. Performing extra validation."));
  // openEnd writes "Opened ZIP file with N entries" once per opened archive, so a count of one
  // shows that a single open serves every row that inspects the package.
  EXPECT_TRUE(log.contains("Signature matched for \".xlsx\" - MS Excel OOXML XLSX File"));
  // The archive is read once and shared by the sibling rows.
  EXPECT_EQ(log.count("Opened ZIP file with 3 entries"), 1);
}

// Text that matches no binary signature still walks past the rows that have no extension. Those
// rows are logged by their description, spelled exactly as in the table.
TEST(DetectLogging, RowsWithoutExtensionAreNamedByDescription) {
  testsupport::TempDir dir;
  LogCapture log;
  DocumentSource source("plain", Via::Memory, dir);
  FileSig_Evaluate(source.get(), log.logger());
  EXPECT_TRUE(log.contains("Checking signatures for \"OLE compund file document\""));
}

// Walks from row 1 up to the first row whose kind is at or past FILEKIND_END, collecting rows not
// marked as sub-kinds. Row 0 is the generic octet-stream row and is left out.
TEST(SignatureTableLayout, TopLevelRowsAndEndMarker) {
  std::vector<int> top;
  for (int i = 1; i < FILESIG_ROW_COUNT && SignatureTable[i].kind < FILEKIND_END; ++i)
    if (!SignatureTable[i].isSubKind) top.push_back(i);
  // Every top-level row: 1 through 8 except the sub-kind row 3, then 27, 30 and 39.
  std::vector<int> expected = {1, 2, 4, 5, 6, 7, 8, 27, 30, 39};
  // Rows 47 through 73 are all top level, as are 75 through 79. 74 and 80 through 81 are
  // sub-kinds.
  for (int i = 47; i <= 73; ++i) expected.push_back(i);
  for (int i = 75; i <= 79; ++i) expected.push_back(i);
  EXPECT_EQ(top, expected);
  // Row 82 closes the table. Adding rows moves this index and every expected row number above.
  EXPECT_EQ(SignatureTable[82].kind, FILEKIND_END);
  EXPECT_STREQ(SignatureTable[82].description, "End-of-list marker");
  // Every row's sub-kind list ends before the array does.
  for (const SignatureRecord& row : SignatureTable) EXPECT_GE(row.subKinds[FILESIG_MAX_SUBKINDS - 1], FILEKIND_END);
}

// These columns are pinned byte for byte, including the trailing space in row 44. Rows 41 to 43
// share one extension, and row 26 holds the slide-layout content type used by the pptx cases.
TEST(SignatureTableLayout, TextColumnsKeepTheirExactWording) {
  EXPECT_STREQ(SignatureTable[0].mimeType, "application/octet-stream");
  EXPECT_STREQ(SignatureTable[1].mimeType, "application/x-zip-compressed");
  EXPECT_STREQ(SignatureTable[44].description, "OpenDocument flat XML text file ");
  EXPECT_STREQ(SignatureTable[45].description, "OpenDocument flag XML spreadhseet file");
  EXPECT_STREQ(SignatureTable[55].description, "MPEG-4 video files");
  EXPECT_STREQ(SignatureTable[26].mimeType,
               "application/vnd.openxmlformats-officedocument.presentationml.slideLayout+xml");
  EXPECT_STREQ(SignatureTable[41].extension, ".uop");
  EXPECT_STREQ(SignatureTable[42].extension, ".uop");
  EXPECT_STREQ(SignatureTable[43].extension, ".uop");
  EXPECT_STREQ(SignatureTable[36].mimeType, "application/vnd.oasis.opendocument.text");
}

}  // namespace
