// End to end: record -> norbhost -> libhostext.so -> textrunner -> restfilter
// -> the Tika-protocol server -> the record's fields, with documents made at
// test time in every form the server can hand over. The server is started
// once for the program, on a port of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "baselib/process.h"
#include "documents.h"
#include "host_tree.h"

namespace {

namespace fs = std::filesystem;
using hosttest::CallResult;
using hosttest::HostRun;
using hosttest::HostTree;

// Reports whether a TCP connect to the loopback port succeeds; the socket is closed either way, so
// each probe costs one short connection.
bool listening(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// The tree with the real textrunner, the filter configuration on a port of
// our own and the server listening there.
class ServerEnvironment : public ::testing::Environment {
public:
  // Shared with every test; set by SetUp and cleared by TearDown, so a test that runs after
  // TearDown would dereference null.
  static HostTree* tree;

  void SetUp() override {
    ASSERT_TRUE(fs::exists(std::string(HOST_JAVA_DIR) + "/orvoqel_zodezod.jar"))
        << "the Tika server jars were not built";
    tree_ = std::make_unique<HostTree>(std::string(HOST_BIN_DIR) + "/textrunner");
    tree = tree_.get();
    port_ = tree->port();
    // Links the tree's lib/java to the built jars, so the classpath below names them through the
    // tree.
    fs::create_directory_symlink(HOST_JAVA_DIR, tree->path("lib/java"));
    // The filter configuration gets this tree's port, so the filter talks to the server started
    // below and not to another one.
    testsupport::CopyFilterConfiguration(HOST_CONF_DIR, tree->path("conf"), port_);
    fs::copy_file(std::string(HOST_CONF_DIR) + "/std_properties.conf", tree->path("conf/std_properties.conf"));
    tree->write("conf/hostext.conf", "AseLogLevel=4\nAseLogDirectory=../log\n");
    tree->createStore("DOCS");
    std::string classPath =
        tree->path("lib/java/orvoqel_zodezod.jar") + ":" + tree->path("lib/java/tika-server-orvoqel.jar");
    std::string port = std::to_string(port_);
    // The array needs const char* pointers, so classPath and port must live until the launch
    // returns; argv[0] is then replaced by an absolute path held in a string of the same lifetime.
    const char* argv[] = {"java", "-Xmx512m",   "-cp",  classPath.c_str(), "ag.pellam.orvo.filefilter.zodezod.Main",
                          "-p",   port.c_str(), nullptr};
    std::string java = "/usr/bin/java";
    argv[0] = java.c_str();
    // A zero return is the only success; server_ then holds the handle that TearDown kills.
    ASSERT_EQ(KvoExecArgv(argv, 0, -1, -1, -1, &server_), 0u);
    // A bound far above a Java start on a busy machine; it ends once the port answers.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    // Polls every 100 ms; the loop ends on the first successful connect or at the deadline.
    while (!listening(port_) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Probes once more after the loop, because leaving the loop alone does not say whether the
    // port answered or the deadline passed.
    ASSERT_TRUE(listening(port_)) << "the Tika server did not start";
  }

  void TearDown() override {
    // server_ stays 0 when the launch failed, so TearDown kills nothing then.
    if (server_ != 0) {
      KvoKillProcessTree(server_);
      KvoWaitProcess(server_, 10000, nullptr);
    }
    // The static pointer is cleared before the tree it points into is destroyed.
    tree = nullptr;
    tree_.reset();
  }

private:
  std::unique_ptr<HostTree> tree_;
  int port_ = 0;
  uint32_t server_ = 0;
};

HostTree* ServerEnvironment::tree = nullptr;

struct Format {
  const char* extension;
  std::string (*make)(const hosttest::DocumentText&);
  bool properties;  // title and author reach the server
};

// RTF is the only format whose title and author are not checked; its body and blob are still
// checked.
const Format kFormats[] = {
    {"pdf", hosttest::MakePdf, true},  {"docx", hosttest::MakeDocx, true}, {"odt", hosttest::MakeOdt, true},
    {"rtf", hosttest::MakeRtf, false}, {"html", hosttest::MakeHtml, true},
};

// Sends the text to BODY, the property names and values to PROP_NAME and PROP_VALUE, and maps
// title and authors to TITLE and AUTHOR.
const std::vector<std::string> kArguments = {"-arg", "TEXTFIELD=BODY",
                                             "-arg", "PROPNAMEFIELD=PROP_NAME",
                                             "-arg", "PROPVALUEFIELD=PROP_VALUE",
                                             "-arg", "PROPERTYMAP=title=TITLE,authors=AUTHOR"};

// Five formats times four forms give twenty calls, each on its own record r1 to r20, so no call
// sees another's fields.
TEST(EndToEnd, EveryFormatInEveryFormReachesTheFields) {
  HostTree& tree = *ServerEnvironment::tree;
  int n = 0;
  for (const Format& f : kFormats) {
    // The body and title carry the extension, so a text that came from another format's document
    // would not match.
    hosttest::DocumentText d{std::string("Quarterly figures of the ") + f.extension + " department",
                             "Plan " + std::string(f.extension), "Ada Quill"};
    const std::string bytes = f.make(d);
    const std::string file = tree.write(std::string("sample.") + f.extension, bytes);
    struct Form {
      const char* name;
      std::vector<std::string> args;
    } forms[] = {
        {"path", {"-path", file}},
        {"file", {"-file", file, "-arg", std::string("FILENAME=sample.") + f.extension}},
        {"memory", {"-memory", file, "-arg", std::string("FILENAME=sample.") + f.extension}},
        // No name: the file type is found from the blob's content.
        {"blob", {"-blob"}},
    };
    for (const Form& form : forms) {
      SCOPED_TRACE(std::string(f.extension) + " as " + form.name);
      std::string record = "r" + std::to_string(++n);
      std::vector<std::string> args = form.args;
      // The blob form creates the record with the document as its blob in the same run; the other
      // forms first create an empty record from /dev/null with no call made.
      if (std::string(form.name) == "blob") args.insert(args.end(), {"-create", file});
      else ASSERT_EQ(tree.run({"-create", "/dev/null", "-call", "none", "DOCS", record}).exitCode, 0);
      args.insert(args.end(), kArguments.begin(), kArguments.end());
      args.insert(args.end(), {"DOCS", record});
      HostRun r = tree.run(args);
      ASSERT_TRUE(r.ran()) << r.err;
      CallResult c = r.first();
      EXPECT_EQ(c.result(), 1) << c.message();
      // A substring test, since the extracted text may carry more than the body, such as other
      // whitespace.
      EXPECT_NE(c.text("BODY").find(d.body), std::string::npos) << c.text("BODY");
      if (f.properties) {
        EXPECT_EQ(c.items("TITLE"), std::vector<std::string>({d.title}));
        EXPECT_EQ(c.items("AUTHOR"), std::vector<std::string>({d.author}));
      }
      std::vector<std::string> names = c.items("PROP_NAME");
      // This property name must be reported for every format and form.
      EXPECT_NE(std::find(names.begin(), names.end(), "VEVIZADIZERORUVUZ"), names.end());
      // The record's blob holds the document once.
      EXPECT_EQ(c.blob("DOC"), bytes);
    }
  }
}

// One run with eight threads creates records t1 to t8 from the same DOCX and extracts each of
// them.
TEST(EndToEnd, EightCallsAtOnceGiveEightRecords) {
  HostTree& tree = *ServerEnvironment::tree;
  hosttest::DocumentText d{"Eight records of one letter", "Letter", "Bo Reed"};
  std::string file = tree.write("letter.docx", hosttest::MakeDocx(d));
  std::vector<std::string> args = {"-threads", "8", "-create", file, "-blob"};
  args.insert(args.end(), kArguments.begin(), kArguments.end());
  args.insert(args.end(), {"DOCS", "t"});
  HostRun r = tree.run(args);
  ASSERT_TRUE(r.ran()) << r.err;
  ASSERT_EQ(r.json["calls"].items.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    CallResult c{r.json["calls"][i]};
    // The calls come back in record order, numbered from 1.
    EXPECT_EQ(c.call["record"].text, "t" + std::to_string(i + 1));
    EXPECT_EQ(c.result(), 1) << c.message();
    EXPECT_NE(c.text("BODY").find(d.body), std::string::npos);
    EXPECT_EQ(c.items("TITLE"), std::vector<std::string>({"Letter"}));
  }
}

// The record is created with the broken PDF as its blob first; the extraction then reads it from
// the blob under a .pdf name.
TEST(EndToEnd, AWorkerErrorReachesTheServerAndLeavesTheRecord) {
  HostTree& tree = *ServerEnvironment::tree;
  std::string file = tree.write("broken.pdf", "%PDF-1.4\nnot really a document\n");
  ASSERT_EQ(tree.run({"-create", file, "-call", "none", "DOCS", "broken"}).exitCode, 0);
  std::vector<std::string> args = {"-blob", "-arg", "FILENAME=broken.pdf"};
  args.insert(args.end(), kArguments.begin(), kArguments.end());
  args.insert(args.end(), {"DOCS", "broken"});
  HostRun r = tree.run(args);
  ASSERT_TRUE(r.ran()) << r.err;
  CallResult c = r.first();
  EXPECT_EQ(c.result(), 0);
  // rfind at position 0 tests that the message starts with the prefix; the worker's own text
  // follows it.
  EXPECT_EQ(c.message().rfind("Text extraction error. ", 0), 0u) << c.message();
  EXPECT_EQ(c.text("BODY"), "");
  EXPECT_TRUE(c.items("PROP_NAME").empty());
  // The blob still equals the file byte for byte: a failed call neither drops nor stores the
  // document again.
  EXPECT_EQ(c.blob("DOC"), hosttest::ReadFile(file));
}

}  // namespace

// The environment is registered before RUN_ALL_TESTS, so the server starts once for all tests and
// googletest owns and deletes the object.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ServerEnvironment());
  return RUN_ALL_TESTS();
}
