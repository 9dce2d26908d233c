// The extraction server through HTTP, as the adapter speaks to it (libcurl, Expect: 100-continue).
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/wait.h>

#include "http_client.h"
#include "test_server.h"
#include "zip_writer.h"

using namespace tikaserver_test;

namespace {

// Set only between ServerEnvironment::SetUp and TearDown. Tests that use port() depend on the
// shared server having started.
TestServer* g_server = nullptr;
std::string g_ppt;  // made by LibreOffice at test time, "" without it

// Without TIKASERVER_TEST_DATA the path is relative to the working directory, as "data/<name>".
std::string data_path(const std::string& name) {
  const char* d = std::getenv("TIKASERVER_TEST_DATA");
  return std::string(d ? d : "data") + "/" + name;
}

// A global gtest environment: one server shared by every test in the process, started before the
// first test and stopped after the last.
class ServerEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    try {
      server_.start();
    } catch (const std::exception& e) {
      // a fatal failure here skips every test
      FAIL() << e.what();
    }
    // Reached only when start() did not throw, because FAIL() returns from SetUp.
    g_server = &server_;
    // .ppt from LibreOffice is too large to keep in the source tree.
    const char* soffice = std::getenv("TIKASERVER_SOFFICE");
    // An absent or empty variable leaves g_ppt empty, and the .ppt test skips.
    if (soffice && *soffice) {
      // The profile directory sits in the server's temporary folder, so the converter neither uses
      // nor locks the user's own profile. run_program below is told 7 because this array holds
      // seven strings; adding one means changing that count.
      const std::string args[] = {"--headless",
                                  "--convert-to",
                                  "ppt",
                                  "--outdir",
                                  server_.dir(),
                                  "-env:UserInstallation=file://" + server_.dir() + "/profile",
                                  data_path("sample-slides.fodp")};
      // Both a zero exit within 180 s and the output file are required before g_ppt is set.
      if (run_program(soffice, args, 7, 180) == 0 && std::filesystem::exists(server_.dir() + "/sample-slides.ppt")) {
        g_ppt = server_.dir() + "/sample-slides.ppt";
      }
    }
  }

  void TearDown() override {
    // Looked up before stop(), because the work directory is expected to be gone afterwards.
    std::string work = server_.work_dir();
    int status = server_.stop();
    // The log is printed when the server neither exited nor was ended by a signal.
    EXPECT_TRUE(WIFEXITED(status) || WIFSIGNALED(status)) << server_.log();
    // The shutdown hook removes the work directory with everything in it.
    if (!work.empty()) {
      EXPECT_FALSE(std::filesystem::exists(work)) << work;
    }
    // Printed once for the whole run when any test failed.
    if (::testing::UnitTest::GetInstance()->failed_test_count() > 0) std::cerr << server_.log();
    // Also removes the .ppt and the converter profile, since both live in the server directory.
    remove_tree(server_.dir());
    g_server = nullptr;
  }

private:
  TestServer server_;
};

// Valid only while the environment is up; g_server is null before SetUp and after TearDown.
int port() {
  return g_server->port();
}

// Reads the whole file into memory; a missing file gives an empty body.
Upload file_upload(const std::string& path, const std::string& name, const std::string& type = "") {
  return Upload{read_file(path), name, type, false};
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

void expect_contains(const std::string& text, const std::string& part) {
  EXPECT_NE(text.find(part), std::string::npos) << "missing \"" << part << "\" in:\n" << text;
}

// A DOCX whose one text run inflates to `chars` characters.
std::string docx_with_text_run(uint64_t chars) {
  const std::string w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  // The third entry is given as a prefix, a count, a fill character and a suffix rather than as
  // one text. The bomb test checks that the package stays under 1 MiB while its content inflates
  // to 300 MiB.
  return testsupport::ZipArchive({
      {"[Content_Types].xml",
       "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
       "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
       "officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
      {"word/document.xml", "<?xml version=\"1.0\"?><w:document xmlns:w=\"" + w + "\"><w:body><w:p><w:r><w:t>", chars,
       'a', "</w:t></w:r></w:p></w:body></w:document>"},
  });
}

// An XLSX whose shared string table holds one string of `chars` characters.
std::string xlsx_with_shared_string(uint64_t chars) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  const std::string rels =
      "<?xml version=\"1.0\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  // The workbook lists no sheets, so the shared string table holds the only text.
  return testsupport::ZipArchive({
      {"[Content_Types].xml",
       "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
       "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/></Types>"},
      {"_rels/.rels", rels + "<Relationship Id=\"rId1\" Type=\"" + rel +
                          "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/_rels/workbook.xml.rels", rels + "<Relationship Id=\"rId1\" Type=\"" + rel +
                                         "sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
      {"xl/workbook.xml",
       "<?xml version=\"1.0\"?><workbook "
       "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheets/></workbook>"},
      {"xl/sharedStrings.xml",
       "<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>", chars,
       'b', "</t></si></sst>"},
  });
}

// An ODT whose content part inflates past `blanks` bytes of white space between elements: no text.
std::string odt_with_blank_content(uint64_t blanks) {
  // The fill is white space between elements, so the only text extracted is "Last line". The bomb
  // test expects this package to be refused by the limit on expanded bytes, not by the limit on
  // characters.
  return testsupport::ZipArchive({
      {"mimetype", "application/vnd.oasis.opendocument.text"},
      {"content.xml",
       "<?xml version=\"1.0\"?><office:document-content "
       "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
       "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:text>",
       blanks, ' ', "<text:p>Last line</text:p></office:text></office:body></office:document-content>"},
  });
}

// A PDF of `pages` pages that all show one content stream of 60 lines: small, slow to read.
std::string pdf_with_pages(int pages) {
  // A single text object: font F1 at 9 points, starting at (40, 760) with 11-point leading. Each '
  // operator moves to the next line and shows its string.
  std::string content = "BT /F1 9 Tf 40 760 Td 11 TL\n";
  for (int i = 0; i < 60; ++i) {
    content += "(Line " + std::to_string(i) + " of the ledger: harbour dues, pier fees and lantern oil.) '\n";
  }
  content += "ET";
  // Object numbers are the index plus 1: 1 is the catalog, 2 the page tree, 3 the font, 4 the
  // content stream, and pages follow from 5. The references in these objects depend on that order.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "",  // the page tree, below
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  };
  std::string kids;
  for (int i = 0; i < pages; ++i) {
    // Page i is object 5+i; for example, pages=2 gives kids "5 0 R 6 0 R ".
    kids += std::to_string(5 + i) + " 0 R ";
    // Every page shares content stream 4. Each extra page adds one short object to the file, but
    // the reader still has to process each page's 60 lines.
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 3 0 R >> >> >>");
  }
  // Filled in after the loop, once the page count and the kids list are known.
  objects[1] = "<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>";
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // The byte offset where each object starts, as the cross-reference table needs it.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  // Entry 0 is the head of the free list, so the table and Size count objects.size()+1 entries.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    std::string n = std::to_string(off);
    // Each entry is exactly 20 bytes: a zero-padded 10-digit offset, a space, generation 00000, a
    // space, 'n', then a space and a line feed.
    pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// CPU time (clock ticks) used so far by the server's extraction threads.
long extraction_cpu_ticks(pid_t pid) {
  // Returns -1 when the task directory cannot be opened, for example after the server has ended.
  long ticks = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return -1;
  while (dirent* e = readdir(dir)) {
    // Skips "." and "..".
    if (e->d_name[0] == '.') continue;
    std::string stat = read_file(tasks + "/" + e->d_name + "/stat");
    // The name runs from the first '(' to the last ')', since a thread name may itself contain
    // parentheses.
    auto open = stat.find('(');
    auto close = stat.rfind(')');
    // A thread that ended between readdir and the read gives "" and is skipped.
    if (open == std::string::npos || close == std::string::npos) continue;
    // the JVM gives each thread its Java name, which the server sets to "extract-<n>"
    if (stat.compare(open + 1, 8, "extract-") != 0) continue;
    // close+2 skips ") ", so the stream begins at field 3, the state.
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // after the name: state is field 3; utime and stime are fields 14 and 15
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    // Only threads still present are summed, so the total can fall when one ends.
    ticks += utime + stime;
  }
  closedir(dir);
  return ticks;
}
}  // namespace

// Only the exact paths /status, /text and /text+meta exist. A prefix, a suffix or an extra segment
// gives 404; a known path with the wrong method gives 405.
TEST(TikaServer, RoutesOnExactPathAndMethod) {
  struct Case {
    const char* method;
    const char* path;
    long status;
  } cases[] = {
      {"GET", "/status", 200},     {"HEAD", "/status", 200},    {"PUT", "/status", 405},
      {"GET", "/text", 405},       {"POST", "/text+meta", 405}, {"GET", "/textual", 404},
      {"PUT", "/text/extra", 404}, {"PUT", "/text+metaX", 404}, {"GET", "/", 404},
  };
  for (const auto& c : cases) {
    Answer a = request(port(), c.method, c.path);
    EXPECT_EQ(a.curl_code, CURLE_OK) << c.method << " " << c.path;
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path;
  }
  // The 405 reply for /status lists the methods it accepts.
  EXPECT_EQ(request(port(), "PUT", "/status").header("Allow"), "GET, HEAD");
}

struct FormatCase {
  const char* file;
  const char* content_type;
  std::vector<std::string> text;
  const char* title;
  bool creator_and_created;  // PDF keeps the author but sets its own creation time
};

// Each sample is sent with its file name but no content type, so the server must tell the format
// itself.
TEST(TikaServer, ExtractsTextAndPropertiesOfEachFormat) {
  const std::vector<std::string> writer = {"Harbour survey", "The northern pier measures 412 metres.",
                                           "Grüße aus Zürich.", "Second paragraph"};
  const std::vector<std::string> sheet = {"Ledger", "Item\tAmount", "Lanterns\t42"};
  const std::vector<std::string> slides = {"Launch the lighthouse in spring", "Second slide about buoys"};
  const FormatCase cases[] = {
      {"sample-text.odt", "application/vnd.oasis.opendocument.text", writer, "Harbour Survey Grüße", true},
      {"sample-text.fodt", "application/vnd.oasis.opendocument.text", writer, "Harbour Survey Grüße", true},
      {"sample-text.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", writer,
       "Harbour Survey Grüße", true},
      {"sample-text.doc", "application/msword", writer, "Harbour Survey Grüße", true},
      {"sample-text.rtf", "application/rtf", writer, "Harbour Survey Grüße", false},
      {"sample-text.pdf", "application/pdf", writer, "Harbour Survey Grüße", false},
      {"sample-sheet.ods", "application/vnd.oasis.opendocument.spreadsheet", sheet, "Budget Grüße", true},
      {"sample-sheet.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", sheet, "Budget Grüße",
       true},
      {"sample-sheet.xls", "application/vnd.ms-excel", sheet, "Budget Grüße", true},
      {"sample-slides.odp", "application/vnd.oasis.opendocument.presentation", slides, "Roadmap Grüße", true},
      {"sample-slides.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation", slides,
       "Roadmap Grüße", true},
  };
  for (const auto& c : cases) {
    // Each failure message names the file it came from.
    SCOPED_TRACE(c.file);
    Answer a = put(port(), "/text+meta", file_upload(data_path(c.file), c.file));
    ASSERT_EQ(a.curl_code, CURLE_OK);
    ASSERT_EQ(a.status, 200);
    // The server's message is shown only when the document was not read through.
    EXPECT_EQ(a.header("X-ZODEZOD-DONE"), "1") << a.header("X-ZODEZOD-MESSAGE");
    for (const auto& t : c.text) expect_contains(a.body, t);
    EXPECT_EQ(a.property("Content-Type"), c.content_type);
    // UTF-8 bytes in the header, as in the body
    EXPECT_EQ(a.property("dc:title"), c.title);
    EXPECT_EQ(a.property("dc:creator"), "Ada Quill");
    // resourceName echoes the file name sent in Content-Disposition.
    EXPECT_EQ(a.property("resourceName"), c.file);
    if (c.creator_and_created) {
      EXPECT_EQ(a.property("dcterms:created"), "2024-03-01T10:20:30Z");
    }
  }
}

TEST(TikaServer, ExtractsPowerPoint97FromLibreOffice) {
  if (g_ppt.empty()) GTEST_SKIP() << "LibreOffice (soffice) is not available to make the .ppt";
  // Larger than the size threshold: read from a temporary file.
  Answer a = put(port(), "/text+meta", file_upload(g_ppt, "sample-slides.ppt", "application/vnd.ms-powerpoint"));
  // The converted file is sent with an explicit content type, unlike the samples above.
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.header("X-ZODEZOD-DONE"), "1") << a.header("X-ZODEZOD-MESSAGE");
  expect_contains(a.body, "Launch the lighthouse in spring");
  expect_contains(a.body, "Second slide about buoys");
  EXPECT_EQ(a.property("Content-Type"), "application/vnd.ms-powerpoint");
  EXPECT_EQ(a.property("dc:title"), "Roadmap Grüße");
  EXPECT_EQ(a.property("meta:slide-count"), "2");
}

// The same kind of upload as /text+meta, but the answer must carry no X-ZODEZOD-PROPERTY header at
// all.
TEST(TikaServer, TextPathSendsTextWithoutProperties) {
  Answer a = put(port(), "/text", file_upload(data_path("sample-text.docx"), "sample-text.docx"));
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.header("X-ZODEZOD-DONE"), "1");
  EXPECT_TRUE(a.headers("X-ZODEZOD-PROPERTY").empty());
  expect_contains(a.body, "The northern pier measures 412 metres.");
}

// Each case sends raw bytes with or without a declared type. The reported Content-Type shows which
// charset the server settled on, and the expected text shows it decoded correctly.
TEST(TikaServer, DecodesTextAndHtmlInTheirEncodings) {
  struct Case {
    const char* name;
    std::string body;
    const char* content_type;  // sent by the client
    const char* reported_type;
    const char* text;
  } cases[] = {
      {"latin.txt",
       "Gr\xfc\xdf"
       "e aus Z\xfcrich",
       "text/plain", "text/plain; charset=windows-1252", "Grüße aus Zürich"},
      {"utf8.txt", "Grüße aus Zürich", "", "text/plain; charset=UTF-8", "Grüße aus Zürich"},
      {"notes.txt", "Header bytes: %PDF-1.4 in a note", "", "text/plain; charset=UTF-8", "%PDF-1.4 in a note"},
      {"utf16.txt", std::string("\xff\xfeG\0r\0\xfc\0\xdf\0e\0", 12), "", "text/plain; charset=UTF-16LE", "Grüße"},
      {"page.html",
       "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\">"
       "<title>Caf\xe9 menu</title><meta name=\"author\" content=\"Ada Quill\"><style>p{}</style>"
       "<script>var hidden=1;</script></head><body><h1>Daily</h1><p>Cr\xe8me br\xfbl\xe9"
       "e</p></body></html>",
       "text/html", "text/html; charset=ISO-8859-1", "Crème brûlée"},
      {"utf16be.txt", std::string("\xfe\xff\0G\0r\0\xfc\0\xdf\0e\0\n", 14), "", "text/plain; charset=UTF-16BE",
       "Grüße"},
      {"bom.txt", "\xef\xbb\xbfZ\xc3\xbcrich\tQuai\r\n\fPage two", "", "text/plain; charset=UTF-8",
       "Zürich\tQuai\r\n\fPage two"},
      // control characters are part of a UTF-8 text
      {"colours.log",
       "\x1b[1mGr\xc3\xbc\xc3\x9f"
       "e\x1b[0m aus Z\xc3\xbcrich",
       "", "text/plain; charset=UTF-8", "Grüße\x1b[0m aus Zürich"},
      // the sample looked at ends inside a character
      {"long-colours.log", "\x1b[0mx" + repeat("\xc3\xbc", 5000), "", "text/plain; charset=UTF-8", "x\xc3\xbc\xc3\xbc"},
      // no name and no type: the content alone makes it text
      {"",
       "Gr\xfc\xdf"
       "e\r\nline two",
       "", "text/plain; charset=windows-1252", "Grüße\r\nline two"},
      // the client names a flat document's type as that of the package
      {"sample-text.fodt", read_file(data_path("sample-text.fodt")), "application/vnd.oasis.opendocument.text",
       "application/vnd.oasis.opendocument.text", "The northern pier measures 412 metres."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = put(port(), "/text+meta", Upload{c.body, c.name, c.content_type, false});
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.header("X-ZODEZOD-DONE"), "1") << a.header("X-ZODEZOD-MESSAGE");
    // The text is checked as a substring, so surrounding text and trailing line ends do not
    // matter.
    expect_contains(a.body, c.text);
    EXPECT_EQ(a.property("Content-Type"), c.reported_type);
  }
  // Reuses cases[4], the HTML page, to check its properties and that script and style contents
  // stay out of the body; reordering the cases changes what this checks.
  Answer html = put(port(), "/text+meta", Upload{cases[4].body, "page.html", "text/html", false});
  EXPECT_EQ(html.property("dc:title"), "Café menu");
  EXPECT_EQ(html.property("dc:creator"), "Ada Quill");
  EXPECT_EQ(html.body.find("hidden"), std::string::npos) << html.body;
  EXPECT_EQ(html.body.find("p{}"), std::string::npos) << html.body;
}

// Encoded CR and LF in the title must not end the header line. Each run of line breaks becomes one
// blank, so no injected header and no second DONE value appears.
TEST(TikaServer, PropertyWithLineBreaksCannotForgeHeaders) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
      " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
      " office:mimetype=\"application/vnd.oasis.opendocument.text\">"
      "<office:meta><dc:title>Minutes&#13;&#10;X-ZODEZOD-DONE: 0&#13;&#10;X-Injected: yes&#10;&#10;body</dc:title>"
      "</office:meta><office:body><office:text><text:p>Agreed.</text:p></office:text></office:body>"
      "</office:document>";
  Answer a = put(port(), "/text+meta", Upload{doc, "minutes.fodt", "", false});
  ASSERT_EQ(a.status, 200);
  // Exactly one DONE value, "1": the injected "0" must not show up as a header.
  EXPECT_EQ(a.headers("X-ZODEZOD-DONE"), std::vector<std::string>{"1"});
  EXPECT_TRUE(a.headers("X-Injected").empty());
  EXPECT_EQ(a.property("dc:title"), "Minutes X-ZODEZOD-DONE: 0 X-Injected: yes body");
  // The body must be exactly the paragraph and one line feed, with nothing from the forged "body"
  // part.
  EXPECT_EQ(a.body, "Agreed.\n");
}

TEST(TikaServer, UnreadableDocumentsFailWithMessageAndServerKeepsServing) {
  const std::string docx = read_file(data_path("sample-text.docx"));
  const std::string pdf = read_file(data_path("sample-text.pdf"));
  // A fixed seed gives the same noise bytes on every run.
  std::mt19937 random(7);
  std::string noise(4096, '\0');
  for (auto& b : noise) b = static_cast<char>(random() & 0xFF);
  const std::string damaged = "Unsupported or damaged document";
  struct Case {
    const char* name;
    const char* content_type;
    std::string body;
    std::string message;  // the start of X-ZODEZOD-MESSAGE, when it matters
  } cases[] = {
      {"cut.docx", "", docx.substr(0, docx.size() / 2), damaged},
      // cut so short that no reader knows it: its bytes are no text either
      {"cut.docx", "", docx.substr(0, 1), damaged},
      {"cut.pdf", "", pdf.substr(0, 1), damaged},
      {"cut.pdf", "", pdf.substr(0, 3), damaged},
      {"upload", "application/pdf", pdf.substr(0, 2), damaged},
      {"cut.pdf", "", pdf.substr(0, pdf.size() / 3), ""},
      {"junk.pdf", "", "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 9 0 R >>\nnot a pdf at all", ""},
      {"junk.doc", "", std::string("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8) + std::string(600, '\x07'), ""},
      {"junk.odt", "", std::string("PK\x03\x04", 4) + std::string(100, 'z'), damaged},
      {"picture.png", "", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), damaged},
      {"noise.bin", "", noise, damaged},
      {"", "", noise, damaged},
      // control bytes in what is not UTF-8
      {"controls.txt", "",
       "Gr\xfc\xdf"
       "e\x01\x02\x1b words",
       damaged},
      {"utf16-no-mark.txt", "", std::string("G\0r\0\xfc\0\xdf\0e\0", 10), damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.body.size()) + " bytes");
    Answer a = put(port(), "/text+meta", Upload{c.body, c.name, c.content_type, false});
    ASSERT_EQ(a.curl_code, CURLE_OK);
    ASSERT_EQ(a.status, 200);
    // Failures still answer 200; success or failure is carried in X-ZODEZOD-DONE.
    EXPECT_EQ(a.header("X-ZODEZOD-DONE"), "0");
    EXPECT_FALSE(a.header("X-ZODEZOD-MESSAGE").empty());
    // With an empty expected message, rfind("", 0) is 0, so only the non-empty check above
    // applies.
    EXPECT_EQ(a.header("X-ZODEZOD-MESSAGE").rfind(c.message, 0), 0u) << a.header("X-ZODEZOD-MESSAGE");
    EXPECT_TRUE(a.body.empty()) << a.body;
  }
  // After all these failures the server must still answer /status and read a good document.
  EXPECT_EQ(request(port(), "GET", "/status").status, 200);
  Answer good = put(port(), "/text", file_upload(data_path("sample-text.odt"), "sample-text.odt"));
  EXPECT_EQ(good.header("X-ZODEZOD-DONE"), "1");
  expect_contains(good.body, "Harbour survey");
}

TEST(TikaServer, DecompressionBombsAreRefusedWithAClearError) {
  // Small packages that inflate to 300 MB: past the default limits, and past the heap that
  // the test server has. The client's time-out of 120 s only guards against a hang.
  struct Case {
    const char* name;
    std::string body;
    const char* limit;  // named in the message
  } cases[] = {
      {"bomb.docx", docx_with_text_run(300ull << 20), "zodezod.maxTextChars"},
      {"bomb.odt", odt_with_blank_content(300ull << 20), "zodezod.maxExpandedBytes"},
      {"bomb.xlsx", xlsx_with_shared_string(300ull << 20), "zodezod.maxTextChars"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 300ull << 20 is 300 MiB of content in a package under 1 MiB.
    EXPECT_LT(c.body.size(), 1u << 20);
    Answer a = put(port(), "/text+meta", Upload{c.body, c.name, "", false});
    ASSERT_EQ(a.curl_code, CURLE_OK);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.header("X-ZODEZOD-DONE"), "0");
    // The message must name the limit that stopped the read.
    expect_contains(a.header("X-ZODEZOD-MESSAGE"), c.limit);
    EXPECT_TRUE(a.body.empty());
  }
  // the same packages at a sane size are read whole
  Answer small = put(port(), "/text", Upload{docx_with_text_run(1000), "small.docx", "", false});
  // Far below the limits, the same packages must be read through.
  EXPECT_EQ(small.header("X-ZODEZOD-DONE"), "1") << small.header("X-ZODEZOD-MESSAGE");
  // The run comes back whole, followed by one line feed.
  EXPECT_EQ(small.body, std::string(1000, 'a') + "\n");
  // 1 << 20 blanks, 1 MiB, are read and give only the last line's text.
  Answer blank = put(port(), "/text", Upload{odt_with_blank_content(1 << 20), "blank.odt", "", false});
  EXPECT_EQ(blank.header("X-ZODEZOD-DONE"), "1") << blank.header("X-ZODEZOD-MESSAGE");
  EXPECT_EQ(blank.body, "Last line\n");
}

TEST(TikaServer, DocumentPastTheTimeLimitStopsUsingTheProcessor) {
  // A server of its own, so the one-second limit does not affect the shared server used by the
  // other tests.
  TestServer server;
  ASSERT_NO_THROW(server.start({"-Dzodezod.timeLimitSeconds=1"}));
  // The HTML parser's cost grows with the square of a text run's length; the PDF has
  // thousands of pages of text. Each takes far longer than the limit.
  std::string html = "<html><body><pre>";
  // 600000 lines of 14 bytes, about 8.4 MB, inside one pre element.
  for (int i = 0; i < 600000; ++i) html += "word and more\n";
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {{"long-run.html", html}, {"ledger.pdf", pdf_with_pages(20000)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reading taken before the upload lets the check after the loop confirm that the
    // extraction threads really did work.
    const long before = extraction_cpu_ticks(server.pid());
    Answer a = put(server.port(), "/text", Upload{c.body, c.name, "", false});
    ASSERT_EQ(a.curl_code, CURLE_OK);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.header("X-ZODEZOD-DONE"), "0");
    // The whole message must match, including the limit of 1.
    EXPECT_EQ(a.header("X-ZODEZOD-MESSAGE"), "Text extraction took longer than 1 seconds");
    // Stopped means no more processor time: two readings 300 ms apart that agree, soon.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    long last = extraction_cpu_ticks(server.pid());
    bool stopped = false;
    while (!stopped && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      long now = extraction_cpu_ticks(server.pid());
      // A rise of at most one tick between two readings counts as idle. A thread that ended lowers
      // the sum, which also counts as idle.
      stopped = now - last <= 1;
      last = now;
    }
    EXPECT_TRUE(stopped) << "extraction threads still busy";
    // the reading is of the threads that did the work (a busy machine may give them little)
    EXPECT_GT(last - before, 5);
  }
  // After both time-outs the server must still extract an ordinary document.
  Answer good = put(server.port(), "/text", file_upload(data_path("sample-text.docx"), "sample-text.docx"));
  EXPECT_EQ(good.header("X-ZODEZOD-DONE"), "1");
  if (::testing::Test::HasFailure()) std::cerr << server.log();
  // This server is stopped and its directory removed here; the environment's TearDown handles only
  // the shared server.
  server.stop();
  remove_tree(server.dir());
}

TEST(TikaServer, ChunkedUploadAboveThresholdArrivesWholeAndLeavesNoFile) {
  std::string text;
  // Lines are added until the text passes 300000 bytes, above the server's 65536-byte threshold,
  // so the upload goes through a temporary file.
  for (int i = 0; text.size() < 300000; ++i) text += "line " + std::to_string(i) + " of the long log\n";
  // chunked is true, so no size is sent and the server cannot know the length in advance.
  Answer a = put(port(), "/text", Upload{text, "", "", true});
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.header("X-ZODEZOD-DONE"), "1");
  // The body must equal the upload byte for byte, so a lost or repeated chunk shows here.
  EXPECT_EQ(a.body, text);
  std::string work = g_server->work_dir();
  // The work directory must exist once a document has gone through a temporary file.
  ASSERT_FALSE(work.empty());
  // The temporary file must be gone once the answer is sent.
  EXPECT_TRUE(std::filesystem::is_empty(work));
}

TEST(TikaServer, FileNameIsUnescapedAndStripsTheSendersFolders) {
  // Both '\\' and '/' count as folder separators. The blank, the '+' and the non-ASCII letter must
  // come back intact through escaping and unescaping.
  Answer a = put(port(), "/text+meta", Upload{"plain words", "C:\\Reports/my report+1 ü.txt", "", false});
  EXPECT_EQ(a.property("resourceName"), "my report+1 ü.txt");
  expect_contains(a.body, "plain words");
}

TEST(TikaServer, ServesParallelRequests) {
  const char* files[] = {"sample-text.docx", "sample-sheet.xlsx", "sample-text.pdf", "sample-slides.odp"};
  const char* expected[] = {"northern pier", "Lanterns", "northern pier", "lighthouse"};
  // Each thread writes only its own slot, and the vector is sized before any thread starts, so the
  // slots never move.
  std::vector<Answer> answers(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < answers.size(); ++i) {
    // Eight uploads at once over four files, each file sent twice; i is captured by value so every
    // thread keeps its own index.
    threads.emplace_back(
        [&, i] { answers[i] = put(port(), "/text", file_upload(data_path(files[i % 4]), files[i % 4])); });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].header("X-ZODEZOD-DONE"), "1") << files[i % 4];
    expect_contains(answers[i].body, expected[i % 4]);
  }
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Must run before any thread uses libcurl, including the parallel test. Environments are set up
  // later, inside RUN_ALL_TESTS.
  curl_global_init(CURL_GLOBAL_ALL);
  ::testing::AddGlobalTestEnvironment(new ServerEnvironment);
  // The shared server starts and stops inside this call, before curl_global_cleanup runs.
  int rc = RUN_ALL_TESTS();
  curl_global_cleanup();
  return rc;
}
