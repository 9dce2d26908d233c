// textrunner over the worker link, against the peer that plays the caller.
#include <string>
#include <vector>

#include "runner_fixture.h"

namespace textrunner {
namespace {

using linkpeer::Packet;

std::vector<int> Types(const linkpeer::PeerResult& result) {
  std::vector<int> types;
  for (const Packet& packet : result.packets) types.push_back(packet.type);
  return types;
}

TEST_F(RunnerTest, StreamedDocumentComesBackAsPacketsAndHandshake) {
  auto result = Link({"-name", "dir/doc.txt"}, "property Title=Gr%C3%BC\nproperty Author=Ann\nchunk Hello world\n");
  EXPECT_TRUE(result.failure.empty()) << result.failure;
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(Types(result), (std::vector<int>{2, 2, 1, 2, 5}));
  EXPECT_EQ(result.Text(), "Hello world");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Script escapes are not decoded in property lines: the value stays as written.
  EXPECT_EQ(result.Properties(), (Pairs{{"Title", "Gr%C3%BC"}, {"Author", "Ann"}, {"VEVIZADIZERORUVUZ", "test"}}));
  EXPECT_TRUE(result.handshake);
}

TEST_F(RunnerTest, HeldBackTextIsJoinedWithoutAnExtraBlank) {
  // 1006 bytes are held; the next chunk passes 1024 bytes, the part up to the
  // last blank goes out and "bcdefghij..." follows in the final flush.
  const std::string first = std::string(1000, 'a') + " bcdef";
  const std::string second = "ghij" + std::string(100, 'x') + "\n\n";
  auto result = Link({"-name", "doc.txt"}, "chunk " + first + "\nchunk " + second + "\n");
  ASSERT_EQ(result.exitCode, 0) << result.failure;
  std::vector<std::string> texts;
  for (const Packet& packet : result.packets) {
    if (packet.type == 1) texts.push_back(packet.text);
  }
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], std::string(1000, 'a') + " ");
  EXPECT_EQ(texts[1], "bcdefghij" + std::string(100, 'x'));  // trailing white space trimmed at the end
}

TEST_F(RunnerTest, TextWithoutWhiteSpaceGoesOutWholeAndLargeDocumentsStream) {
  // 300 KB of comment lines make the adapter read far past the first chunk.
  std::string document;
  while (document.size() < 300000) document += "# " + std::string(98, 'c') + "\n";
  document += "chunk " + std::string(1500, 'w') + "\n";
  auto result = Link({"-name", "big.txt"}, document);
  ASSERT_EQ(result.exitCode, 0) << result.failure;
  ASSERT_GE(result.packets.size(), 1u);
  EXPECT_EQ(result.packets[0].type, 1);
  EXPECT_EQ(result.packets[0].text, std::string(1500, 'w'));
}

TEST_F(RunnerTest, DocumentLongerThanTheWorkersCacheIsAnErrorThatSaysSo) {
  // Comment lines past the cache's 134,217,727 bytes, the text at their end.
  std::string document;
  document.reserve(135000000);
  const std::string comment = "# " + std::string(97, 'c') + "\n";
  while (document.size() < 134217727 + 1000) document += comment;
  document += "chunk text past the cut\n";
  auto result = Link({"-name", "huge.txt"}, document);
  std::string().swap(document);
  EXPECT_NE(result.exitCode, 0);
  EXPECT_EQ(result.Text().find("past the cut"), std::string::npos);
  ASSERT_EQ(result.Errors().size(), 1u) << result.failure;
  EXPECT_NE(result.Errors()[0].find("The document is longer than 134217727 bytes, the most a worker takes; it was cut "
                                    "there."),
            std::string::npos)
      << result.Errors()[0];
}

TEST_F(RunnerTest, InputFileMeansOneConnectionOnly) {
  auto result = Link({"-in", Doc("doc.txt", "chunk from the file\n")}, "");
  EXPECT_EQ(result.exitCode, 0) << result.failure;
  EXPECT_EQ(result.Text(), "from the file");
  EXPECT_TRUE(result.handshake);
}

TEST_F(RunnerTest, WithoutIoVersionTheLegacyFramingIsSpoken) {
  auto result = Link({"-name", "doc.txt"}, "property Title=T\nchunk legacy text\n", true);
  EXPECT_TRUE(result.failure.empty()) << result.failure;
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(Types(result), (std::vector<int>{2, 1, 2, 5}));
  EXPECT_EQ(result.Text(), "legacy text");
  EXPECT_EQ(result.packets[0].name, "Title");
  EXPECT_EQ(result.packets[0].value, "T");
}

TEST_F(RunnerTest, NamedAdapterFailureEndsWithoutHandshakeUnlessFallingBack) {
  const std::string failing = "fail 7 4242 boom %s %n\n";
  auto alone = Link({"-name", "doc.txt", "-adapter", "test"}, failing);
  EXPECT_EQ(alone.exitCode, 7);
  EXPECT_EQ(alone.Errors(), (std::vector<std::string>{"Error when calling test.Convert: boom %s %n"}));
  EXPECT_FALSE(alone.handshake);
  EXPECT_TRUE(alone.endOfStream);

  auto fallback = Link({"-name", "doc.txt", "-adapter", "test", "-fallback"}, failing);
  EXPECT_EQ(fallback.exitCode, 7);
  EXPECT_EQ(fallback.Errors(),
            (std::vector<std::string>{
                "Orvoqel 1.6-1:0 text extraction application failed: Error when calling test.Convert: boom %s %n"}));
  EXPECT_TRUE(fallback.handshake);

  auto refused = Link({"-name", "doc.pdf", "-adapter", "test"}, "chunk x\n");
  EXPECT_EQ(refused.exitCode, 1);
  ASSERT_EQ(refused.Errors().size(), 1u);
  EXPECT_EQ(refused.Errors()[0].rfind("Conversion check failed for adapter \"test\".", 0), 0u);
  EXPECT_FALSE(refused.handshake);
}

TEST_F(RunnerTest, ACallerThatGoesAwayFailsTheRun) {
  // Some 600 KB of text: far more than the sockets hold, so sends must fail.
  std::string document;
  for (int i = 0; i < 300; ++i) document += "chunk " + std::string(2000, 'w') + " end\n";
  linkpeer::PeerRequest request;
  request.argv = {TEXTRUNNER_PATH, "-ioversion", "1", "-conf", conf_, "-unicode", "-name", "doc.txt"};
  request.document = document;
  request.closeOutputAtOnce = true;
  auto result = linkpeer::RunWorker(request);
  EXPECT_TRUE(result.failure.empty()) << result.failure;
  // Ended by its watch of the caller, or by the failed sends if they came first.
  EXPECT_TRUE(result.exitCode == 3 || result.exitCode == 255) << result.exitCode;
}

TEST_F(RunnerTest, FailedFilterApiStartIsReportedOnTheLink) {
  linkpeer::PeerRequest request;
  request.argv = {TEXTRUNNER_PATH, "-ioversion", "1", "-conf", dir_.file("absent.conf"), "-name", "doc.txt"};
  request.document = "chunk x\n";
  auto result = linkpeer::RunWorker(request);
  EXPECT_EQ(result.exitCode, 255);
  ASSERT_EQ(result.Errors().size(), 1u);
  EXPECT_EQ(result.Errors()[0].rfind("File filter API initialization failed. ", 0), 0u);
  EXPECT_FALSE(result.handshake);
}

}  // namespace
}  // namespace textrunner
