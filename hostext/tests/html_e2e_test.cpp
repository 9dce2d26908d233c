// The HTML road end to end: office documents stored in a record, converted
// by htmlrunner through the real LibreOffice adapters, the archive handed
// back in the record with the query's hit words highlighted. The record's
// text field is filled first by the scripted worker playing textrunner.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "baselib/base64.h"
#include "baselib/memory.h"
#include "baselib/process.h"
#include "host_tree.h"

namespace {

namespace fs = std::filesystem;
using hosttest::CallResult;
using hosttest::HostRun;
using hosttest::HostTree;

// The opening tag the tests expect around each highlighted hit word; counting it counts the
// highlights.
constexpr char kMark[] = "<span style=\"background-color: #ffff00; font-weight: bold;\">";
// BODY's text holds the terms "quarter" and "figures" as whole words, and also "reader", which is
// not a term.
constexpr char kText[] = "Quarterly letter\nDear reader, the figures for this quarter are in the attached sheet.\n";

// The first part of the archive, decoded.
std::string HtmlPart(const std::string& archive) {
  // The header of the archive's HTML part; decoding starts right after its blank line.
  const std::string head =
      "Content-Type: text/html\r\nContent-Transfer-Encoding: base64\r\nContent-Location: converted.html\r\n\r\n";
  // Without that header the result is empty, and the searches the tests run on it then fail.
  size_t begin = archive.find(head);
  if (begin == std::string::npos) return {};
  begin += head.size();
  // The part ends at the next line opening with "--", the MIME boundary; when there is none, the
  // rest of the archive is taken.
  size_t end = archive.find("\r\n--", begin);
  std::string lines = archive.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  unsigned char* bytes = nullptr;
  // The decoder allocates the output bytes; a count of 0 or less yields an empty string, and the
  // buffer is freed either way.
  int n = KvoBase64Decode(lines.c_str(), static_cast<int>(lines.size()), &bytes);
  std::string html(reinterpret_cast<char*>(bytes), n > 0 ? static_cast<size_t>(n) : 0);
  KvoMemFree(bytes);
  return html;
}

class HtmlRoadTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The documents are made once for the whole suite and kept until TearDownTestSuite deletes
    // their directory.
    documents_ = new testsupport::TempDir();
    // One LibreOffice run per format, one after the other.
    for (const char* format : {"docx", "odt", "rtf"}) {
      // Each soffice run gets its own new user profile, removed at the end of its loop pass, so
      // the three runs share no profile state.
      testsupport::TempDir profile;
      const std::string installation = "-env:UserInstallation=file://" + profile.path() + "/p";
      std::vector<const char*> argv = {"soffice",
                                       installation.c_str(),
                                       "--headless",
                                       "--nologo",
                                       "--nolockcheck",
                                       "--convert-to",
                                       format,
                                       "--outdir",
                                       documents_->path().c_str(),
                                       SAMPLES_DIR "/letter.fodt",
                                       nullptr};
      // Output goes to /dev/null, and each run is waited for up to 120000 ms. A failed start or
      // conversion is not reported here; the test's check that each file exists catches it.
      uint32_t pid = 0;
      int null = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (KvoExecArgv(argv.data(), 0, null, null, null, &pid) == 0) KvoWaitProcess(pid, 120000, nullptr);
      close(null);
    }
  }
  static void TearDownTestSuite() {
    delete documents_;
    documents_ = nullptr;
  }

  void SetUp() override {
    tree_ = std::make_unique<HostTree>(FAKE_WORKER);
    // Here textrunner is the scripted worker and htmlrunner is the real program.
    tree_->install(HTMLRUNNER, "htmlrunner");
    // The LibreOffice and RTF settings are copied from the host's conf directory into the tree's
    // conf/nopa.d, and scripts links to the host's scripts, so htmlrunner finds both inside the
    // private installation.
    for (const char* conf : {"libreoffice.conf", "rtf.conf"}) {
      tree_->write(std::string("conf/nopa.d/") + conf,
                   hosttest::ReadFile(std::string(HOST_CONF_DIR) + "/nopa.d/" + conf));
    }
    fs::create_directory_symlink(HOST_SCRIPTS_DIR, tree_->path("scripts"));
    tree_->createStore("DOCS");
  }

  // The environment for the scripted textrunner, which replays kText as one text packet; text.bin
  // is written again on each call.
  std::map<std::string, std::string> textWorker() {
    return {{"FAKE_WORKER_MODE", "packets"},
            {"FAKE_WORKER_PACKETS", tree_->write("text.bin", hosttest::TextPacket(kText))},
            {"FAKE_WORKER_DIR", tree_->root()}};
  }

  static testsupport::TempDir* documents_;
  std::unique_ptr<HostTree> tree_;
};

testsupport::TempDir* HtmlRoadTest::documents_ = nullptr;

TEST_F(HtmlRoadTest, StoredDocumentsComeBackAsArchivesWithTheirHitsHighlighted) {
  // One record per format. Each is filled with kText in BODY and then converted with the terms
  // quarter and figures.
  for (const std::string format : {"docx", "odt", "rtf"}) {
    SCOPED_TRACE(format);
    const std::string document = documents_->file("letter." + format);
    ASSERT_TRUE(fs::exists(document)) << "LibreOffice did not make " << document;
    const std::string record = "letter_" + format;
    ASSERT_EQ(tree_->run({"-create", document, "-call", "none", "DOCS", record}).exitCode, 0);
    HostRun text = tree_->run({"-blob", "-noblob", "-arg", "TEXTFIELD=BODY", "DOCS", record}, textWorker());
    ASSERT_EQ(text.first().result(), 1) << text.first().message();

    HostRun run =
        tree_->run({"-call", "qel_convert_to_html", "-blob", "-terms", "quarter,figures", "-arg", "FORMAT=1", "-arg",
                    "EXPORT=1", "-arg", "TEXTFIELD=BODY", "-arg", "FILENAME=letter." + format, "DOCS", record});
    ASSERT_TRUE(run.ran()) << run.err;
    CallResult c = run.first();
    ASSERT_EQ(c.result(), 1) << c.message();
    // 0x20 is the bit the driver test names FD_ARCHIVE; here it shows the archive came back in the
    // record.
    EXPECT_EQ(c.call["vyk_options"].integer() & 0x20, 0x20);
    const std::string archive = c.call["vyk_data"].text;
    EXPECT_EQ(c.call["vyk_data_length"].integer(), static_cast<int>(archive.size()));
    // rfind starting at position 0 matches only when the archive begins with the MIME header.
    EXPECT_EQ(archive.rfind("MIME-Version: 1.0\r\n", 0), 0u);
    const std::string html = HtmlPart(archive);
    EXPECT_NE(html.find(std::string(kMark) + "quarter</span>"), std::string::npos) << html;
    EXPECT_NE(html.find(std::string(kMark) + "figures</span>"), std::string::npos) << html;
    // "reader" is in the text but not among the terms, so it must stay unmarked.
    EXPECT_EQ(html.find(std::string(kMark) + "reader</span>"), std::string::npos);
    // Nothing of the conversion stays in the temporary directory.
    EXPECT_TRUE(fs::is_empty(tree_->path("tmp")));
  }
}

TEST_F(HtmlRoadTest, ALargeTextRecordDenseWithHitsConvertsWithinTheLinkTimeout) {
  // 3 MB of text with a hit word about every 84 bytes.
  std::string text;
  // Lines numbered 10000 and up are 67 bytes long, so the loop stops after about 44,900 lines,
  // each holding "quarter" once.
  for (int line = 0; text.size() < 3000000; ++line)
    text += "Line " + std::to_string(line) + " of the quarter report lists figures and more words here\n";
  const std::string document = tree_->write("large.txt", text);
  ASSERT_EQ(tree_->run({"-create", document, "-call", "none", "DOCS", "large"}).exitCode, 0);
  std::map<std::string, std::string> worker = textWorker();
  // The packet file is replaced by one carrying the whole large text, so BODY holds that text
  // rather than kText.
  worker["FAKE_WORKER_PACKETS"] = tree_->write("large.bin", hosttest::TextPacket(text));
  HostRun filled = tree_->run({"-blob", "-noblob", "-arg", "TEXTFIELD=BODY", "DOCS", "large"}, worker);
  ASSERT_EQ(filled.first().result(), 1) << filled.first().message();

  HostRun run = tree_->run({"-call", "qel_convert_to_html", "-blob", "-terms", "quarter", "-arg", "FORMAT=1", "-arg",
                            "EXPORT=1", "-arg", "TEXTFIELD=BODY", "-arg", "FILENAME=large.txt", "DOCS", "large"},
                           {}, 240000);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  CallResult c = run.first();
  ASSERT_EQ(c.result(), 1) << c.message();
  const std::string html = HtmlPart(c.call["vyk_data"].text);
  size_t marks = 0;
  // Each search restarts one byte past the previous match, so every mark is counted once.
  for (size_t at = html.find(kMark); at != std::string::npos; at = html.find(kMark, at + 1)) ++marks;
  // Of about 44,900 hits of "quarter", the bound requires roughly two thirds to be marked.
  EXPECT_GT(marks, 30000u);
}

}  // namespace
