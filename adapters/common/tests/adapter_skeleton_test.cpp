// The adapter skeleton on its own: error store, copy rule, log relay, setters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adaptercommon/adapter_skeleton.h"

using namespace adaptercommon;

namespace {

// One relayed log line, copied so that it outlives the callback's text pointer.
struct Relayed {
  int level;
  int code;
  std::string text;
};

std::vector<Relayed> g_lines;

// Checks that the user pointer handed to StoreLogCallback comes back unchanged with every line.
void Capture(void* user, int level, int code, const char* text) {
  EXPECT_EQ(user, &g_lines);
  g_lines.push_back({level, code, text});
}

class SkeletonTest : public ::testing::Test {
protected:
  // The sinks are process-wide and outlive each test, so every test starts with all three
  // callbacks cleared.
  void SetUp() override {
    g_lines.clear();
    StoreLogCallback(nullptr, 0, nullptr);
    StoreConversionCallback(nullptr, nullptr);
    StorePropertyCallback(nullptr, nullptr);
  }
};

// The buffer holds 16 '#' bytes, so any byte the copy leaves untouched is visible. size may be
// smaller than the buffer, or negative, to test the limits.
std::string Copied(int size, int* code = nullptr) {
  std::string buffer(16, '#');
  int result = CopyLastConversionError(buffer.data(), size);
  if (code != nullptr) *code = result;
  return buffer;
}

// 511 characters are kept whole; 600 characters come back cut to 510.
TEST_F(SkeletonTest, ErrorTextsAreKeptUpTo511AndCutTo510Beyond) {
  std::string text511(511, 'a');
  SetLastConversionError(2020, "%s", text511.c_str());
  EXPECT_EQ(std::string(LastConversionErrorText()), text511);

  std::string text600(600, 'b');
  // SetLastConversionError returns the code it stores.
  EXPECT_EQ(SetLastConversionError(2020, "%s", text600.c_str()), 2020);
  char buffer[1024];
  EXPECT_EQ(CopyLastConversionError(buffer, sizeof(buffer)), 2020);
  EXPECT_EQ(std::string(buffer), std::string(510, 'b'));

  // Texts are stored, never used as formats again.
  SetLastConversionErrorText(2999, "100%s done");
  EXPECT_EQ(CopyLastConversionError(buffer, sizeof(buffer)), 2999);
  EXPECT_STREQ(buffer, "100%s done");
}

TEST_F(SkeletonTest, CopyRuleNeverWritesPastTheBuffer) {
  struct Case {
    const char* text;
    int size;
    std::string expected;  // the 16-byte buffer afterwards
  };
  // A size of 0 or below writes nothing. Sizes 1 and 2 write only the terminator. A size of 10
  // writes 8 characters and a terminator, for a 9-character text and an 8-character text alike. An
  // empty text writes just the terminator.
  const Case cases[] = {
      {"123456789", 0, std::string(16, '#')},
      {"123456789", -5, std::string(16, '#')},
      {"123456789", 1, std::string("\0", 1) + std::string(15, '#')},
      {"123456789", 2, std::string("\0", 1) + std::string(15, '#')},
      {"123456789", 10, std::string("12345678\0", 9) + std::string(7, '#')},
      {"12345678", 10, std::string("12345678\0", 9) + std::string(7, '#')},
      {"", 10, std::string("\0", 1) + std::string(15, '#')},
  };
  for (const Case& c : cases) {
    SetLastConversionErrorText(2001, c.text);
    int code = 0;
    EXPECT_EQ(Copied(c.size, &code), c.expected) << c.text << " size " << c.size;
    EXPECT_EQ(code, 2001);
  }
  // Passes only if a null buffer causes no write and no crash.
  CopyLastConversionError(nullptr, 10);  // a null buffer is ignored
}

TEST_F(SkeletonTest, TextEncodingAcceptsOnlyUtfNames) {
  for (const char* name : {"UTF-16", "utf8", "Utf", "UTF-8"}) {
    // An earlier error is set on every pass to show that an accepted name clears it.
    SetLastConversionError(2999, "earlier");
    EXPECT_EQ(AcceptTextEncoding(name), 0) << name;
    EXPECT_STREQ(TextEncoding(), name);
    EXPECT_EQ(LastConversionErrorCode(), 0);
  }
  EXPECT_EQ(AcceptTextEncoding("latin1"), AdapterErrorInvalidArgument);
  EXPECT_STREQ(LastConversionErrorText(), "Encoding \"latin1\" is not supported by this adapter.");
  // "UTF-8" was the last name accepted in the loop above.
  EXPECT_STREQ(TextEncoding(), "UTF-8");  // a refused name leaves the stored one
  EXPECT_EQ(AcceptTextEncoding(nullptr), AdapterErrorInvalidArgument);

  // 3 + 400 = 403 bytes, which is more than the 255 the store keeps.
  std::string longName = "utf" + std::string(400, 'x');
  EXPECT_EQ(AcceptTextEncoding(longName.c_str()), 0);
  EXPECT_EQ(std::string(TextEncoding()), longName.substr(0, 255));
}

TEST_F(SkeletonTest, SettersClearTheError) {
  // Sets a failure, runs the setter, and checks that both the code and the copied text are now
  // empty.
  auto failThen = [](auto call) {
    SetLastConversionError(2020, "failed");
    EXPECT_EQ(call(), 0);
    char buffer[32] = "x";
    EXPECT_EQ(CopyLastConversionError(buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "");
  };
  failThen([] { return StoreLogCallback(Capture, 5, &g_lines); });
  failThen([] { return StoreConversionCallback(nullptr, nullptr); });
  failThen([] { return StorePropertyCallback(nullptr, nullptr); });
  failThen([] { return IgnorePropertyCallback(nullptr, nullptr); });
  failThen([] { return FinishUninitialize(); });
}

TEST_F(SkeletonTest, LogRelayHonoursTheStoredLevel) {
  // With no callback stored, nothing is relayed at any level.
  LogMessage(1, 0, "no callback yet");
  EXPECT_TRUE(g_lines.empty());

  // The stored level 3 drops level 4 as too verbose and level 0 as out of range; only the level-3
  // line comes through.
  StoreLogCallback(Capture, 3, &g_lines);
  LogMessage(4, 0, "information");
  LogMessage(0, 0, "level zero");
  LogMessage(3, 2003, "waiting %d", 7);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0].level, 3);
  EXPECT_EQ(g_lines[0].code, 2003);
  EXPECT_EQ(g_lines[0].text, "waiting 7");
  EXPECT_TRUE(LogEnabled(3));
  EXPECT_FALSE(LogEnabled(4));
}

// A 10000-character line comes back as 8191 characters through LogMessage and as 4095 through a
// 4096-byte LogMessageSized.
TEST_F(SkeletonTest, LogLinesAreCutToTheRelayBuffer) {
  StoreLogCallback(Capture, 5, &g_lines);
  std::string huge(10000, 'z');
  LogMessage(5, 0, "%s", huge.c_str());
  LogMessageSized(4096, 5, 0, "%s", huge.c_str());
  ASSERT_EQ(g_lines.size(), 2u);
  EXPECT_EQ(g_lines[0].text.size(), 8191u);
  EXPECT_EQ(g_lines[1].text.size(), 4095u);
}

TEST_F(SkeletonTest, OutputAndPropertiesReachOnlyStoredSinks) {
  struct Sink {
    std::string data, mime, name, value;
    int nameLength = -1, valueLength = -1;
  } sink;
  // Neither call has a sink yet, so both must be silent and must not crash.
  DeliverOutput("text/plain", reinterpret_cast<const unsigned char*>("x"), 1);
  DeliverProperty("Author", "Ann");
  EXPECT_FALSE(HasConversionCallback());

  StoreConversionCallback(
      [](const char* mime, const char* text2, const unsigned char* data, int length, void* user) {
        auto* s = static_cast<Sink*>(user);
        EXPECT_EQ(text2, nullptr);
        s->mime = mime;
        s->data.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
      },
      &sink);
  StorePropertyCallback(
      [](const char* name, int nameLength, const char* value, int valueLength, void* user) {
        auto* s = static_cast<Sink*>(user);
        s->name = name;
        s->value = value;
        s->nameLength = nameLength;
        s->valueLength = valueLength;
      },
      &sink);
  DeliverOutput("text/html", reinterpret_cast<const unsigned char*>("<p>"), 3);
  // "Élan" is five bytes in UTF-8, so the checks below expect a value length of 5, not 4.
  DeliverProperty("Title", "Élan");
  EXPECT_EQ(sink.mime, "text/html");
  EXPECT_EQ(sink.data, "<p>");
  EXPECT_EQ(sink.name, "Title");
  EXPECT_EQ(sink.nameLength, 5);
  EXPECT_EQ(sink.value, "Élan");
  EXPECT_EQ(sink.valueLength, 5);
}

}  // namespace
