// Documents through the file filter API, restfilter, watchsvc and the real
// Tika-protocol server, all started the way an installation starts them.
// One JVM for the whole program: the first conversion starts the monitor,
// later ones reuse it, and the environment's end stops it with "-kill".
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "install_tree.h"

namespace {

namespace fs = std::filesystem;
using e2e::Conversion;
using e2e::InstallTree;

InstallTree* g_tree = nullptr;

std::string sample(const std::string& name) {
  return std::string(E2E_SAMPLES) + "/" + name;
}

void expectContains(const std::string& text, const std::string& part) {
  EXPECT_NE(text.find(part), std::string::npos) << "missing \"" << part << "\" in:\n" << text;
}

class TreeEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(std::string(E2E_JAVA_DIR) + "/orvoqel_zodezod.jar"))
        << "the Tika server jars were not built (no Java 17 JDK, PDFBox or POI)";
    // The tree's monitor takes only the tree's own server, so servers of
    // other installations or test runs on this machine do not matter.
    tree_ = std::make_unique<InstallTree>();
    g_tree = tree_.get();
  }

  void TearDown() override {
    if (!tree_) return;
    const bool started = !tree_->servers().empty();
    if (started) {
      std::string output;
      EXPECT_EQ(tree_->killServer(&output), 0) << output;
      EXPECT_NE(output.find("Terminated."), std::string::npos) << output;
    }
    // The monitor sees its server end and exits, letting go of its lock.
    EXPECT_TRUE(tree_->waitUntilStopped(120000)) << tree_->monitorLog();
    std::string log = tree_->monitorLog();
    if (started) {
      expectContains(log, "Started tikaserver worker process");
      expectContains(log, "Exiting");
    }
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
    if (::testing::UnitTest::GetInstance()->failed_test_count() > 0) std::cerr << log;
    g_tree = nullptr;
    tree_.reset();
  }

private:
  std::unique_ptr<InstallTree> tree_;
};

[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new TreeEnvironment);

// A started program's stream: /dev/null or a file of the tree's tmp/ (the
// monitor's log), never the driver's output nor anything else it had.
void expectOwnStream(uint32_t pid, int fd) {
  std::error_code ec;
  std::string target = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec).string();
  bool own = target == "/dev/null" || (fd > 0 && target.starts_with(g_tree->root() + "/tmp/watchsvc"));
  EXPECT_TRUE(own) << "pid " << pid << " fd " << fd << ": " << target;
}

// Exactly one server, from this tree, on the configured port, with its
// monitor; neither kept the streams of the driver that started them.
void expectOneServer() {
  auto servers = g_tree->servers();
  ASSERT_EQ(servers.size(), 1u);
  expectContains(servers[0].commandLine, " -p " + std::to_string(g_tree->port()));
  EXPECT_EQ(g_tree->monitorLockHeld(), 1);
  std::vector<uint32_t> started = g_tree->treePrograms();
  ASSERT_EQ(started.size(), 1u);  // the monitor: the driver has ended
  started.push_back(servers[0].pid);
  for (uint32_t pid : started)
    for (int fd = 0; fd <= 2; ++fd) expectOwnStream(pid, fd);
}

struct FormatCase {
  std::string path;
  std::string contentType;
  std::vector<std::string> text;
  std::string title;
  bool creator;  // the sample carries an author
};

void expectFormat(const FormatCase& c, const Conversion& r) {
  SCOPED_TRACE(c.path);
  ASSERT_EQ(r.rc, 0) << r.error;
  EXPECT_EQ(r.mimeTypes, std::vector<std::string>{"text/plain"});
  for (const std::string& part : c.text) expectContains(r.text, part);
  EXPECT_EQ(r.property("Content-Type"), c.contentType);
  EXPECT_EQ(r.property("dc:title"), c.title);
  if (c.creator) {
    EXPECT_EQ(r.property("dc:creator"), "Ada Quill");
  }
  // The path went out escaped; the server keeps the file name alone.
  EXPECT_EQ(r.property("resourceName"), fs::path(c.path).filename().string());
}

const std::vector<std::string> kSlides = {"Launch the lighthouse in spring", "Second slide about buoys"};

TEST(RestfilterEndToEnd, EveryFormatGivesItsTextAndProperties) {
  const std::vector<std::string> writer = {"Harbour survey", "The northern pier measures 412 metres.",
                                           "Grüße aus Zürich.", "Second paragraph"};
  const std::vector<std::string> sheet = {"Ledger", "Lanterns", "42"};
  const std::string html = g_tree->write("docs/menu.html",
                                         "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                                         "charset=ISO-8859-1\"><title>Caf\xe9 menu</title>"
                                         "<meta name=\"author\" content=\"Ada Quill\"></head>"
                                         "<body><h1>Daily</h1><p>Cr\xe8me br\xfbl\xe9"
                                         "e</p></body></html>");
  const std::string text = g_tree->write("docs/notes.txt", "Grüße aus Zürich\nThe pier is 412 metres long.\n");

  const std::vector<FormatCase> cases = {
      {sample("sample-text.pdf"), "application/pdf", writer, "Harbour Survey Grüße", true},
      {sample("sample-text.doc"), "application/msword", writer, "Harbour Survey Grüße", true},
      {sample("sample-sheet.xls"), "application/vnd.ms-excel", sheet, "Budget Grüße", true},
      {sample("sample-text.docx"), "application/vnd.openxmlformats-officedocument.wordprocessingml.document", writer,
       "Harbour Survey Grüße", true},
      {sample("sample-sheet.xlsx"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", sheet,
       "Budget Grüße", true},
      {sample("sample-slides.pptx"), "application/vnd.openxmlformats-officedocument.presentationml.presentation",
       kSlides, "Roadmap Grüße", true},
      {sample("sample-text.odt"), "application/vnd.oasis.opendocument.text", writer, "Harbour Survey Grüße", true},
      {sample("sample-sheet.ods"), "application/vnd.oasis.opendocument.spreadsheet", sheet, "Budget Grüße", true},
      {sample("sample-slides.odp"), "application/vnd.oasis.opendocument.presentation", kSlides, "Roadmap Grüße", true},
      {sample("sample-text.rtf"), "application/rtf", writer, "Harbour Survey Grüße", true},
      {html, "text/html; charset=ISO-8859-1", {"Daily", "Crème brûlée"}, "Café menu", true},
      {text, "text/plain; charset=UTF-8", {"Grüße aus Zürich", "The pier is 412 metres long."}, "(absent)", false},
  };
  std::vector<std::pair<std::string, std::string>> documents;
  for (const FormatCase& c : cases) documents.emplace_back("meta", c.path);
  std::vector<Conversion> results = g_tree->convert(documents);
  ASSERT_EQ(results.size(), cases.size());

  for (size_t i = 0; i < cases.size(); ++i) expectFormat(cases[i], results[i]);
  expectOneServer();
}

// A PDF with a font it does not embed makes the PDF reader look for the
// machine's fonts, which it keeps in a cache file: in the installation's
// temporary directory, not in the home directory or /tmp.
TEST(RestfilterEndToEnd, PdfFontCacheStaysInTheInstallationsTemporaryDirectory) {
  const std::string content = "BT /F1 12 Tf 72 720 Td (Lighthouse keeper) Tj ET";
  const std::string pdf = g_tree->write("docs/plain-font.pdf",
                                        "%PDF-1.4\n"
                                        "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                                        "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
                                        "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                                        "/Resources << /Font << /F1 5 0 R >> >> >> endobj\n"
                                        "4 0 obj << /Length " +
                                            std::to_string(content.size()) + " >>\nstream\n" + content +
                                            "\nendstream\nendobj\n"
                                            "5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n"
                                            "trailer << /Root 1 0 R >>\n%%EOF\n");
  std::vector<Conversion> r = g_tree->convert({{"text", pdf}});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].rc, 0) << r[0].error;
  expectContains(r[0].text, "Lighthouse keeper");
  EXPECT_TRUE(fs::exists(g_tree->root() + "/tmp/.pdfbox.cache"));
}

// The .ppt is too large to keep with the other samples: LibreOffice makes it.
TEST(RestfilterEndToEnd, PowerPoint97GivesItsTextAndProperties) {
  const char* soffice = std::getenv("E2E_SOFFICE");
  if (soffice == nullptr || soffice[0] == '\0') GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  std::string dir = g_tree->root() + "/ppt";
  fs::create_directories(dir);
  int code = e2e::RunProgram({soffice, "--headless", "--convert-to", "ppt", "--outdir", dir,
                              "-env:UserInstallation=file://" + dir + "/profile", sample("sample-slides.fodp")},
                             dir + "/soffice.out", 180000);
  std::string ppt = dir + "/sample-slides.ppt";
  if (code != 0 || !fs::exists(ppt)) GTEST_SKIP() << "LibreOffice could not make the .ppt (exit " << code << ")";

  std::vector<Conversion> r = g_tree->convert({{"meta", ppt}});
  ASSERT_EQ(r.size(), 1u);
  expectFormat({ppt, "application/vnd.ms-powerpoint", kSlides, "Roadmap Grüße", true}, r[0]);
  expectOneServer();
}

TEST(RestfilterEndToEnd, TextOnlyStreamedAndUnreadableDocuments) {
  const auto before = g_tree->servers();
  const std::string broken = g_tree->write("docs/broken.pdf", "%PDF-1.4\nnot a PDF body at all\n");
  std::vector<Conversion> r = g_tree->convert({
      {"text", sample("sample-text.docx")},  // no property callback: the text path
      {"data", sample("sample-text.odt")},   // length unknown: sent chunked
      {"meta", broken},
      {"meta", sample("sample-sheet.xlsx")},          // the server serves on after a failure
      {"data", g_tree->write("docs/empty.txt", "")},  // an empty chunked upload
  });
  ASSERT_EQ(r.size(), 5u);

  EXPECT_EQ(r[0].rc, 0) << r[0].error;
  expectContains(r[0].text, "The northern pier measures 412 metres.");
  EXPECT_TRUE(r[0].properties.empty());

  EXPECT_EQ(r[1].rc, 0) << r[1].error;
  expectContains(r[1].text, "Grüße aus Zürich.");
  EXPECT_EQ(r[1].property("dc:title"), "Harbour Survey Grüße");
  EXPECT_EQ(r[1].property("resourceName"), "sample-text.odt");

  EXPECT_NE(r[2].rc, 0);
  expectContains(r[2].error, "Text extraction failed");
  EXPECT_EQ(r[2].text, "");

  EXPECT_EQ(r[3].rc, 0) << r[3].error;
  expectContains(r[3].text, "Lanterns");

  EXPECT_EQ(r[4].rc, 0) << r[4].error;
  EXPECT_EQ(r[4].text, "");

  expectOneServer();
  // A second host reuses the running server instead of starting a JVM.
  if (!before.empty()) {
    EXPECT_EQ(g_tree->servers().at(0).pid, before[0].pid);
  }
}

// A second installation of the same user, in the same lock directory: its
// documents never go to the first installation's server. On that server's
// port nothing is sent and the error says why; on a port of its own it
// starts and uses a server of its own. The first one's server runs on.
TEST(RestfilterEndToEnd, SecondInstallationNeverUsesTheFirstsServer) {
  ASSERT_EQ(g_tree->convert({{"text", sample("sample-text.odt")}}).at(0).rc, 0);
  const auto first = g_tree->servers();
  ASSERT_EQ(first.size(), 1u);
  for (bool samePort : {true, false}) {
    SCOPED_TRACE(samePort ? "the first one's port" : "a port of its own");
    InstallTree second(samePort ? g_tree->port() : 0);
    testsupport::ScopedEnv shared("XDG_RUNTIME_DIR", g_tree->root());
    std::vector<Conversion> r = second.convert({{"meta", sample("sample-text.docx")}});
    ASSERT_EQ(r.size(), 1u);
    if (samePort) {
      EXPECT_EQ(r[0].rc, 2020);
      expectContains(r[0].error, "The document was not sent: process " + std::to_string(first[0].pid) +
                                     ", which listens on 127.0.0.1:" + std::to_string(g_tree->port()) +
                                     ", is not the Tika server of this installation");
      EXPECT_EQ(r[0].text, "");
    } else {
      EXPECT_EQ(r[0].rc, 0) << r[0].error;
      expectContains(r[0].text, "The northern pier measures 412 metres.");
      auto own = second.servers();
      ASSERT_EQ(own.size(), 1u);
      expectContains(own[0].commandLine, " -p " + std::to_string(second.port()));
      std::string output;
      EXPECT_EQ(second.killServer(&output), 0) << output;
    }
    // Its monitor ends: with its server stopped, or with a server that
    // could not listen on a port already taken.
    EXPECT_TRUE(second.waitUntilStopped(60000)) << second.monitorLog();
    ASSERT_EQ(g_tree->servers().size(), 1u);
    EXPECT_EQ(g_tree->servers()[0].pid, first[0].pid);
  }
}

}  // namespace
