// Text chunks reach the caller ending on whole UTF-8 characters.
#include <string>
#include <vector>

#include "hub_fixture.h"

namespace hubtest {
namespace {

// Each test uses adapter "t", enabled and loaded once in SetUp, and converts scripted documents
// through it.
class Utf8ChunksTest : public HubTest {
protected:
  void SetUp() override {
    HubTest::SetUp();
    // The section must enable the adapter and name the fixture's library, or loading the adapter
    // fails.
    ASSERT_EQ(Init("[t]\nEnable=yes\nConvLib=" + Lib() + "\n"), 0);
    ASSERT_EQ(NopaLoadAdapter("t", 1), 0);
  }

  // Writes a script with a "mime" line and then one "chunk" line per chunk. It registers
  // CaptureChunk, runs one whole conversion, and returns what the callback received, in order.
  std::vector<std::string> Deliver(const std::string& mime, const std::vector<std::string>& chunks) {
    std::string script = "mime " + mime + "\n";
    for (const std::string& chunk : chunks) script += "chunk " + chunk + "\n";
    std::string doc = Write("doc.txt", script);
    Captured out;
    EXPECT_EQ(NopaSetConversionCallback("t", CaptureChunk, &out), 0);
    ConversionHandle handle = NopaOpenFile("t", 1, doc.c_str());
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(NopaConvert("t", handle, ""), 0);
    NopaClose("t", handle);
    return out.chunks;
  }
};

// Only text/plain, in any case, holds back an incomplete trailing sequence. "ab%E2%82" then
// "%ACcd" arrive as "ab" and then "\xE2\x82\xAC" + "cd". Other types and stray continuation bytes
// pass as split, a tail left at the end of the document comes out as its own chunk, and an empty
// chunk still arrives.
TEST_F(Utf8ChunksTest, IncompleteTrailingSequencesWaitForTheNextChunk) {
  struct Case {
    const char* name;
    const char* mime;
    std::vector<std::string> chunks;    // %XX escapes
    std::vector<std::string> expected;  // as delivered
  };
  const Case cases[] = {
      {"two of three bytes",
       "text/plain",
       {"ab%E2%82", "%ACcd"},
       {"ab",
        "\xE2\x82\xAC"
        "cd"}},
      {"lead byte alone", "TEXT/PLAIN", {"ab%C3", "%A9!"}, {"ab", "\xC3\xA9!"}},
      {"three of four bytes", "text/plain", {"x%F0%9F%98", "%80"}, {"x", "\xF0\x9F\x98\x80"}},
      {"whole four bytes", "text/plain", {"x%F0%9F%98%80"}, {"x\xF0\x9F\x98\x80"}},
      {"whole two bytes", "text/plain", {"%C3%A9", "z"}, {"\xC3\xA9", "z"}},
      {"html is not held",
       "text/html",
       {"ab%E2%82", "%ACcd"},
       {"ab\xE2\x82",
        "\xAC"
        "cd"}},
      {"null type is not held", "-", {"ab%E2%82", "%AC"}, {"ab\xE2\x82", "\xAC"}},
      {"stray continuation bytes", "text/plain", {"a%80%80", "b"}, {"a\x80\x80", "b"}},
      {"one byte at a time",
       "text/plain",
       {"a", "%E2", "%82", "%ACb"},
       {"a",
        "\xE2\x82\xAC"
        "b"}},
      {"tail at the end of the document", "text/plain", {"ab%E2%82"}, {"ab", "\xE2\x82"}},
      {"empty chunk", "text/plain", {"", "a"}, {"", "a"}},
  };
  // Every case gets its own document and conversion; the name marks a failing case.
  for (const Case& c : cases) EXPECT_EQ(Deliver(c.mime, c.chunks), c.expected) << c.name;
}

// With UTF-16 set, bytes pass as split. Setting "utf-8" in lower case turns holding back on again.
TEST_F(Utf8ChunksTest, OtherEncodingsPassChunksUnchanged) {
  ASSERT_EQ(NopaSetTextEncoding("t", "UTF-16"), 0);
  EXPECT_EQ(Deliver("text/plain", {"ab%E2%82", "%AC"}), (std::vector<std::string>{"ab\xE2\x82", "\xAC"}));
  ASSERT_EQ(NopaSetTextEncoding("t", "utf-8"), 0);
  EXPECT_EQ(Deliver("text/plain", {"ab%E2%82", "%AC"}), (std::vector<std::string>{"ab", "\xE2\x82\xAC"}));
}

// With no callback the conversion still succeeds. The held "%E2" must not reach the next document,
// which delivers exactly "next".
TEST_F(Utf8ChunksTest, WithoutACallerCallbackChunksAreDropped) {
  std::string doc = Write("doc.txt", "chunk dropped%E2\n");
  ASSERT_EQ(NopaSetConversionCallback("t", nullptr, nullptr), 0);
  ConversionHandle handle = NopaOpenFile("t", 1, doc.c_str());
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(NopaConvert("t", handle, ""), 0);
  NopaClose("t", handle);
  // Nothing is left over for the next document either.
  EXPECT_EQ(Deliver("text/plain", {"next"}), (std::vector<std::string>{"next"}));
}

}  // namespace
}  // namespace hubtest
