// The extension through norbhost with a scripted worker installed as
// textrunner: the link, the driver, the record fields and every failure.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include <string>
#include <thread>
#include <vector>

#include "host_tree.h"

namespace {

using hosttest::CallResult;
using hosttest::ErrorPacket;
using hosttest::HostRun;
using hosttest::HostTree;
using hosttest::PropertyPacket;
using hosttest::ReadFile;
using hosttest::TextPacket;

// Each test gets a fresh tree with the fake worker installed as the extractor, a DOCS store, a
// property configuration and doc.txt of 21 bytes as the document.
class FakeWorkerTest : public ::testing::Test {
protected:
  void SetUp() override {
    tree_ = std::make_unique<HostTree>(FAKE_WORKER);
    tree_->createStore("DOCS");
    // The bracketed characters split a value into items, as the tests show: "Ada;Bob;;Cy" gives
    // three authors with the empty one dropped, and "x,y" two keywords.
    tree_->write("conf/std_properties.conf",
                 "authors=dc:creator[;],Author\ntitle=dc:title\nkeywords=meta:keyword[,;]\n");
    document_ = tree_->write("doc.txt", "The document itself.\n");
  }

  // Each call writes its packets to a new numbered file, so a case table that builds several
  // environments before running keeps every script. FAKE_WORKER_DIR is the tree root, so args.txt,
  // input.bin and echo.bin land where the tests read them.
  std::map<std::string, std::string> worker(const std::string& mode, const std::string& packets = "",
                                            const std::string& exit = "0") {
    std::string file = tree_->write("packets" + std::to_string(++packetFiles_) + ".bin", packets);
    return {{"FAKE_WORKER_MODE", mode},
            {"FAKE_WORKER_PACKETS", file},
            {"FAKE_WORKER_DIR", tree_->root()},
            {"FAKE_WORKER_EXIT", exit}};
  }

  // Creates the record with its blob and a text, so that a failure can be
  // seen to leave it as it was.
  void seedRecord(const std::string& name) {
    // First creates the record with the document as its blob and no call.
    HostRun r = tree_->run({"-create", document_, "-call", "none", "DOCS", name});
    ASSERT_TRUE(r.ran()) << r.err;
    std::string packets = TextPacket("old text") + PropertyPacket("dc:title", "Old");
    // The second run uses -noblob, so the blob keeps the document once, and the worker's text and
    // title become the old state that expectUnchanged checks.
    r = tree_->run({"-memory", document_, "-noblob", "-arg", "TEXTFIELD=BODY", "-arg", "PROPNAMEFIELD=PROP_NAME",
                    "-arg", "PROPVALUEFIELD=PROP_VALUE", "-arg", "PROPERTYMAP=title=TITLE", "DOCS", name},
                   worker("packets", packets));
    ASSERT_TRUE(r.ran()) << r.err;
    ASSERT_EQ(r.first().result(), 1) << r.first().message();
  }

  // Matches exactly what seedRecord left, so any field a failed call wrote or cleared shows up
  // here.
  void expectUnchanged(const CallResult& c) {
    EXPECT_EQ(c.text("BODY"), "old text");
    EXPECT_EQ(c.items("PROP_NAME"), std::vector<std::string>({"dc:title"}));
    EXPECT_EQ(c.items("PROP_VALUE"), std::vector<std::string>({"Old"}));
    EXPECT_EQ(c.items("TITLE"), std::vector<std::string>({"Old"}));
    EXPECT_EQ(c.blob("DOC"), "The document itself.\n");
  }

  // The fake worker writes one argument per line, so a search for "-name\nx\n" checks an option
  // and its value together.
  std::string args() { return ReadFile(tree_->path("args.txt")); }

  std::unique_ptr<HostTree> tree_;
  std::string document_;
  int packetFiles_ = 0;
};

const std::vector<std::string> kExtract = {"-arg", "TEXTFIELD=BODY",
                                           "-arg", "PROPNAMEFIELD=PROP_NAME",
                                           "-arg", "PROPVALUEFIELD=PROP_VALUE",
                                           "-arg", "PROPERTYMAP=authors=AUTHOR,title=TITLE,keywords=KEYWORDS"};

// Takes a by value and appends b, so the fixed argument lists are never changed.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(FakeWorkerTest, TextAndPropertiesReachTheFieldsAndTheDocumentTheBlob) {
  std::string packets = TextPacket("Hello ") + TextPacket("world\r\nsecond line") +
                        PropertyPacket("dc:creator", "Ada;Bob;;Cy") + PropertyPacket("dc:title", "Report") +
                        PropertyPacket("meta:keyword", "x,y") + PropertyPacket("DC:TITLE", "Report 2");
  // The record is created with the document as its blob before the extraction.
  ASSERT_NO_FATAL_FAILURE(tree_->run({"-create", document_, "-call", "none", "DOCS", "r1"}));
  HostRun r = tree_->run(with({"-file", document_, "-arg", "FILENAME=dir/report.txt"}, with(kExtract, {"DOCS", "r1"})),
                         worker("packets", packets));
  ASSERT_TRUE(r.ran()) << r.err;
  CallResult c = r.first();
  EXPECT_EQ(c.returned(), 1);
  EXPECT_EQ(c.result(), 1) << c.message();
  EXPECT_EQ(c.message(), "");
  // The carriage return divides what is stored at once from what waits.
  EXPECT_EQ(c.text("BODY"), "Hello world\nsecond line");
  // "DC:TITLE" merges with "dc:title": there is one name, its value is the later "Report 2", while
  // TITLE collects both values.
  EXPECT_EQ(c.items("PROP_NAME"), std::vector<std::string>({"dc:creator", "dc:title", "meta:keyword"}));
  EXPECT_EQ(c.items("PROP_VALUE"), std::vector<std::string>({"Ada;Bob;;Cy", "Report 2", "x,y"}));
  EXPECT_EQ(c.items("AUTHOR"), std::vector<std::string>({"Ada", "Bob", "Cy"}));
  EXPECT_EQ(c.items("TITLE"), std::vector<std::string>({"Report", "Report 2"}));
  EXPECT_EQ(c.items("KEYWORDS"), std::vector<std::string>({"x", "y"}));
  // Created with the document, then stored again after the extraction.
  EXPECT_EQ(c.blob("DOC"), "The document itself.\nThe document itself.\n");
  EXPECT_EQ(ReadFile(tree_->path("input.bin")), "The document itself.\n");
  // FILENAME reaches the worker as its -name argument, path included.
  EXPECT_NE(args().find("-name\ndir/report.txt\n"), std::string::npos) << args();
  EXPECT_NE(args().find("-unicode\n"), std::string::npos);
  // The log directory reaches the worker as an absolute path under the tree.
  EXPECT_NE(args().find("-logdir\n" + tree_->root() + "/log\n"), std::string::npos) << args();
  // The worker's handshake bytes come back unchanged, as the worker records the echo it read.
  EXPECT_EQ(ReadFile(tree_->path("echo.bin")), std::string("\x05\x00\x00\x00\x49\x05\x00\x00\x00", 9));
}

// Each case deletes args.txt first, so an empty file afterwards proves that no worker started.
TEST_F(FakeWorkerTest, InvalidCallsFailBeforeAnyWorkerStarts) {
  ASSERT_NO_FATAL_FAILURE(seedRecord("r1"));
  struct Case {
    std::vector<std::string> args;
    int result;
    std::string message;
  } cases[] = {
      {{"-options", "0", "-arg", "TEXTFIELD=BODY"}, 8866, "Invalid filter invocation - bad vyk_options mask.\n"},
      {{"-memory", document_, "-arg", "FILENAME=x"}, 8866, "Invalid filter invocation - TEXTFIELD argument missing.\n"},
      {{"-memory", document_, "-arg", "TEXTFIELD=RAW"},
       0,
       "Invalid argument - text field \"RAW\" is not in original layout.\n"},
      {{"-memory", document_, "-arg", "TEXTFIELD=NOTE"}, 0, "Invalid argument - field \"NOTE\" is not a text field.\n"},
      {{"-memory", document_, "-arg", "TEXTFIELD=NOSUCH"},
       50,
       "Could not verify text field \"NOSUCH\". No such field in the design\n"},
  };
  // The table's results differ: a bad mask and a missing TEXTFIELD give 8866, fields that exist
  // but cannot serve give 0, and an unknown field gives 50.
  for (const Case& k : cases) {
    std::remove(tree_->path("args.txt").c_str());
    HostRun r = tree_->run(with(k.args, {"DOCS", "r1"}), worker("packets"));
    ASSERT_TRUE(r.ran()) << r.err;
    CallResult c = r.first();
    EXPECT_EQ(c.result(), k.result) << k.message;
    // The value the entry point returned equals the stored result in every case.
    EXPECT_EQ(c.returned(), k.result);
    EXPECT_EQ(c.message(), k.message);
    EXPECT_EQ(ReadFile(tree_->path("args.txt")), "") << "a worker was started";
    expectUnchanged(c);
  }
}

TEST_F(FakeWorkerTest, WorkerFailuresLeaveTheRecordAsItWas) {
  ASSERT_NO_FATAL_FAILURE(seedRecord("r1"));
  // The carriage return makes "new text" be stored at once, before the failure, so expectUnchanged
  // proves that written text is put back, not only that nothing was written.
  std::string partial = TextPacket("new text\r") + PropertyPacket("dc:title", "New");
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    int returned;
    int result;
    std::string message;
    bool timesOut = false;  // short time limits; the other cases keep the shipped ones, far above a busy start
  } cases[] = {
      {"never connects", worker("never"), 0, 0, "Timed out waiting for worker process to connect.\n", true},
      {"exits early", worker("exit:3"), 0, 3, "Orvoqel worker process exited prematurely with code #3.\n"},
      {"stalls", worker("stall"), 0, 0, "Timeout while waiting for packet.", true},
      {"error then handshake", worker("packets", partial + ErrorPacket("cannot read"), "1"), 0, 0,
       "Text extraction error. cannot read\n"},
      // The end of the stream after an error keeps the error's text.
      {"error then end of stream", worker("nohandshake", partial + ErrorPacket("adapter refused")), 0, 0,
       "Text extraction error. adapter refused\n"},
      {"end without handshake", worker("nohandshake", partial), 0, 0,
       "Text extraction aborted: the extractor ended the connection without finishing.\n"},
      {"exit code after handshake", worker("packets", partial, "5"), 0, 0,
       "Text extraction process failed (code #5)\n"},
      {"malformed packet", worker("packets", partial + std::string("\x05\x00\x00\x00I\x07\x00\x00\x00", 9)), 0, 0,
       "Protocol error: invalid packet type '7'\n"},
  };
  // The configuration is rewritten per case: only cases that time out get IOTimeout=2 and
  // RequestTimeout=3, and the others keep the defaults.
  for (const Case& k : cases) {
    tree_->write("conf/hostext.conf", std::string("AseLogLevel=5\nAseLogDirectory=../log\n") +
                                          (k.timesOut ? "IOTimeout=2\nRequestTimeout=3\n" : ""));
    // Each case runs as -file and as -memory, sixteen runs on the same record, so each run must
    // leave r1 exactly as seeded for the next.
    for (const char* form : {"-file", "-memory"}) {
      HostRun r =
          tree_->run(with({form, document_, "-arg", "PROPERTYMAP=title=TITLE"}, with(kExtract, {"DOCS", "r1"})), k.env);
      ASSERT_TRUE(r.ran()) << r.err;
      CallResult c = r.first();
      SCOPED_TRACE(std::string(k.name) + " " + form);
      // The entry point returns 0 in every case, while the stored result varies: the early exit
      // gives 3.
      EXPECT_EQ(c.returned(), k.returned);
      EXPECT_EQ(c.result(), k.result);
      EXPECT_EQ(c.message(), k.message);
      expectUnchanged(c);
    }
  }
}

// A worker given up on leaves nothing behind: its temporary directory, with
// its spool and its converter's files, goes with the call, and its converter
// ends although it runs in a session of its own.
TEST_F(FakeWorkerTest, AbortedCallLeavesNoFilesAndNoConverter) {
  ASSERT_NO_FATAL_FAILURE(seedRecord("r1"));
  // A one-second IO limit makes the stalling worker fail the call quickly.
  tree_->write("conf/hostext.conf", "IOTimeout=1\nRequestTimeout=2\n");
  auto env = worker("stall");
  // Makes the worker leave a spool file and a converter child in its TMPDIR.
  env["FAKE_WORKER_SPOOL"] = "1";
  HostRun r = tree_->run(with({"-file", document_}, with(kExtract, {"DOCS", "r1"})), env);
  ASSERT_TRUE(r.ran()) << r.err;
  EXPECT_EQ(r.first().message(), "Timeout while waiting for packet.");

  const std::string callDir = ReadFile(tree_->path("tmpdir.txt"));
  // The worker's TMPDIR was a per-call directory under the tree's tmp.
  EXPECT_TRUE(callDir.starts_with(tree_->path("tmp/orvoqel-call-"))) << callDir;
  EXPECT_FALSE(std::filesystem::exists(callDir));
  // Nothing else is left in tmp either.
  EXPECT_TRUE(std::filesystem::is_empty(tree_->path("tmp")));
  const std::string converter = ReadFile(tree_->path("converter.pid"));
  ASSERT_FALSE(converter.empty());
  // Killed and reaped by its new parent: its /proc entry goes.
  const std::string proc = "/proc/" + converter;
  // Polls every 20 ms for up to two minutes until the converter's /proc entry is gone.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::filesystem::exists(proc) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(std::filesystem::exists(proc)) << "the converter still runs";
}

TEST_F(FakeWorkerTest, OnlyTheWorkerGetsTheDocument) {
  ASSERT_NO_FATAL_FAILURE(tree_->run({"-create", document_, "-call", "none", "DOCS", "r1"}));
  HostRun r =
      tree_->run(with({"-memory", document_}, with(kExtract, {"DOCS", "r1"})), worker("rogue", TextPacket("fine")));
  ASSERT_TRUE(r.ran()) << r.err;
  CallResult c = r.first();
  EXPECT_EQ(c.result(), 1) << c.message();
  EXPECT_EQ(c.text("BODY"), "fine");
  // The worker still receives the whole document.
  EXPECT_EQ(ReadFile(tree_->path("input.bin")), "The document itself.\n");
  // The rogue connected and was closed without a byte.
  for (int i = 0; i < 2400 && ReadFile(tree_->path("rogue.done")).empty(); ++i) usleep(50000);
  EXPECT_EQ(ReadFile(tree_->path("rogue.done")), "1");
  // An empty rogue.bin means the connection was closed before any byte was sent on it.
  EXPECT_EQ(ReadFile(tree_->path("rogue.bin")), "");
  std::string log;
  for (const std::string& f : tree_->logFiles("hostext")) log += ReadFile(f);
  EXPECT_NE(log.find("Refused a connection that did not come from the worker process."), std::string::npos);
}

TEST_F(FakeWorkerTest, DocumentFormsAndNamesReachTheWorker) {
  // A minimal PDF under a .bin name, so a .pdf name can only come from the content.
  std::string pdf = tree_->write("scan.bin", "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n");
  ASSERT_NO_FATAL_FAILURE(tree_->run({"-create", pdf, "-call", "none", "DOCS", "r1"}));
  struct Case {
    std::vector<std::string> args;
    std::string expectArgs;
    std::string input;
  } cases[] = {
      {{"-memory", pdf}, "-name\ndummy.pdf\n", ReadFile(pdf)},
      {{"-blob"}, "-name\ndummy.pdf\n", ReadFile(pdf)},
      {{"-file", pdf}, "-name\ndummy.pdf\n", ReadFile(pdf)},
      // A stream that cannot seek is not looked at.
      {{"-pipe", pdf}, "-name\nDUMMY.DOC\n", ReadFile(pdf)},
      // The document begins where the stream stands.
      {{"-file", document_, "-offset", "4"}, "-name\n", "document itself.\n"},
      {{"-path", pdf}, "-in\n" + pdf + "\n", ReadFile(pdf)},
      {{"-memory", pdf, "-arg", "FILENAMEFIELD=DOCNAME"}, "-name\nr1\n", ReadFile(pdf)},
  };
  for (const Case& k : cases) {
    // No property fields are named, so each form must pass -no-properties.
    HostRun r = tree_->run(with(k.args, {"-noblob", "-arg", "TEXTFIELD=BODY", "DOCS", "r1"}),
                           worker("packets", TextPacket("t")));
    ASSERT_TRUE(r.ran()) << r.err;
    SCOPED_TRACE(k.args[0]);
    EXPECT_EQ(r.first().result(), 1) << r.first().message();
    EXPECT_NE(args().find(k.expectArgs), std::string::npos) << args();
    EXPECT_NE(args().find("-no-properties\n"), std::string::npos);
    EXPECT_EQ(ReadFile(tree_->path("input.bin")), k.input);
    // Every form must report the same flags value.
    EXPECT_EQ(r.first().call["vyk_flags"].integer(), 0x10);
  }
}

TEST_F(FakeWorkerTest, TheBlobGetsTheDocumentOnlyAfterSuccess) {
  ASSERT_NO_FATAL_FAILURE(tree_->run({"-create", document_, "-call", "none", "-part", "1", "DOCS", "r1"}));
  std::string big(100000, 'x');
  // Every 97th byte gets a letter, so a copy from a wrong offset or with lost blocks does not
  // match.
  for (size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
  std::string file = tree_->write("big.bin", big);
  // FILE* documents: a failure leaves the blob as it was, a success stores it.
  HostRun r = tree_->run({"-file", file, "-blobfield", "PDOC", "-part", "1", "-arg", "TEXTFIELD=BODY", "DOCS", "r1"},
                         worker("packets", TextPacket("t") + ErrorPacket("no")));
  ASSERT_TRUE(r.ran()) << r.err;
  EXPECT_EQ(r.first().result(), 0);
  EXPECT_EQ(r.first().blob("PDOC", 1), "") << "nothing stored";
  EXPECT_EQ(r.first().text("BODY"), "");
  r = tree_->run(
      {"-file", file, "-offset", "10", "-blobfield", "PDOC", "-part", "1", "-arg", "TEXTFIELD=BODY", "DOCS", "r1"},
      worker("packets", TextPacket("t")));
  ASSERT_TRUE(r.ran()) << r.err;
  EXPECT_EQ(r.first().result(), 1) << r.first().message();
  // With offset 10 the worker reads the last 99,990 bytes, the blob stores the same bytes, and the
  // file position ends at 100,000, the end of the file.
  EXPECT_EQ(ReadFile(tree_->path("input.bin")), big.substr(10));
  EXPECT_EQ(r.first().blob("PDOC", 1), big.substr(10));
  EXPECT_EQ(r.first().call["file_position"].integer(), static_cast<int>(big.size()));
  // A path document is stored from its file.
  r = tree_->run({"-path", file, "-blobfield", "DOC", "-arg", "TEXTFIELD=BODY", "DOCS", "r1"},
                 worker("packets", TextPacket("t")));
  EXPECT_EQ(r.first().result(), 1) << r.first().message();
  // The path document is appended after the blob's earlier content.
  EXPECT_EQ(r.first().blob("DOC"), "The document itself.\n" + big);
}

TEST_F(FakeWorkerTest, ABlobThatCannotBeReadWholeFailsTheCall) {
  ASSERT_NO_FATAL_FAILURE(seedRecord("r1"));
  // The record's blob grows to 100,021 bytes, a value stored apart from the record's row.
  std::string big(100000, 'b');
  // seedRecord's blob of 21 bytes plus this run's 100,000 gives the 100,021 bytes of the comment
  // above.
  HostRun r = tree_->run(
      {"-memory", tree_->write("big.bin", big), "-arg", "TEXTFIELD=BODY", "-arg", "REEXTRACT=1", "DOCS", "r1"},
      worker("packets", TextPacket("old text")));
  ASSERT_EQ(r.first().result(), 1) << r.first().message();
  // Opens the store's database file directly to damage the stored blob behind the extension's
  // back.
  auto store = [&](const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(tree_->path("area/norbrtl/docs.store").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  };
  const std::string whole = "The document itself.\n" + big;
  struct Case {
    const char* sql;
    std::string message;
  } cases[] = {
      {"UPDATE large_values SET data = zeroblob(40000) WHERE length(data) > 100000",
       "Could not read the document from the blob field: 32768 of 100021 bytes read. Store file cannot be read or "
       "written\n"},
      {"DELETE FROM large_values WHERE length(data) >= 40000",
       "Could not read the document from the blob field: 0 of 100021 bytes read. Record was changed by another "
       "writer since it was loaded\n"},
  };
  // Installing the fake worker as htmlrunner too makes a started HTML worker leave args.txt, which
  // the check below relies on.
  tree_->install(FAKE_WORKER, "htmlrunner");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    store(k.sql);
    // Whatever the worker made of the cut document, the caller reads of the short read.
    for (const std::string& packets : {TextPacket("new text"), ErrorPacket("not a readable ZIP package")}) {
      r = tree_->run(with({"-blob"}, with(kExtract, {"DOCS", "r1"})), worker("packets", packets));
      ASSERT_TRUE(r.ran()) << r.err;
      EXPECT_EQ(r.first().returned(), r.first().result());
      // An even result is a failure; the text keeps its old value.
      EXPECT_EQ(r.first().result() & 1, 0);
      EXPECT_EQ(r.first().message(), k.message);
      EXPECT_EQ(r.first().text("BODY"), "old text");
    }
    // The HTML road reads the blob before it starts its worker: the cut document is not converted.
    std::filesystem::remove(tree_->path("args.txt"));
    r = tree_->run({"-call", "qel_convert_to_html", "-blob", "DOCS", "r1"}, worker("packets"));
    ASSERT_TRUE(r.ran()) << r.err;
    EXPECT_EQ(r.first().returned(), r.first().result());
    EXPECT_EQ(r.first().result() & 1, 0);
    EXPECT_EQ(r.first().message(), k.message);
    EXPECT_FALSE(std::filesystem::exists(tree_->path("args.txt"))) << "the worker was started";
  }
}

TEST_F(FakeWorkerTest, AFailingPutIsSurvivedOrLeavesTheRecordAsItWas) {
  ASSERT_NO_FATAL_FAILURE(seedRecord("r1"));
  // A text store that fails once: the text waits and goes with the next chunk.
  std::string packets = TextPacket("one\r") + TextPacket("two\r") + TextPacket("three");
  HostRun r = tree_->run(
      with({"-memory", document_, "-noblob", "-failcall", "VykPutFieldInfo"}, {"-arg", "TEXTFIELD=BODY", "DOCS", "r1"}),
      worker("packets", packets));
  ASSERT_TRUE(r.ran()) << r.err;
  EXPECT_EQ(r.first().result(), 1) << r.first().message();
  EXPECT_EQ(r.first().text("BODY"), "old textone\rtwothree");
  // The blob store fails: the call fails and nothing of it stays.
  r = tree_->run(with({"-memory", document_, "-failcall", "VykPutBlobBlock"}, with(kExtract, {"DOCS", "r1"})),
                 worker("packets", TextPacket("new") + PropertyPacket("dc:title", "New")));
  ASSERT_TRUE(r.ran()) << r.err;
  // The failing blob store gives 48, both stored and returned, and the text and title stay as the
  // first run left them.
  EXPECT_EQ(r.first().result(), 48);
  EXPECT_EQ(r.first().returned(), 48);
  EXPECT_EQ(r.first().message(), "Could not put blob block. Store file cannot be read or written\n");
  EXPECT_EQ(r.first().text("BODY"), "old textone\rtwothree");
  EXPECT_EQ(r.first().items("TITLE"), std::vector<std::string>({"Old"}));
  // The last text store fails: the text would be lost, so the call fails.
  r = tree_->run(with({"-memory", document_, "-noblob", "-failcall", "VykPutFieldInfo:1"},
                      {"-arg", "TEXTFIELD=BODY", "DOCS", "r1"}),
                 worker("packets", TextPacket("only\rrest")));
  EXPECT_EQ(r.first().result(), 48);
  EXPECT_EQ(r.first().message(), "Could not store the extracted text. Store file cannot be read or written\n");
  // The whole call is undone, so BODY keeps the first run's text, not "only".
  EXPECT_EQ(r.first().text("BODY"), "old textone\rtwothree");
}

TEST_F(FakeWorkerTest, APropertyThatCannotBeWrittenFailsTheCall) {
  ASSERT_NO_FATAL_FAILURE(seedRecord("r1"));
  // The name of a new property, its value, then its mapped field fail to be written.
  for (const char* fault : {"VykReplaceItem", "VykReplaceItem:1", "VykReplaceItem:2"}) {
    SCOPED_TRACE(fault);
    HostRun r = tree_->run(with({"-memory", document_, "-failcall", fault}, with(kExtract, {"DOCS", "r1"})),
                           worker("packets", TextPacket("new text") + PropertyPacket("dc:creator", "Ada")));
    ASSERT_TRUE(r.ran()) << r.err;
    CallResult c = r.first();
    EXPECT_EQ(c.result(), 48);
    EXPECT_EQ(c.returned(), 48);
    EXPECT_EQ(c.message(), "Error #48 in SetFieldValue/VykReplaceItem: Store file cannot be read or written");
    expectUnchanged(c);
    // AUTHOR was empty before, and the mapped value must not remain after the failure.
    EXPECT_TRUE(c.items("AUTHOR").empty());
  }
}

TEST_F(FakeWorkerTest, ARestoreThatCannotWriteKeepsTheOldText) {
  ASSERT_NO_FATAL_FAILURE(seedRecord("r1"));
  // The call fails before any text arrives; the only text write is the restore's, and it fails.
  HostRun r = tree_->run(with({"-memory", document_, "-failcall", "VykPutFieldInfo"}, with(kExtract, {"DOCS", "r1"})),
                         worker("packets", PropertyPacket("dc:title", "New") + ErrorPacket("cannot read")));
  ASSERT_TRUE(r.ran()) << r.err;
  EXPECT_EQ(r.first().result(), 0);
  EXPECT_EQ(r.first().message(), "Text extraction error. cannot read\n");
  expectUnchanged(r.first());
}

TEST_F(FakeWorkerTest, ARestoreThatFailsIsToldToTheCallerAndNeverLoggedAsDone) {
  ASSERT_NO_FATAL_FAILURE(seedRecord("r1"));
  // "x" is stored, then the restore's write of the old text fails: the text
  // keeps what it holds, the other fields are put back, the caller is told.
  const std::string note = "Could not restore field #2 after the failure.\n";
  const std::string longError(250, 'e');
  struct Case {
    std::string error;
    std::string message;
  } cases[] = {
      {"cannot read", "Text extraction error. cannot read\n" + note},
      // A message too long for both is cut, not the note.
      {longError, ("Text extraction error. " + longError).substr(0, 254 - note.size()) + "\n" + note},
  };
  for (const Case& k : cases) {
    HostRun r =
        tree_->run(with({"-memory", document_, "-failcall", "VykPutFieldInfo:1"}, with(kExtract, {"DOCS", "r1"})),
                   worker("packets", TextPacket("x") + PropertyPacket("dc:title", "New") + ErrorPacket(k.error)));
    ASSERT_TRUE(r.ran()) << r.err;
    CallResult c = r.first();
    EXPECT_EQ(c.result(), 0);
    EXPECT_EQ(c.message(), k.message);
    // "x" was stored before the error; its restore failed, so the text keeps it, while the
    // properties and the blob are put back.
    EXPECT_EQ(c.text("BODY"), "old textx");
    EXPECT_EQ(c.items("PROP_VALUE"), std::vector<std::string>({"Old"}));
    EXPECT_EQ(c.items("TITLE"), std::vector<std::string>({"Old"}));
    EXPECT_EQ(c.blob("DOC"), "The document itself.\n");
    // Put "old text" back for the next case.
    r = tree_->run({"-memory", document_, "-noblob", "-arg", "TEXTFIELD=BODY", "-arg", "REEXTRACT=1", "DOCS", "r1"},
                   worker("packets", TextPacket("old text")));
    ASSERT_EQ(r.first().result(), 1) << r.first().message();
  }
  std::string log;
  for (const std::string& f : tree_->logFiles("hostext")) log += ReadFile(f);
  EXPECT_NE(log.find("Could not restore field #2."), std::string::npos);
  // A failed restore must never be logged as a completed one.
  EXPECT_EQ(log.find("were restored after the failure"), std::string::npos);
}

TEST_F(FakeWorkerTest, StoredValuesKeepTheirBytesAndCharacters) {
  ASSERT_NO_FATAL_FAILURE(tree_->run({"-create", document_, "-call", "none", "DOCS", "r1"}));
  // 28 ASCII bytes and a three-byte character across the 30-byte limit of a short value field.
  std::string longValue = std::string(28, 'a') + "\xE2\x82\xAC" + "tail";
  // A string of 10 bytes with a NUL inside; the text field must keep all 10.
  std::string text = std::string("nul\0inside", 10);
  HostRun r = tree_->run({"-memory", document_, "-noblob", "-arg", "TEXTFIELD=BODY", "-arg", "PROPNAMEFIELD=PROP_NAME",
                          "-arg", "PROPVALUEFIELD=NOTE", "DOCS", "r1"},
                         worker("packets", TextPacket(text) + PropertyPacket("p", longValue)));
  ASSERT_TRUE(r.ran()) << r.err;
  EXPECT_EQ(r.first().result(), 1) << r.first().message();
  EXPECT_EQ(r.first().text("BODY"), text);
  EXPECT_EQ(r.first().items("NOTE"), std::vector<std::string>({std::string(28, 'a')}));
  // A Latin-1 session gets the text converted.
  r = tree_->run(
      {"-memory", document_, "-noblob", "-charset", "1", "-arg", "TEXTFIELD=BODY", "-arg", "REEXTRACT=1", "DOCS", "r1"},
      worker("packets", TextPacket("caf\xC3\xA9")));
  EXPECT_EQ(r.first().result(), 1) << r.first().message();
  EXPECT_EQ(r.first().text("BODY"), "caf\xE9");
}

TEST_F(FakeWorkerTest, ArgumentTextIsReadByItsLength) {
  ASSERT_NO_FATAL_FAILURE(tree_->run({"-create", document_, "-call", "none", "DOCS", "r1"}));
  // No NUL after the text: a reader past its length would be caught by the sanitizer build.
  HostRun r = tree_->run({"-memory", document_, "-noblob", "-nonul", "-argtext",
                          "FILENAME=a.txt\\nTEXTFIELD=BODY\\nextra=ignored", "DOCS", "r1"},
                         worker("packets", TextPacket("x")));
  ASSERT_TRUE(r.ran()) << r.err;
  EXPECT_EQ(r.first().result(), 1) << r.first().message();
  EXPECT_NE(args().find("-name\na.txt\n"), std::string::npos);
  // A length that ends before the second line leaves it out.
  r = tree_->run(
      {"-memory", document_, "-argtext", "TEXTFIELD=BODY\\nFILENAME=a.txt\\n", "-arglength", "15", "DOCS", "r1"},
      worker("packets", TextPacket("x")));
  EXPECT_EQ(r.first().result(), 1);
  EXPECT_EQ(args().find("a.txt"), std::string::npos) << args();
}

TEST_F(FakeWorkerTest, OlderEntryPointsAndVersions) {
  ASSERT_NO_FATAL_FAILURE(tree_->run({"-create", document_, "-call", "none", "-part", "2", "DOCS", "r1"}));
  // The v2.1 argument is the text field's name; its line ends cannot add lines.
  HostRun r = tree_->run({"-call", "orvoextracttext", "-memory", document_, "-noblob", "-part", "2", "-argtext",
                          "PBODY\\r\\nFILENAME=evil.exe\\n", "-name1", std::string(40, 'n'), "DOCS", "r1"},
                         worker("packets", TextPacket("in part two")));
  ASSERT_TRUE(r.ran()) << r.err;
  CallResult c = r.first();
  EXPECT_EQ(c.result(), 50);
  EXPECT_EQ(c.message(), "Could not verify text field \"PBODYFILENAME=evil.exe\". No such field in the design\n");
  // The caller's argument buffer is left unchanged.
  EXPECT_TRUE(c.call["arguments_unchanged"].boolean);
  EXPECT_EQ(c.call["vyk_name1"].text, std::string(31, 'n'));
  r = tree_->run({"-call", "qel_extract_text_vw1", "-memory", document_, "-noblob", "-part", "2", "-argtext", "PBODY",
                  "DOCS", "r1"},
                 worker("packets", TextPacket("in part two")));
  // The version-1 entry point takes the field name as its argument and stores the text into part
  // 2.
  EXPECT_EQ(r.first().result(), 1) << r.first().message();
  EXPECT_EQ(r.first().text("PBODY", 2), "in part two");
  EXPECT_TRUE(r.first().call["arguments_unchanged"].boolean);
  for (const char* name : {"qel_version_info", "qyversioninfo"}) {
    r = tree_->run({"-call", name, "DOCS", "r1"});
    // Each version entry point returns its own fixed version string.
    std::string expected = std::string(name) == "qel_version_info" ? "1.6-1:0" : "2.1-99:010601";
    EXPECT_EQ(r.first().call["vyk_data"].text, expected);
    // The length reported equals the size of the string returned.
    EXPECT_EQ(r.first().call["vyk_data_length"].integer(), static_cast<int>(expected.size()));
    EXPECT_EQ(r.first().returned(), 1);
  }
}

TEST_F(FakeWorkerTest, ConfigurationChoosesAdapterAndLogging) {
  ASSERT_NO_FATAL_FAILURE(tree_->run({"-create", document_, "-call", "none", "DOCS", "r1"}));
  const std::vector<std::string> call = {"-memory", document_, "-noblob", "-arg", "TEXTFIELD=BODY", "DOCS", "r1"};
  struct Case {
    std::string hostext;
    std::string outsidein;
    std::map<std::string, std::string> env;
    std::string adapter;  // "" for none
    bool log;
  } cases[] = {
      {"AseLogDirectory=../log\n", "", {}, "", false},
      {"AseLogDirectory=../log\nAseLogLevel=7\n", "[outsidein]\nEnable=no\n", {{"AseLogLevel", "5"}}, "", false},
      {"AseLogDirectory=../log\n", "[OUTSIDEIN]\nEnable=Yes\n", {{"AseLogLevel", "4"}}, "outsidein", true},
      {"AseLogDirectory=../log\nDefaultTextAdapter=mine\nAseLogLevel=2\n", "[outsidein]\nEnable=1\n", {}, "mine", true},
  };
  for (const Case& k : cases) {
    // The log directory is emptied before each case, so the file count below belongs to that case
    // alone.
    std::filesystem::remove_all(tree_->path("log"));
    std::filesystem::create_directories(tree_->path("log"));
    tree_->write("conf/hostext.conf", k.hostext);
    tree_->write("conf/nopa.d/other.conf", k.outsidein);
    std::map<std::string, std::string> env = worker("packets", TextPacket("x"));
    env.insert(k.env.begin(), k.env.end());
    HostRun r = tree_->run(call, env);
    ASSERT_TRUE(r.ran()) << r.err;
    SCOPED_TRACE(k.hostext + k.outsidein);
    EXPECT_EQ(r.first().result(), 1) << r.first().message();
    // -adapter must appear exactly when the case names an adapter.
    EXPECT_EQ(args().find("-adapter\n") != std::string::npos, !k.adapter.empty()) << args();
    if (!k.adapter.empty()) {
      EXPECT_NE(args().find("-adapter\n" + k.adapter + "\n"), std::string::npos) << args();
    }
    EXPECT_EQ(tree_->logFiles("hostext").size(), k.log ? 1u : 0u);
  }
}

TEST_F(FakeWorkerTest, PropertyMapEntriesThatCannotServeAreDropped) {
  ASSERT_NO_FATAL_FAILURE(tree_->run({"-create", document_, "-call", "none", "DOCS", "r1"}));
  // An unknown map name, a field of another type and an unknown field go; the
  // rest of the map stays and the extraction succeeds.
  HostRun r = tree_->run({"-memory", document_, "-noblob", "-arg", "TEXTFIELD=BODY", "-arg", "PROPNAMEFIELD=PROP_NAME",
                          "-arg", "PROPVALUEFIELD=PROP_VALUE", "-arg",
                          "PROPERTYMAP=nosuchmap=AUTHOR, title=NOTE,NOSUCHFIELD, keywords=KEYWORDS", "DOCS", "r1"},
                         worker("packets", PropertyPacket("dc:title", "T") + PropertyPacket("meta:keyword", "a;b")));
  ASSERT_TRUE(r.ran()) << r.err;
  CallResult c = r.first();
  EXPECT_EQ(c.result(), 1) << c.message();
  EXPECT_TRUE(c.items("AUTHOR").empty());
  EXPECT_TRUE(c.items("NOTE").empty());
  EXPECT_EQ(c.items("KEYWORDS"), std::vector<std::string>({"a", "b"}));
  std::string log;
  for (const std::string& f : tree_->logFiles("hostext")) log += ReadFile(f);
  EXPECT_NE(log.find("No document property names specified for property mapping nosuchmap=AUTHOR"), std::string::npos);
  EXPECT_NE(log.find("Could not verify property field \"NOTE\": Field has another type"), std::string::npos);
  EXPECT_NE(log.find("Could not verify property field \"NOSUCHFIELD\": No such field in the design"),
            std::string::npos);
}

TEST_F(FakeWorkerTest, ConcurrentCallsEachGetTheirRecord) {
  // Eight threads create records r1 to r8, each with the document as its blob.
  ASSERT_NO_FATAL_FAILURE(tree_->run({"-create", document_, "-call", "none", "-threads", "8", "DOCS", "r"}));
  HostRun r = tree_->run(with({"-threads", "8", "-memory", document_}, with(kExtract, {"DOCS", "r"})),
                         worker("packets", TextPacket("same text") + PropertyPacket("dc:title", "T")));
  ASSERT_TRUE(r.ran()) << r.err;
  ASSERT_EQ(r.json["calls"].items.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    CallResult c{r.json["calls"][i]};
    EXPECT_EQ(c.call["record"].text, "r" + std::to_string(i + 1));
    EXPECT_EQ(c.result(), 1) << c.message();
    EXPECT_EQ(c.text("BODY"), "same text");
    EXPECT_EQ(c.items("TITLE"), std::vector<std::string>({"T"}));
    // Each record's blob holds the document twice: once from creation, once stored after its own
    // extraction.
    EXPECT_EQ(c.blob("DOC"), "The document itself.\nThe document itself.\n");
  }
  // One log file per call.
  EXPECT_GE(tree_->logFiles("hostext").size(), 8u);
}

TEST_F(FakeWorkerTest, MetadataCopyFillsMappedFields) {
  ASSERT_NO_FATAL_FAILURE(tree_->run({"-create", document_, "-call", "none", "DOCS", "r1"}));
  HostRun r =
      tree_->run(with({"-memory", document_, "-noblob"}, {"-arg", "TEXTFIELD=BODY", "-arg", "PROPNAMEFIELD=PROP_NAME",
                                                          "-arg", "PROPVALUEFIELD=PROP_VALUE", "DOCS", "r1"}),
                 worker("packets", PropertyPacket("Creator", "Ada") + PropertyPacket("Title", "T") +
                                       PropertyPacket("Author", "ada") + PropertyPacket("Other", "o")));
  ASSERT_EQ(r.first().result(), 1) << r.first().message();
  // Without metaase.conf the copy returns 0 and names the file it tried to open.
  r = tree_->run({"-call", "qel_metacopy", "-current", "DOCS", "r1"});
  EXPECT_EQ(r.first().returned(), 0);
  EXPECT_EQ(r.json["messages"][0]["text"].text, "Unable to open config file " + tree_->root() + "/conf/metaase.conf");
  tree_->write("conf/metaase.conf", "[OTHER]\nAUTHOR=Author\n");
  r = tree_->run({"-call", "qel_metacopy", "-current", "DOCS", "r1"});
  // A section for another database does not serve DOCS.
  EXPECT_EQ(r.json["messages"][0]["text"].text, "No config for database DOCS found in metaase.conf");
  // The lowercase [docs] section matches DOCS; __PROP_NAME names the field that holds the property
  // names.
  tree_->write("conf/metaase.conf", "[docs]\n__PROP_NAME=PROP_NAME\nAUTHOR=Author,Creator\nTITLE=Title\n");
  r = tree_->run({"-call", "qel_metacopy", "-current", "DOCS", "r1"});
  ASSERT_TRUE(r.ran()) << r.err;
  EXPECT_EQ(r.first().returned(), 1) << r.out;
  // Creator and Author hold "Ada" and "ada", and AUTHOR ends up with a single "Ada".
  EXPECT_EQ(r.first().items("AUTHOR"), std::vector<std::string>({"Ada"}));
  EXPECT_EQ(r.first().items("TITLE"), std::vector<std::string>({"T"}));
  EXPECT_EQ(r.json["messages"][0]["text"].text, "Record modified by qelmetacopy ASE");
  // The copy succeeds again with -baffit 3, and no message is written.
  r = tree_->run({"-call", "qel_metacopy", "-current", "-baffit", "3", "DOCS", "r1"});
  EXPECT_EQ(r.first().returned(), 1);
  EXPECT_EQ(r.json["messages"].items.size(), 0u);
  // A failure after the mapped fields were cleared puts them back.
  tree_->write("conf/metaase.conf", "[DOCS]\n__PROP_NAME=BODY\nAUTHOR=Author\n");
  // A text field as the property name source fails the copy after the mapped fields were cleared;
  // AUTHOR still holds "Ada", so the cleared value was put back.
  r = tree_->run({"-call", "qel_metacopy", "-current", "DOCS", "r1"});
  EXPECT_EQ(r.first().returned(), 0);
  EXPECT_EQ(r.json["messages"][0]["text"].text, "STRING and TEXT FIELDS not supported by 'GetSubfieldCount'");
  EXPECT_EQ(r.first().items("AUTHOR"), std::vector<std::string>({"Ada"}));
}

TEST_F(FakeWorkerTest, MetadataCopyRefusesTextAndBlobTargetsBeforeClearingAnything) {
  std::string doc = tree_->write("doc18.bin", "eighteen bytes 18\n");
  ASSERT_NO_FATAL_FAILURE(tree_->run({"-create", doc, "-call", "none", "DOCS", "r1"}));
  HostRun r = tree_->run({"-memory", doc, "-noblob", "-arg", "TEXTFIELD=BODY", "-arg", "PROPNAMEFIELD=PROP_NAME",
                          "-arg", "PROPVALUEFIELD=PROP_VALUE", "DOCS", "r1"},
                         worker("packets", TextPacket("body text here") + PropertyPacket("Author", "Ada")));
  ASSERT_EQ(r.first().result(), 1) << r.first().message();
  // Each mapping names a text or blob target; the third puts a valid AUTHOR line before it.
  for (const char* mapping : {"BODY=Nothing", "DOC=Author", "AUTHOR=Author\nBODY=Title"}) {
    SCOPED_TRACE(mapping);
    tree_->write("conf/metaase.conf", std::string("[DOCS]\n") + mapping + "\n");
    r = tree_->run({"-call", "qel_metacopy", "-current", "DOCS", "r1"});
    ASSERT_TRUE(r.ran()) << r.err;
    EXPECT_EQ(r.first().returned(), 0);
    EXPECT_EQ(r.json["messages"][0]["text"].text, "STRING and TEXT FIELDS not supported by 'SetFieldValue'");
    EXPECT_EQ(r.first().text("BODY"), "body text here");
    EXPECT_EQ(r.first().blob("DOC"), "eighteen bytes 18\n");
    // AUTHOR stays empty even when its valid line comes first, so the refusal comes before
    // anything is written.
    EXPECT_TRUE(r.first().items("AUTHOR").empty());
  }
}

}  // namespace
