// The verifier families, called directly on documents in memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filetype/verifiers.h"
#include "filetype/zipfile.h"
#include "fixtures.h"
#include "test_sources.h"

using namespace fixtures;

namespace {

// One named document and the verdict its verifier must return: 1 when it accepts the document, 0
// when it refuses it.
struct TextCase {
  const char* name;
  std::string text;
  int expected;
};

// The source points into the caller's string, so the document must outlive the call. The row,
// logger and cache arguments are all null, which the verifiers called this way must tolerate.
int run(FileSigVerifyFn verify, const std::string& document) {
  ByteSource source{BYTESOURCE_MEMORY, document.data(), document.size(), nullptr};
  return verify(nullptr, &source, nullptr, nullptr);
}

// EXPECT_EQ does not stop the loop, so every case is judged even after one fails. The streamed
// name marks which case failed.
void expectAll(FileSigVerifyFn verify, const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) EXPECT_EQ(run(verify, c.text), c.expected) << c.name;
}

// The sequence lands exactly at position, behind position filler bytes. The trailing "tail" makes
// the document go on past the sequence, so a cut comes from the head window and not from the end
// of the document.
std::string withByteAt(size_t position, const std::string& sequence) {
  return std::string(position, 'a') + sequence + "tail";
}

// Empty text is refused. A sequence cut by the end of the document is forgiven, even with a lead
// that would be refused whole (F5 or F8 leads refuse, a cut FC lead does not). A complete sequence
// must keep to the table's ranges: E0 needs A0..BF, ED at most 9F, F0 at least 90, F4 at most 8F.
TEST(VerifyUtf8, WellFormedSequencesByTheUnicodeTable) {
  expectAll(FileSig_VerifyUtf8, {
                                    {"Empty", "", 0},
                                    {"Ascii", "plain", 1},
                                    {"TwoBytes", "\xC2\x80", 1},
                                    {"OverlongTwoBytes", "\xC0\x80", 0},
                                    {"C1Lead", "a\xC1\xBF", 0},
                                    {"LoneContinuation", "a\x80z", 0},
                                    {"E0LowestValid", "\xE0\xA0\x80", 1},
                                    {"E0Overlong", "\xE0\x9F\x80", 0},
                                    {"EDHighestValid", "\xED\x9F\xBF", 1},
                                    {"EDSurrogate", "\xED\xA0\x80", 0},
                                    {"F0LowestValid", "\xF0\x90\x80\x80", 1},
                                    {"F0Overlong", "\xF0\x8F\xBF\xBF", 0},
                                    {"F4HighestValid", "\xF4\x8F\xBF\xBF", 1},
                                    {"F4BeyondUnicode", "\xF4\x90\x80\x80", 0},
                                    {"F5Lead", "\xF5\x80\x80\x80", 0},
                                    {"FiveByteSequence", "\xF8\x88\x80\x80\x80z", 0},
                                    {"SixByteSequence", "\xFC\x84\x80\x80\x80\x80z", 0},
                                    {"BadContinuation", "\xE2\x82(", 0},
                                    {"SequenceCutByTheEnd", "abc\xE2\x82", 1},
                                    {"SixByteLeadCutByTheEnd", "abc\xFC\x80", 1},
                                    {"ByteOrderMarkOnly", "\xEF\xBB\xBF", 1},
                                    {"ByteOrderMarkThenText", "\xEF\xBB\xBFtext", 1},
                                });
}

// Any NUL refuses, wherever it falls: first, after a byte order mark, inside a sequence, or before
// otherwise bad bytes. UTF-16 text therefore fails on its zero high bytes. Of the control bytes,
// only tab, CR, LF, FF, VT, BEL, BS and ESC pass; SOH and DEL refuse.
TEST(VerifyUtf8, NulAndControlBytesRefuseText) {
  expectAll(FileSig_VerifyUtf8, {
                                    {"LeadingNul", std::string("\0abc", 4), 0},
                                    {"NulAfterByteOrderMark", std::string("\xEF\xBB\xBF\0", 4), 0},
                                    {"NulInsideSequence", std::string("a\xE2\0\x82", 4), 0},
                                    {"NulAfterCompleteSequence", std::string("ab\0\xFF\xFF", 5), 0},
                                    {"Utf16LittleEndian", std::string("T\0e\0x\0t\0", 8), 0},
                                    {"ElfHeader",
                                     std::string("\x7F"
                                                 "ELF\x02\x01\x01\0",
                                                 8),
                                     0},
                                    {"StartOfHeading", "caf\xC3\xA9\x01", 0},
                                    {"Delete", "caf\xC3\xA9\x7F", 0},
                                    {"TextControls", "a\tb\r\n\f\v\x07\x08\x1B[0m \xC3\xA9", 1},
                                });
}

// Each document is longer than the window, so these cases test the window boundary and not the end
// of the document.
TEST(VerifyUtf8, OnlyTheHeadWindowIsJudged) {
  // A sequence that starts at byte 8191 is cut by the window: still UTF-8.
  EXPECT_EQ(run(FileSig_VerifyUtf8, withByteAt(FILESIG_HEAD_SIZE - 1, "\xE2\x82\xAC")), 1);
  // A three-byte sequence starting three bytes before the window's end finishes on its last byte,
  // so it is complete and accepted.
  EXPECT_EQ(run(FileSig_VerifyUtf8, withByteAt(FILESIG_HEAD_SIZE - 3, "\xE2\x82\xAC")), 1);
  // A broken sequence inside the window is not; one past the window is never seen.
  EXPECT_EQ(run(FileSig_VerifyUtf8, withByteAt(FILESIG_HEAD_SIZE - 3, "\xE2\x82(")), 0);
  // The 0xFF byte sits first past the window, so it is never read and the text is still accepted.
  EXPECT_EQ(run(FileSig_VerifyUtf8, withByteAt(FILESIG_HEAD_SIZE, "\xFF")), 1);
}

// Empty text refuses for both verifiers. ASCII refuses every byte above 0x7F as well as DEL and
// the controls outside the text set.
TEST(VerifyAsciiAndWin1252, ByteRules) {
  expectAll(FileSig_VerifyAscii, {
                                     {"Empty", "", 0},
                                     {"Printable", "Hello, world!\r\n\t", 1},
                                     {"TextControls", "a\tb\r\n\f\v\x07\x08\x1B[0m", 1},
                                     {"StartOfHeading", "ab\x01", 0},
                                     {"Delete", "ab\x7F", 0},
                                     {"HighByte", "caf\xE9", 0},
                                     {"Nul", std::string("a\0b", 3), 0},
                                 });
  // Windows-1252 accepts high bytes except the five undefined ones (81, 8D, 8F, 90, 9D). Its
  // control set is narrower than ASCII's in what these cases show: shift-out 0x0E and DEL refuse.
  expectAll(FileSig_VerifyWin1252, {
                                       {"Empty", "", 0},
                                       {"Latin1", "caf\xE9 \xA9 \xFF", 1},
                                       {"DefinedC1", "\x80\x82\x8E\x9F", 1},
                                       {"Undefined81", "a\x81", 0},
                                       {"Undefined8D", "a\x8D", 0},
                                       {"Undefined8F", "a\x8F", 0},
                                       {"Undefined90", "a\x90", 0},
                                       {"Undefined9D", "a\x9D", 0},
                                       {"Nul", std::string("a\0b", 3), 0},
                                       {"TextControls", "caf\xE9\t\r\n\f\x1B", 1},
                                       {"Shift", "caf\xE9\x0E", 0},
                                       {"Delete", "caf\xE9\x7F", 0},
                                   });
  // Only the head is judged.
  EXPECT_EQ(run(FileSig_VerifyAscii, withByteAt(FILESIG_HEAD_SIZE, "\xE9")), 1);
}

// Only white space (LF, CR, space, tab, VT, FF) may come first, and the keyword is matched without
// regard to case. The tag must be exactly "<html>": attributes, a byte order mark, a comment or a
// NUL in front all refuse.
TEST(VerifyHtml, DoctypeOrBareHtmlTagAfterWhiteSpace) {
  expectAll(FileSig_VerifyHtml, {
                                    {"Doctype", "<!DOCTYPE html><html></html>", 1},
                                    {"DoctypeLowerCase", "<!doctype HTML>", 1},
                                    {"BareTag", "<html><body/></html>", 1},
                                    {"UpperCaseAfterBlankLines", "\n\n\r\n \t\v\f<HTML>", 1},
                                    {"TagWithAttributes", "<html lang=\"en\">", 0},
                                    {"ByteOrderMarkFirst", "\xEF\xBB\xBF<html>", 0},
                                    {"CommentFirst", "<!-- x --><html>", 0},
                                    {"Empty", "", 0},
                                    {"NulFirst", std::string("\0<html>", 7), 0},
                                });
}

// After the declaration, any number of processing instructions and white space may come before a
// case-insensitive "<!DOCTYPE html>". A comment, any other doctype, nothing at all, or an unclosed
// instruction refuses.
TEST(VerifyXhtml, DoctypeAfterDeclarationAndProcessingInstructions) {
  const std::string decl = "<?xml version=\"1.0\"?>";
  expectAll(FileSig_VerifyXhtml, {
                                     {"Doctype", decl + "\n<!DOCTYPE html>", 1},
                                     {"DoctypeLowerCase", decl + "<!doctype html>", 1},
                                     {"AfterTwoInstructions", decl + "\n<?a b?>\n<?c d?>  <!DOCTYPE html>", 1},
                                     {"CommentBetween", decl + "<!-- c --><!DOCTYPE html>", 0},
                                     {"OtherDoctype", decl + "<!DOCTYPE svg>", 0},
                                     {"NothingAfterDeclaration", decl, 0},
                                     {"WhiteSpaceOnlyAfterDeclaration", decl + "  \n", 0},
                                     {"UnclosedInstruction", decl + "<?a b", 0},
                                     {"NoClosingBracket", "<?xml version", 0},
                                 });
}

// Each verifier looks for its own attribute text. A document carrying a sibling's type, such as a
// spreadsheet for the text verifier, is refused.
TEST(VerifyHeadSearch, XmlDialectsByTheirMimeTypeAttribute) {
  const std::string decl = "<?xml version=\"1.0\"?>";
  EXPECT_EQ(run(FileSig_VerifyUofText, decl + "<uof:UOF uof:mimetype=\"vnd.uof.text\">"), 1);
  EXPECT_EQ(run(FileSig_VerifyUofText, decl + "<uof:UOF uof:mimetype=\"vnd.uof.spreadsheet\">"), 0);
  EXPECT_EQ(run(FileSig_VerifyUofSpreadsheet, decl + "<uof:UOF uof:mimetype=\"vnd.uof.spreadsheet\">"), 1);
  EXPECT_EQ(run(FileSig_VerifyUofPresentation, decl + "<uof:UOF uof:mimetype=\"vnd.uof.presentation\">"), 1);
  const std::string odt = "office:mimetype=\"application/vnd.oasis.opendocument.text\"";
  EXPECT_EQ(run(FileSig_VerifyFlatOdt, decl + "<office:document " + odt + ">"), 1);
  EXPECT_EQ(run(FileSig_VerifyFlatOds, decl + "<office:document " + odt + ">"), 0);
  // The search stops at the first NUL and at the end of the head.
  EXPECT_EQ(run(FileSig_VerifyFlatOdt, decl + std::string(1, '\0') + odt), 0);
  // The padding of FILESIG_HEAD_SIZE spaces pushes the attribute wholly past the head, so it is
  // never found.
  EXPECT_EQ(run(FileSig_VerifyFlatOdt, decl + std::string(FILESIG_HEAD_SIZE, ' ') + odt), 0);
  // A null head gives 0 rather than a search.
  EXPECT_EQ(FileSig_FindInHead(nullptr, "x"), 0);
}

// From the cut cases, peImage puts the header offset field at 0x3C and, by default, the header at
// 0x80. The signature takes four bytes and the machine field follows at 0x84. Any cut that loses
// the offset field, the signature or the machine refuses.
TEST(VerifyPe, MachineOfTheHeader) {
  expectAll(FileSig_VerifyPe64, {
                                    {"Amd64", peImage(0x8664), 1},
                                    {"I386", peImage(0x014C), 0},
                                    {"HeaderNearStart", peImage(0x8664, 0x40), 1},
                                    {"SixtyBytes", peImage(0x8664).substr(0, 60), 0},
                                    {"OffsetFieldCut", peImage(0x8664, 0x40).substr(0, 62), 0},
                                    {"HeaderOffsetAtEnd", peImage(0x8664).substr(0, 0x80), 0},
                                    {"MachineFieldMissing", peImage(0x8664).substr(0, 0x84), 0},
                                    {"NotPe",
                                     [] {
                                       // Byte 0x81 is the second byte of the signature at 0x80.
                                       // Changing it leaves a well-placed header that is not PE.
                                       std::string image = peImage(0x8664);
                                       image[0x81] = 'X';
                                       return image;
                                     }(),
                                     0},
                                });
  // Each verifier accepts only its own machine value, so the 64-bit image refuses here.
  expectAll(FileSig_VerifyPe32, {
                                    {"I386", peImage(0x014C), 1},
                                    {"Amd64", peImage(0x8664), 0},
                                    // The high byte of the machine is cut: read as 0, so 0x4C alone is no i386.
                                    {"MachineHalfPresent", peImage(0x014C).substr(0, 0x85), 0},
                                });
}

// The first verifier returns 0 but still leaves the opened archive in the cache. The second reuses
// that same handle rather than opening it again, so "Opened ZIP file" is logged once. The caller
// owns the cached handle and must close it.
TEST(VerifyOoxml, ContentTypesDecideAndTheArchiveIsCached) {
  const std::string package = ooxmlPackage(contentTypes(kPptmMain, {kSlideLayout}));
  ByteSource source{BYTESOURCE_MEMORY, package.data(), package.size(), nullptr};
  LogCapture log;
  ZipFile* cache = nullptr;
  EXPECT_EQ(FileSig_VerifyPptx(nullptr, &source, log.logger(), &cache), 0);
  ASSERT_NE(cache, nullptr);
  ZipFile* opened = cache;
  EXPECT_EQ(FileSig_VerifyPpsx(nullptr, &source, log.logger(), &cache), 1);
  EXPECT_EQ(cache, opened);
  EXPECT_EQ(log.count("Opened ZIP file"), 1);
  ZipFile_Close(cache);
}

// One capture serves all three documents; each expected message is distinct, so earlier lines
// cannot satisfy a later check.
TEST(VerifyOoxml, MissingOrUnreadableContentTypesWarn) {
  LogCapture log;
  ZipMember other("word/document.xml", "<w:document/>");
  const std::string noTypes = ZipArchive({other});
  ByteSource source{BYTESOURCE_MEMORY, noTypes.data(), noTypes.size(), nullptr};
  EXPECT_EQ(FileSig_VerifyDocx(nullptr, &source, log.logger(), nullptr), 0);
  EXPECT_TRUE(log.contains(
      "FileSig_VerifyOoxml: #50002 The ZIP file does not match the expected structure of an OOXML document"));

  ZipMember broken("[Content_Types].xml", "");
  // rawData stands in for the member's stored bytes, giving a content-types entry that cannot be
  // inflated.
  broken.rawData = "\xFF\xFF not deflate data";
  const std::string corrupt = ZipArchive({broken});
  // Reassigning the source points it at the new string; each string must stay alive while the
  // source is in use.
  source = {BYTESOURCE_MEMORY, corrupt.data(), corrupt.size(), nullptr};
  EXPECT_EQ(FileSig_VerifyDocx(nullptr, &source, log.logger(), nullptr), 0);
  EXPECT_TRUE(log.contains("Could not read content types information from the OOXML file - file may be corrupt."));

  // Not an archive at all: the reader's own error, no verifier warning.
  const std::string text = "PK but no archive";
  source = {BYTESOURCE_MEMORY, text.data(), text.size(), nullptr};
  EXPECT_EQ(FileSig_VerifyXlsx(nullptr, &source, log.logger(), nullptr), 0);
  EXPECT_TRUE(log.contains("Unable to read all of the EOCD block"));
}

// The check is containment, so the text-template type also passes the text verifier. A sibling
// family's type is refused.
TEST(VerifyOpenDocument, MimetypeMemberContainsTheType) {
  struct Case {
    FileSigVerifyFn verify;
    const char* mimeType;
    int expected;
  };
  const std::vector<Case> cases = {
      {FileSig_VerifyOdt, "application/vnd.oasis.opendocument.text", 1},
      {FileSig_VerifyOdt, "application/vnd.oasis.opendocument.text-template", 1},
      {FileSig_VerifyOdt, "application/vnd.oasis.opendocument.spreadsheet", 0},
      {FileSig_VerifyOds, "application/vnd.oasis.opendocument.spreadsheet", 1},
      {FileSig_VerifyOdp, "application/vnd.oasis.opendocument.presentation", 1},
      {FileSig_VerifySxw, "application/vnd.sun.xml.writer", 1},
      {FileSig_VerifySxc, "application/vnd.sun.xml.calc", 1},
      {FileSig_VerifySxi, "application/vnd.sun.xml.impress", 1},
      {FileSig_VerifySxi, "application/vnd.sun.xml.calc", 0},
  };
  // Each case builds its own package, so no archive cache carries over between verifiers.
  for (const Case& c : cases) {
    const std::string package = odfPackage(c.mimeType);
    ByteSource source{BYTESOURCE_MEMORY, package.data(), package.size(), nullptr};
    EXPECT_EQ(c.verify(nullptr, &source, nullptr, nullptr), c.expected) << c.mimeType;
  }
  // Without the member nothing is said.
  LogCapture log;
  const std::string plain = ZipArchive({ZipMember("content.xml", "<x/>")});
  ByteSource source{BYTESOURCE_MEMORY, plain.data(), plain.size(), nullptr};
  EXPECT_EQ(FileSig_VerifyOdt(nullptr, &source, log.logger(), nullptr), 0);
  EXPECT_FALSE(log.contains("No such entry"));
}

}  // namespace

namespace {

// Overwrites in place: when the span fits, the length is unchanged and offsets elsewhere stay
// valid.
std::string patchedAt(std::string document, size_t at, const std::string& with) {
  document.replace(at, with.size(), with);
  return document;
}

// The function source records each read's offset. Counting reads at the content-types local header
// shows how often the member was fetched.
TEST(VerifyOoxml, ContentTypesAreInflatedOncePerDetection) {
  // The content types lie past the head, so each read of them reaches the source.
  ZipMember pad("media/pad.bin", std::string(20000, 'p'), false);
  const std::string package =
      ZipArchive({pad, ZipMember("[Content_Types].xml", contentTypes(kPptmMain, {kSlideLayout}))});
  // pad comes first at offset 0 and is stored. Its 30-byte local header, 13-byte name and 20000
  // data bytes put the next header at 30 + 13 + 20000 = 20043.
  const uint64_t typesHeader = 30 + pad.name.size() + pad.data.size();
  testsupport::TempDir dir;
  DocumentSource source(package, Via::Function, dir);
  const SignatureRecord* match = FileSig_Evaluate(source.get(), nullptr);
  ASSERT_NE(match, nullptr);
  EXPECT_EQ(match - SignatureTable, 25);  // tried by seven rows before it matched
  int localHeaderReads = 0;
  // Exactly one read at 20043 means the rows tried before the match shared one inflated copy.
  for (const auto& [offset, count] : source.reads()) localHeaderReads += offset == typesHeader;
  EXPECT_EQ(localHeaderReads, 1);
}

// Each case gets a fresh capture, so the counts do not add up across packages.
TEST(VerifyOoxml, OnlyPackagesWithoutATypeOfTheirOwnWarn) {
  struct Case {
    const char* name;
    std::string package;
    int warnings;
  };
  // Only the package with no type of its own is expected to draw the OOXML structure warning.
  const std::vector<Case> cases = {
      {"OpenDocument", odfPackage("application/vnd.oasis.opendocument.text"), 0},
      {"Epub", odfPackage("application/epub+zip", 10, 0), 0},
      {"PlainZip", ZipArchive({ZipMember("readme.txt", "hello")}), 1},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    LogCapture log;
    DocumentSource source(c.package, Via::Memory, dir);
    FileSig_Evaluate(source.get(), log.logger());
    EXPECT_EQ(log.count("does not match the expected structure of an OOXML document"), c.warnings) << c.name;
  }
}

// Either signal is enough: a first local header with flags 6, or a content-types member under
// other flags (0x0808). An OpenDocument package has neither and is refused, and so is a signature
// with no archive behind it.
TEST(VerifyOoxmlPackage, OfficeHeaderOrContentTypes) {
  expectAll(FileSig_VerifyOoxmlPackage,
            {
                {"OfficeHeaderWithoutTypes",
                 [] {
                   ZipMember first("word/document.xml", "<w:document/>");
                   // flags 6 is the header value that, by the first case, counts as the office
                   // header.
                   first.flags = 6;
                   return ZipArchive({first});
                 }(),
                 1},
                {"OtherHeaderWithTypes", ooxmlPackage(contentTypes(kDocxMain), 0x0808), 1},
                {"OtherHeaderWithoutTypes", odfPackage("application/vnd.oasis.opendocument.text"), 0},
                {"NoArchive", "PK\x03\x04 and nothing more", 0},
            });
}

// compoundFile({{"Workbook"}}) gives a file whose single stream is named Workbook. Only the Excel
// verifier accepts it.
TEST(VerifyOle, StreamNamesDecideAndAnUnreadableDirectoryFallsBack) {
  const std::string excel = compoundFile({{"Workbook"}});
  EXPECT_EQ(run(FileSig_VerifyOleExcel, excel), 1);
  EXPECT_EQ(run(FileSig_VerifyOleWord, excel), 0);
  EXPECT_EQ(run(FileSig_VerifyOlePowerPoint, excel), 0);

  // Hostile directories end: a chain that loops on itself, siblings that
  // point back, a child link out of range.
  EXPECT_EQ(run(FileSig_VerifyOleExcel, patchedAt(excel, 516, bytes({1, 0, 0, 0}))), 1);
  // Directory entries are 128 bytes and the directory begins at 1024, so this is the first entry
  // after the root.
  const size_t firstStream = 1024 + 128;
  // In a directory entry, 0x48 holds the right sibling. Setting it to 1 makes the stream its own
  // sibling, yet the search must still end.
  EXPECT_EQ(run(FileSig_VerifyOleWord, patchedAt(excel, firstStream + 0x48, bytes({1, 0, 0, 0}))), 0);
  // 1024 + 0x4C is the root's child link, set to 0x1000, far beyond the few entries present.
  EXPECT_EQ(run(FileSig_VerifyOleWord, patchedAt(excel, 1024 + 0x4C, bytes({0x00, 0x10, 0, 0}))), 0);

  // Unreadable (bad sector size, directory past the end): the Word and Excel
  // rows compare the first sector, the rows with bytes of their own keep them.
  const std::string badShift = patchedAt(excel, 0x1E, bytes({7, 0}));
  // Offset 0x1E is the sector shift. With 7 the directory cannot be read, and Excel falls back to
  // the first sector, which lacks its bytes.
  EXPECT_EQ(run(FileSig_VerifyOleExcel, badShift), 0);
  EXPECT_EQ(run(FileSig_VerifyOleWord, patchedAt(badShift, 512, bytes({0xEC, 0xA5, 0xC1, 0x00}))), 1);
  ByteSource source{BYTESOURCE_MEMORY, badShift.data(), badShift.size(), nullptr};
  // SignatureTable[17] is passed as the row so the PowerPoint verifier can use that row's bytes
  // when the directory is unreadable.
  EXPECT_EQ(FileSig_VerifyOlePowerPoint(&SignatureTable[17], &source, nullptr, nullptr), 1);
  // Offset 0x30 holds the first directory sector, here 0x100, beyond the end of the file.
  const std::string lostDirectory = patchedAt(excel, 0x30, bytes({0x00, 0x01, 0, 0}));
  EXPECT_EQ(run(FileSig_VerifyOleExcel,
                patchedAt(lostDirectory, 512, bytes({0x09, 0x08, 0x10, 0x00, 0x00, 0x06, 0x05, 0x00}))),
            1);

  // Whether those rows decided on the first sector alone.
  const std::pair<std::string, int> readable[] = {{excel, 1},
                                                  {patchedAt(excel, 516, bytes({1, 0, 0, 0})), 1},
                                                  {badShift, 0},
                                                  {lostDirectory, 0},
                                                  {excel.substr(0, 1024), 0},
                                                  {patchedAt(excel, 1024 + 0x42, bytes({1})), 0}};
  // 1 means the directory could be walked. The cut copy keeps only 1024 bytes, losing the
  // directory sector. The last copy sets the root entry's type byte at 0x42 to 1.
  for (size_t i = 0; i < std::size(readable); ++i) {
    const std::string& file = readable[i].first;
    ByteSource bytesOf{BYTESOURCE_MEMORY, file.data(), file.size(), nullptr};
    EXPECT_EQ(FileSig_OleDirectoryReadable(&bytesOf), readable[i].second) << "case " << i;
  }
}

// A 100000-byte member makes a tar stream much longer than the verifier needs, so only its start
// has to be inflated.
TEST(VerifyTarInGzip, InflatesOnlyTheStartOfTheData) {
  const std::string tgz = gzipOf(tarOf("a.txt", std::string(100000, 'a')));
  // The inserted name plus its NUL terminator shift the deflate data later by length + 1 bytes. A
  // name of FILESIG_GZIP_INPUT_LIMIT bytes pushes the data past the input bound, so the tar header
  // is never reached.
  auto withName = [&](size_t length) {
    std::string gz = tgz;
    gz[3] = 0x08;  // FNAME: the name lies between header and data
    return gz.substr(0, 10) + std::string(length, 'n') + std::string(1, '\0') + gz.substr(10);
  };
  // The remaining refusals are: bad deflate bytes right after the 10-byte header, a stream that
  // inflates to only "ustar", too short for a tar header, and a plain tar without gzip.
  expectAll(FileSig_VerifyTarInGzip, {
                                         {"Tgz", tgz, 1},
                                         {"NameWithinTheBound", withName(FILESIG_GZIP_INPUT_LIMIT - 1000), 1},
                                         {"NamePastTheBound", withName(FILESIG_GZIP_INPUT_LIMIT), 0},
                                         {"CorruptData", patchedAt(tgz, 10, std::string(8, '\xFF')), 0},
                                         {"GzipOfShortText", gzipOf("ustar"), 0},
                                         {"NotGzip", tarOf("a.txt", "a"), 0},
                                     });
}

}  // namespace
