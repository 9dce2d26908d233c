// The HTML conversion driver through norbhost, with the scripted worker
// installed as htmlrunner: the command line, the hit list ahead of the
// document, the archive handed back in the record, and the failures.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host_tree.h"

namespace {

namespace fs = std::filesystem;
using hosttest::CallResult;
using hosttest::ErrorPacket;
using hosttest::HostRun;
using hosttest::HostTree;
using hosttest::ReadFile;
using hosttest::TextPacket;

constexpr int kArchiveOption = 0x20;  // FD_ARCHIVE
constexpr int kNoBlobFlag = 0x10;     // FD_NO_BLOB

// Encodes value as four little-endian bytes, the form the tests expect in input.bin. For example,
// Int32(18) gives the bytes 18, 0, 0, 0 and Int32(-1) gives four bytes of 255.
std::string Int32(int32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
  return bytes;
}

// Builds the packet that names a generated archive at path, as the worker would send it; the
// driver then decides whether that file goes into the record.
std::string ArchivePacket(const std::string& path) {
  return hosttest::Packet(4, {"ARCHIVE", path});
}

// Each test gets a fresh tree whose record r1 in DOCS already holds the document as its blob and
// "Hello world, and hello again." in BODY.
class HtmlDriverTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The tree's constructor installs the scripted worker as textrunner, and the next line
    // installs the same program as htmlrunner. Both the text fill in SetUp and the HTML calls
    // therefore run it, steered by the environment that worker() builds.
    tree_ = std::make_unique<HostTree>(FAKE_WORKER);
    tree_->install(FAKE_WORKER, "htmlrunner");
    tree_->createStore("DOCS");
    // write hands back the document's full path, which the tests pass to -create and -memory and
    // later expect to find after -in.
    document_ = tree_->write("doc.txt", "The document itself.\n");
    // The record: the document in its blob, a text with two hits of one word.
    ASSERT_EQ(tree_->run({"-create", document_, "-call", "none", "DOCS", "r1"}).exitCode, 0);
    // The second run fills BODY from a single text packet; the HTML tests read their hits from
    // that text.
    HostRun r = tree_->run({"-memory", document_, "-noblob", "-arg", "TEXTFIELD=BODY", "DOCS", "r1"},
                           worker("packets", TextPacket("Hello world, and hello again.")));
    // An ASSERT in SetUp stops the test before its body when the record could not be filled.
    ASSERT_EQ(r.first().result(), 1) << r.first().message();
  }

  // Each call gets its packets in a new numbered file (packets1.bin, packets2.bin, ...), so no
  // call replays a file written for an earlier one. The returned environment gives the worker its
  // mode, its packet file and the tree root, where it leaves args.txt, input.bin, tmpdir.txt and
  // pid.txt for the tests to read.
  std::map<std::string, std::string> worker(const std::string& mode, const std::string& packets = "") {
    std::string file = tree_->write("packets" + std::to_string(++packetFiles_) + ".bin", packets);
    return {{"FAKE_WORKER_MODE", mode}, {"FAKE_WORKER_PACKETS", file}, {"FAKE_WORKER_DIR", tree_->root()}};
  }

  // Runs qel_convert_to_html on DOCS r1 with args in between and keeps the whole run in last_ for
  // checks on norbhost's raw output. EXPECT rather than ASSERT still returns an outcome when
  // norbhost did not run; first() then yields empty values and the checks that follow fail on
  // their own.
  CallResult html(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    std::vector<std::string> all = {"-call", "qel_convert_to_html"};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"DOCS", "r1"});
    last_ = tree_->run(all, env);
    EXPECT_TRUE(last_.ran()) << last_.err;
    return last_.first();
  }

  // args.txt holds the command line htmlrunner was started with, one argument per line, which is
  // why the tests search for sequences joined by "\n".
  std::string args() { return ReadFile(tree_->path("args.txt")); }

  std::unique_ptr<HostTree> tree_;
  std::string document_;
  HostRun last_;
  int packetFiles_ = 0;
};

TEST_F(HtmlDriverTest, ArchiveComesBackInTheRecordAfterTheHitListAndTheDocument) {
  // Without a directory the worker writes the archive into its temporary
  // directory, which is private to the call and gone after it.
  const std::string content = "MIME-Version: 1.0\r\n\r\nthe archive";
  // The archive's content reaches the worker through the environment; the same bytes must come
  // back as vyk_data with a matching vyk_data_length.
  auto env = worker("packets");
  env["FAKE_WORKER_ARCHIVE"] = content;
  CallResult c = html({"-blob", "-terms", "hello", "-arg", "FORMAT=1", "-arg", "EXPORT=1", "-arg", "TEXTFIELD=BODY",
                       "-arg", "FILENAME=C:\\docs/sub\\letter.docx"},
                      env);
  // tmpdir.txt records the per-call directory the worker was given. It must lie under the tree's
  // tmp with the orvoqel-call- prefix, must be gone once the call returns, and must leave tmp
  // empty.
  const std::string callDir = ReadFile(tree_->path("tmpdir.txt"));
  EXPECT_TRUE(callDir.starts_with(tree_->path("tmp/orvoqel-call-"))) << callDir;
  EXPECT_FALSE(fs::exists(callDir));
  EXPECT_TRUE(fs::is_empty(tree_->path("tmp")));
  EXPECT_EQ(c.returned(), 1) << c.message();
  EXPECT_EQ(c.call["vyk_data"].text, content);
  EXPECT_EQ(c.call["vyk_data_length"].integer(), static_cast<int>(content.size()));
  // Only the masked bit is compared, so other bits the driver sets in vyk_options or vyk_flags do
  // not affect these checks.
  EXPECT_EQ(c.call["vyk_options"].integer() & kArchiveOption, kArchiveOption);
  EXPECT_EQ(c.call["vyk_flags"].integer() & kNoBlobFlag, kNoBlobFlag);
  EXPECT_EQ(c.message(), "");
  // FILENAME mixes backslash and slash separators, yet the worker gets only the last part,
  // letter.docx, after -name.
  EXPECT_NE(args().find("-name\nletter.docx\n"), std::string::npos) << args();
  EXPECT_NE(args().find("\n-archive\n"), std::string::npos) << args();
  // Two hits of one word in different case: two hits, one word as first spelled.
  const std::string input = ReadFile(tree_->path("input.bin"));
  // 33 bytes is the least input.bin can hold ahead of the document: a 4-byte hit count, two hits
  // of 8 bytes, a 4-byte word count, a 4-byte word length and the 5 bytes of "Hello".
  ASSERT_GE(input.size(), 33u);
  // Traced against BODY "Hello world, and hello again.": "Hello" starts at character 1 and "hello"
  // at character 18, each 5 long. Each hit is therefore a 1-based start followed by a length.
  EXPECT_EQ(input.substr(0, 4), Int32(2));
  EXPECT_EQ(input.substr(4, 16), Int32(1) + Int32(5) + Int32(18) + Int32(5));
  // After the hits come the word count 1, the length 5 and the word as first spelled, then the
  // document's bytes unchanged.
  EXPECT_EQ(input.substr(20), Int32(1) + Int32(5) + "Hello" + "The document itself.\n");
  // The blob is not stored again.
  EXPECT_EQ(c.blob("DOC"), "The document itself.\n");
}

// Quiet output is the outcome alone: the archive goes to -dataout's file only.
TEST_F(HtmlDriverTest, QuietOutputLeavesTheArchiveToItsFile) {
  const std::string content = "MIME-Version: 1.0\r\n\r\nthe archive";
  auto env = worker("packets");
  env["FAKE_WORKER_ARCHIVE"] = content;
  // With -dataout the archive is written to quiet.mht. -quiet keeps both vyk_data and the field
  // dump out of the printed outcome, while vyk_data_length still reports the archive's size.
  const std::string archive = tree_->path("quiet.mht");
  CallResult c = html({"-blob", "-arg", "FORMAT=1", "-arg", "EXPORT=1", "-dataout", archive, "-quiet"}, env);
  EXPECT_EQ(c.returned(), 1) << c.message();
  EXPECT_FALSE(c.call.has("vyk_data"));
  EXPECT_FALSE(c.call.has("fields"));
  EXPECT_EQ(c.call["vyk_data_length"].integer(), static_cast<int>(content.size()));
  EXPECT_EQ(ReadFile(archive), content);
  // The archive text must not appear anywhere in norbhost's standard output either.
  EXPECT_EQ(last_.out.find("the archive"), std::string::npos) << last_.out;
}

TEST_F(HtmlDriverTest, ExportZeroAsksForAnArchiveButLeavesItWhereItIs) {
  // The archive is made inside the tree's tmp, where a worker's archive is expected. With EXPORT=0
  // it stays there untouched and nothing of it enters the record.
  const std::string archive = tree_->write("tmp/kept.mht", "archive");
  // DIRECTORY carries a leading space, a trailing slash and a trailing space. The command line
  // checked below shows all three dropped, and the directory exists after the call.
  CallResult c = html({"-memory", document_, "-arg", "EXPORT=0", "-arg", "DIRECTORY= " + tree_->path("html/") + " "},
                      worker("packets", ArchivePacket(archive)));
  EXPECT_EQ(c.returned(), 1) << c.message();
  EXPECT_FALSE(c.call.has("vyk_data"));
  EXPECT_EQ(c.call["vyk_options"].integer() & kArchiveOption, 0);
  EXPECT_TRUE(fs::exists(archive));
  EXPECT_TRUE(fs::is_directory(tree_->path("html")));
  // Even with EXPORT=0 the worker is asked for an archive: -archive follows -dir.
  EXPECT_NE(args().find("-dir\n" + tree_->path("html") + "\n-archive\n"), std::string::npos) << args();
  // Without a text field the hit list holds no hits and no words.
  EXPECT_EQ(ReadFile(tree_->path("input.bin")), Int32(0) + Int32(0) + "The document itself.\n");
}

TEST_F(HtmlDriverTest, ErrorPacketFailsTheCall) {
  CallResult c = html({"-memory", document_, "-arg", "FORMAT=1", "-arg", "EXPORT=1"},
                      worker("packets", ErrorPacket("The document is damaged")));
  // The error packet's text becomes the message behind the prefix "HTML conversion error. " with a
  // line end added, and both the return and vyk_result are 0.
  EXPECT_EQ(c.returned(), 0);
  EXPECT_EQ(c.result(), 0);
  EXPECT_EQ(c.message(), "HTML conversion error. The document is damaged\n");
  EXPECT_FALSE(c.call.has("vyk_data"));
}

TEST_F(HtmlDriverTest, WorkerThatDoesNotEndIsKilledAfterItsGraceTime) {
  const auto start = std::chrono::steady_clock::now();
  // The linger mode plays a worker that sends its error packet and does not end; the call still
  // fails with that packet's text.
  CallResult c = html({"-memory", document_}, worker("linger", ErrorPacket("stuck")));
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(c.result(), 0);
  EXPECT_EQ(c.message(), "HTML conversion error. stuck\n");
  // The bounds accept a grace time of at least 5 seconds and fail when the driver waits anywhere
  // near the run's 120-second limit.
  EXPECT_GE(seconds, 5);
  EXPECT_LT(seconds, 30);
  // pid.txt holds the worker's own process id. kill with signal 0 only tests whether the process
  // exists, and ESRCH shows it is gone.
  const pid_t pid = std::stoi(ReadFile(tree_->path("pid.txt")));
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(HtmlDriverTest, ArchiveOutsideTheExpectedPlaceIsRefusedAndKept) {
  // The cases, in order: a file outside tmp; a path that climbs out of tmp through ".."; a
  // symbolic link in tmp pointing outside; a directory with an archive's name; and, with DIRECTORY
  // and OUT given, a file in that directory whose name is not OUT.
  const std::string outside = tree_->write("elsewhere.mht", "not the worker's");
  fs::create_symlink(outside, tree_->path("tmp/link.mht"));
  fs::create_directories(tree_->path("tmp/sub.mht"));
  tree_->write("out/other.mht", "another archive");
  const struct {
    std::string archive;
    std::vector<std::string> args;
  } cases[] = {
      {outside, {}},
      {tree_->path("tmp/../elsewhere.mht"), {}},
      {tree_->path("tmp/link.mht"), {}},
      {tree_->path("tmp/sub.mht"), {}},
      {tree_->path("out/other.mht"), {"-arg", "DIRECTORY=" + tree_->path("out"), "-arg", "OUT=doc.mht"}},
  };
  // Each case is a separate call with its own packet file. Every case must fail with the same
  // message naming the path as sent, add no vyk_data and leave the archive bit clear.
  for (const auto& k : cases) {
    std::vector<std::string> call = {"-memory", document_, "-arg", "FORMAT=1", "-arg", "EXPORT=1"};
    call.insert(call.end(), k.args.begin(), k.args.end());
    CallResult c = html(call, worker("packets", ArchivePacket(k.archive)));
    EXPECT_EQ(c.result(), 0) << k.archive;
    EXPECT_EQ(c.message(),
              "Generated archive " + k.archive + " is not a file in the expected directory; it is not transferred.\n");
    EXPECT_FALSE(c.call.has("vyk_data"));
    EXPECT_EQ(c.call["vyk_options"].integer() & kArchiveOption, 0);
  }
  // Refused files are neither deleted nor replaced, and the link itself is left in place.
  EXPECT_EQ(ReadFile(outside), "not the worker's");
  EXPECT_TRUE(fs::is_symlink(tree_->path("tmp/link.mht")));
  EXPECT_EQ(ReadFile(tree_->path("out/other.mht")), "another archive");
}

TEST_F(HtmlDriverTest, ShortReadOfTheArchiveFailsAndKeepsTheRecordsData) {
  // A file whose size promises more than a read gives.
  const std::string dir = "/sys/kernel/mm/transparent_hugepage";
  // The test is skipped on systems without that sysfs file rather than failing.
  if (!fs::is_regular_file(dir + "/enabled")) GTEST_SKIP() << "no sysfs file to read short";
  CallResult c = html(
      {"-memory", document_, "-arg", "FORMAT=1", "-arg", "EXPORT=1", "-arg", "DIRECTORY=" + dir, "-arg", "OUT=enabled"},
      worker("packets", ArchivePacket(dir + "/enabled")));
  EXPECT_EQ(c.result(), 0);
  EXPECT_EQ(c.message(), "Could not read from generated file " + dir + "/enabled\n");
  EXPECT_FALSE(c.call.has("vyk_data"));
  EXPECT_EQ(c.call["vyk_options"].integer() & kArchiveOption, 0);
  // The driver reports the short read and leaves the file, which lies outside the tree, where it
  // is.
  EXPECT_TRUE(fs::exists(dir + "/enabled"));
}

TEST_F(HtmlDriverTest, PathDocumentsAndTheOlderRoutines) {
  // With -path the document is passed by name after -in, vyk_flags stays 0 and no -archive is
  // asked for.
  CallResult c = html({"-path", document_, "-arg", "OUT=page.html"}, worker("packets"));
  EXPECT_EQ(c.returned(), 1) << c.message();
  EXPECT_EQ(c.call["vyk_flags"].integer(), 0);
  EXPECT_NE(args().find("-in\n" + document_ + "\n-out\npage.html\n"), std::string::npos) << args();
  EXPECT_EQ(args().find("-archive"), std::string::npos);

  // Both older entry points take one argument text. The expected command line shows out.htm, found
  // after the first six characters, passed as -out and Dir:= passed as -dir, while Textfield:=
  // names the field. Both routines must report their arguments as unchanged.
  for (const char* routine : {"qel_convert_to_html_vw1", "orvotohtml"}) {
    HostRun r = tree_->run({"-call", routine, "-memory", document_, "-argtext",
                            "123456out.htm,Dir:=" + tree_->path("old") + ",Textfield:=BODY", "DOCS", "r1"},
                           worker("packets"));
    ASSERT_TRUE(r.ran()) << r.err;
    EXPECT_EQ(r.first().result(), 1) << r.first().message();
    EXPECT_TRUE(r.first().call["arguments_unchanged"].boolean);
    EXPECT_NE(args().find("-dir\n" + tree_->path("old") + "\n-out\nout.htm\n"), std::string::npos) << args();
  }
  // A line end in the argument text cannot add an argument line of its own.
  HostRun injected = tree_->run({"-call", "qel_convert_to_html_vw1", "-memory", document_, "-argtext",
                                 "123456out.htm,Textfield:=BODY\nTEMPLATE=x", "DOCS", "r1"},
                                worker("packets"));
  // The line end inside the argument text becomes a space. "BODY\nTEMPLATE=x" therefore reaches
  // the design check as the single field name "BODY TEMPLATE=x" and fails there, so no TEMPLATE
  // line is added.
  EXPECT_EQ(injected.first().message(),
            "Could not verify text field \"BODY TEMPLATE=x\". No such field in the design\n");
  // qyconverttohtml succeeds with no argument text at all.
  HostRun r = tree_->run({"-call", "qyconverttohtml", "-memory", document_, "DOCS", "r1"}, worker("packets"));
  EXPECT_EQ(r.first().result(), 1) << r.first().message();
}

}  // namespace
