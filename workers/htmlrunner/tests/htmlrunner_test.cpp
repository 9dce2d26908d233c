// htmlrunner over the worker link, against the peer that plays the caller,
// and by hand in console mode.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "baselib/base64.h"
#include "baselib/memory.h"
#include "baselib/process.h"
#include "linkpeer/link_peer.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Four little-endian bytes of value, the form the tests use to write raw hit-list counts and
// lengths. For example, 1 gives 01 00 00 00 and 0x7FFFFFFF gives FF FF FF 7F.
std::string Int32(int32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
  return bytes;
}

// Base64 of bytes as baselib encodes it, used to find a part's body inside the archive. The
// encoder's buffer is released with KvoMemFree.
std::string Base64(const std::string& bytes) {
  char* text = nullptr;
  int length = KvoBase64Encode(bytes.data(), static_cast<int>(bytes.size()), &text);
  std::string result(text != nullptr ? text : "", static_cast<size_t>(length));
  KvoMemFree(text);
  return result;
}

// File names directly inside dir, in directory order. The tests use it to check that the temporary
// directory is empty, or that it holds only the archive.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

class HtmlRunnerTest : public ::testing::Test {
protected:
  // Each test gets a config that points the adapter directory at nopa.d. There the test adapter is
  // enabled at priority 10 with highlighting, and empty tmp, log and out directories sit beside
  // it.
  void SetUp() override {
    conf_ = dir_.write("nopa.conf", "AdapterConfigDir=./nopa.d\n");
    dir_.write("nopa.d/test.conf", std::string("[test]\nConvLib=") + TESTADAPTER_PATH +
                                       "\nEnable=Yes\nPriority=10\nSupportsHighlighting=Yes\n");
    fs::create_directories(dir_.file("tmp"));
    fs::create_directories(dir_.file("log"));
    fs::create_directories(dir_.file("out"));
  }

  // Runs the worker through the link peer with I/O version 1, the test config and debug logging
  // into log, with args appended. The peer sends the hit list (hits and words) before the document
  // when hitList is set. With hitList false, a test puts raw hit-list bytes at the front of
  // document itself.
  linkpeer::PeerResult Link(const std::vector<std::string>& args, const std::string& document, bool hitList = true,
                            std::vector<std::pair<int32_t, int32_t>> hits = {}, std::vector<std::string> words = {}) {
    linkpeer::PeerRequest request;
    request.argv = {HTMLRUNNER_PATH, "-ioversion", "1", "-conf", conf_, "-loglevel", "5", "-logdir", dir_.file("log")};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.document = document;
    request.sendHitList = hitList;
    request.hits = std::move(hits);
    request.words = std::move(words);
    return linkpeer::RunWorker(request);
  }

  // Everything the worker logged, the adapters' lines included.
  std::string Log() {
    std::string all;
    for (const std::string& name : Names(dir_.file("log"))) all += testsupport::readFile(dir_.file("log/" + name));
    return all;
  }

  // The value of the first information packet (type 4) named ARCHIVE, which is the archive path
  // the worker reports. The result is empty when no such packet arrived.
  std::string Archive(const linkpeer::PeerResult& result) {
    for (const linkpeer::Packet& packet : result.packets) {
      if (packet.type == 4 && packet.name == "ARCHIVE") return packet.value;
    }
    return {};
  }

  testsupport::TempDir dir_;
  std::string conf_;
  // Initialised after dir_ so dir_.file works, and destroyed before it. TMPDIR therefore points
  // into the test directory for exactly the test's lifetime.
  testsupport::ScopedEnv tmp_{"TMPDIR", dir_.file("tmp")};
};

TEST_F(HtmlRunnerTest, ArchiveIsReportedAndTheWorkDirectoryIsGone) {
  auto result =
      Link({"-name", "doc.txt", "-archive", "-dir", dir_.file("out"), "-out", "doc.mht"}, "chunk <p>Hello</p>\n");
  ASSERT_EQ(result.exitCode, 0) << result.failure;
  // Exactly two packets arrive: the ARCHIVE information first, then the end of the run.
  ASSERT_EQ(result.packets.size(), 2u);
  EXPECT_EQ(result.packets[0].type, 4);
  EXPECT_EQ(Archive(result), dir_.file("out/doc.mht"));
  EXPECT_TRUE(result.handshake);
  const std::string archive = testsupport::readFile(dir_.file("out/doc.mht"));
  EXPECT_NE(archive.find("Content-Location: converted.html\r\n\r\n" + Base64("<p>Hello</p>") + "\r\n"),
            std::string::npos);
  // Once the archive is written, the work directory under TMPDIR is removed.
  EXPECT_TRUE(Names(dir_.file("tmp")).empty());
  // Counts of 0 and 0: no hit information reaches the adapter.
  EXPECT_EQ(Log().find("SetHitInfo"), std::string::npos);
  // The run ends by shutting the filter API down, which uninitialises the adapter.
  const std::string log = Log();
  // Both the adapter's uninitialise line and the closing line are searched for only after the
  // shutdown starts.
  const size_t down = log.find("Shutting down file filter interfaces.");
  EXPECT_NE(down, std::string::npos) << log;
  EXPECT_NE(log.find("testadapter/UninitializeAdapter", down), std::string::npos) << log;
  EXPECT_NE(log.find("File filter interfaces shut down.", down), std::string::npos) << log;
}

// A caller killed outright: the worker does not wait for its conversion to
// end. Its converter goes with the office socket it holds outside the call's
// directory, and the call's directory goes too.
TEST_F(HtmlRunnerTest, AWorkerWhoseCallerIsGoneEndsAtOnceAndLeavesNothingBehind) {
  // A second adapter whose Convert forks a child that listens on socket and never ends.
  dir_.write("nopa.d/spawning.conf",
             std::string("[spawning]\nConvLib=") + SPAWNINGADAPTER_PATH + "\nEnable=Yes\nPriority=5\n");
  const std::string socket = dir_.file("OSL_PIPE_0_SingleOfficeIPC_caller_gone");
  testsupport::ScopedEnv socketPath("SPAWNING_ADAPTER_SOCKET", socket);
  testsupport::ScopedEnv pidFile("SPAWNING_ADAPTER_PIDFILE", dir_.file("converter.pid"));
  // The test adapter runs with the caller gone at once. The spawning adapter runs with the caller
  // gone only once the child's socket file exists, so its converter is surely running.
  const struct {
    const char* adapter;
    std::string closeOnceExists;  // "": the caller goes at once
  } cases[] = {{"test", ""}, {"spawning", socket}};
  for (const auto& c : cases) {
    // A call directory holding a conv1 subdirectory is set as TMPDIR. Each run must remove it
    // whole.
    const std::string callDir = dir_.file("tmp/orvoqel-call-test");
    fs::create_directories(callDir + "/conv1");
    testsupport::ScopedEnv callTmp("TMPDIR", callDir);
    linkpeer::PeerRequest request;
    request.argv = {HTMLRUNNER_PATH, "-ioversion", "1",        "-conf",    conf_,
                    "-name",         "doc.txt",    "-archive", "-adapter", c.adapter};
    // The scripted conversion takes far longer than the peer waits for the worker.
    request.document = "sleep 600000\nchunk <p>late</p>\n";
    request.sendHitList = true;
    request.closeOutputAtOnce = c.closeOnceExists.empty();
    request.closeOutputOnceExists = c.closeOnceExists;
    auto result = linkpeer::RunWorker(request);
    EXPECT_TRUE(result.failure.empty()) << c.adapter << ": " << result.failure;
    // Both cases must end with code 3, with no failure reported by the peer.
    EXPECT_EQ(result.exitCode, 3) << c.adapter;
    EXPECT_FALSE(fs::exists(callDir)) << c.adapter;
  }
  // The child's socket file must be gone. The check does not follow a link, so a leftover link is
  // also seen.
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
  int converter = 0;
  // The pid the spawning adapter wrote must be positive, which shows the child was started.
  std::ifstream(dir_.file("converter.pid")) >> converter;
  ASSERT_GT(converter, 0);
  std::ifstream stat("/proc/" + std::to_string(converter) + "/stat");
  std::string line;
  // Gone, or ended and not yet reaped by its new parent.
  if (std::getline(stat, line)) {
    // In /proc/<pid>/stat the state letter follows the ')' that closes the command name, plus one
    // space. rfind finds the last ')', in case the name itself holds one; 'Z' means ended but not
    // yet reaped.
    EXPECT_EQ(line[line.rfind(')') + 2], 'Z') << line;
  }
}

// Two hits and the word Hello come over the link, and two -highlight terms come from the command
// line. The adapter's log must list the three words as Hello, second, first, and the document
// after the hit list must convert unchanged.
TEST_F(HtmlRunnerTest, HitWordsReachTheAdapterAndTheDocumentFollowsIntact) {
  const std::string document = "chunk <p>Hello and hello again</p>\n";
  auto result = Link({"-name", "doc.txt", "-archive", "-highlight", "first", "-highlight", "second"}, document, true,
                     {{1, 5}, {11, 5}}, {"Hello"});
  ASSERT_EQ(result.exitCode, 0) << result.failure;
  const std::string path = Archive(result);
  // Without "-out" the archive gets a fresh name in the temporary directory.
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(dir_.file("tmp")));
  // The fresh archive name starts with qyc, and it is the only file left in tmp.
  EXPECT_EQ(fs::path(path).filename().string().rfind("qyc", 0), 0u) << path;
  EXPECT_NE(testsupport::readFile(path).find(Base64("<p>Hello and hello again</p>")), std::string::npos);
  EXPECT_EQ(Names(dir_.file("tmp")), std::vector<std::string>{fs::path(path).filename().string()});
  EXPECT_NE(Log().find("testadapter/SetHitInfo: 3 words: Hello,second,first"), std::string::npos) << Log();
}

// Raw hit lists sent ahead of the document. The cases are: a hit count of 2147483647 above
// kMaxHits (1048576), a word count of 1000000 above kMaxHitWords (10000), a first word of 2^30
// bytes above kMaxHitWordBytes (1024), and a negative length for word 2 after a valid 2-byte word
// "ab".
TEST_F(HtmlRunnerTest, OversizedHitListsAreRefusedBeforeAnyMemoryIsTaken) {
  const struct {
    std::string bytes;
    std::string reason;
  } cases[] = {
      {Int32(0x7FFFFFFF), "a count of 2147483647 hits exceeds the limit"},
      {Int32(0) + Int32(1000000), "a count of 1000000 hit words exceeds the limit"},
      {Int32(0) + Int32(1) + Int32(0x40000000), "hit word 1 has a length of 1073741824 bytes"},
      {Int32(0) + Int32(2) + Int32(2) + "ab" + Int32(-5), "hit word 2 has a length of -5 bytes"},
  };
  for (const auto& c : cases) {
    auto result = Link({"-name", "doc.txt", "-archive"}, c.bytes + "chunk never converted\n", false);
    EXPECT_NE(result.exitCode, 0);
    // The refusal gives exactly one error, no handshake and nothing in tmp.
    ASSERT_EQ(result.Errors().size(), 1u) << c.reason;
    EXPECT_NE(result.Errors()[0].find("Hit list refused: " + c.reason), std::string::npos) << result.Errors()[0];
    EXPECT_FALSE(result.handshake);
    EXPECT_TRUE(Names(dir_.file("tmp")).empty());
  }
}

// The leftover adapter fails after writing converted.html and a picture into the output directory.
// The archive must then hold only the test adapter's output.
TEST_F(HtmlRunnerTest, FilesOfAFailedFirstAdapterAreNotPacked) {
  dir_.write("nopa.d/leftover.conf",
             std::string("[leftover]\nConvLib=") + LEFTOVERADAPTER_PATH + "\nEnable=Yes\nPriority=5\n");
  auto result =
      Link({"-name", "doc.txt", "-archive", "-dir", dir_.file("out"), "-out", "doc.mht"}, "chunk <p>second</p>\n");
  ASSERT_EQ(result.exitCode, 0) << result.failure;
  const std::string archive = testsupport::readFile(Archive(result));
  EXPECT_NE(archive.find(Base64("<p>second</p>")), std::string::npos);
  EXPECT_EQ(archive.find("leftover.png"), std::string::npos);
  EXPECT_EQ(archive.find(Base64("half-written")), std::string::npos);
  EXPECT_NE(Log().find("The leftover adapter gave up half-way"), std::string::npos);
}

TEST_F(HtmlRunnerTest, FailedConversionSendsOneErrorAndLeavesNothingBehind) {
  auto named = Link({"-name", "doc.txt", "-archive", "-adapter", "test"}, "fail 7 4242 boom\n");
  EXPECT_EQ(named.exitCode, 7);
  EXPECT_EQ(named.Errors(), std::vector<std::string>{"Error when calling test.Convert: boom"});
  EXPECT_FALSE(named.handshake);  // the named adapter's error ends the run at once
  auto refused = Link({"-name", "doc.pdf", "-archive", "-adapter", "test"}, "chunk x\n");
  EXPECT_EQ(refused.exitCode, 255);
  ASSERT_EQ(refused.Errors().size(), 1u);
  EXPECT_EQ(refused.Errors()[0],
            "Conversion check failed for adapter \"test\". Adapter \"test\" does not recognize "
            "the format of the file \"doc.pdf\"");
  // A disabled adapter last in line is not the cause: no enabled one takes the type.
  dir_.write("nopa.d/off.conf", std::string("[off]\nConvLib=") + TESTADAPTER_PATH + "\nEnable=No\nPriority=30\n");
  auto none = Link({"-name", "doc.pdf", "-archive"}, "chunk x\n");
  EXPECT_NE(none.exitCode, 0);
  EXPECT_EQ(none.Errors(), std::vector<std::string>{"Orvoqel 1.6-1:0 HTML conversion application failed: No enabled "
                                                    "adapter converts files of the type of \"doc.pdf\" to HTML."});
  EXPECT_TRUE(none.handshake);
  EXPECT_TRUE(Names(dir_.file("tmp")).empty());
}

// Console mode with -in and -out, run from the test directory, so the relative out path
// sub/page.html resolves inside it.
TEST_F(HtmlRunnerTest, ConsoleOutWithADirectoryPartWritesIntoThatDirectory) {
  const std::string doc = dir_.write("doc.txt", "chunk <p>by hand</p>\n");
  fs::create_directories(dir_.file("sub"));
  std::vector<const char*> argv{HTMLRUNNER_PATH, "-tty", "-conf",         conf_.c_str(), "-in",
                                doc.c_str(),     "-out", "sub/page.html", nullptr};
  const std::string cwd = fs::current_path();
  // The child inherits the working directory, so it is switched before the run and restored right
  // after.
  fs::current_path(dir_.path());
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  uint32_t pid = 0;
  // All three standard streams of the child go to /dev/null, and the call's result is checked as
  // the exit code.
  const int code = static_cast<int>(KvoExecArgv(argv.data(), 1, null, null, null, &pid));
  close(null);
  fs::current_path(cwd);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(testsupport::readFile(dir_.file("sub/page.html")), "<p>by hand</p>");
}

}  // namespace
