// The hub's last error and its log emission.
#include <string>

#include "hub_fixture.h"

namespace hubtest {
namespace {

using LastErrorTest = HubTest;

// Worked case: 512 b's come back as 510, so the cut length is one below the longest text kept
// whole.
TEST_F(LastErrorTest, TextsUpTo511AreKeptAndLongerOnesCutTo510) {
  std::string text511(511, 'a');
  EXPECT_EQ(NopaSetLastError(52999, "%s", text511.c_str()), 52999);
  EXPECT_EQ(LastError(), std::make_pair(52999, text511));

  std::string text512(512, 'b');
  NopaSetLastError(52003, "%s", text512.c_str());
  EXPECT_EQ(LastError(), std::make_pair(52003, std::string(510, 'b')));

  std::string huge(3000, 'c');  // beyond the 2048-byte format buffer too
  NopaSetLastError(52004, "%s", huge.c_str());
  EXPECT_EQ(LastError().second, std::string(510, 'c'));
}

TEST_F(LastErrorTest, GetterNeverWritesPastTheBuffer) {
  struct Case {
    const char* text;
    int size;
    std::string expected;  // the 16-byte buffer afterwards
  };
  // The getter copies at most size - 2 characters, then a zero. Size 10 gives 8 of 9 characters,
  // sizes 1 and 2 give only the zero, and size 0 leaves the buffer untouched.
  const Case cases[] = {
      {"123456789", 0, std::string(16, '#')},
      {"123456789", 1, std::string("\0", 1) + std::string(15, '#')},
      {"123456789", 2, std::string("\0", 1) + std::string(15, '#')},
      {"123456789", 10, std::string("12345678\0", 9) + std::string(7, '#')},
      {"12345678", 10, std::string("12345678\0", 9) + std::string(7, '#')},
      {"1234567", 10, std::string("1234567\0", 8) + std::string(8, '#')},
  };
  for (const Case& c : cases) {
    NopaSetLastError(52002, "%s", c.text);
    std::string buffer(16, '#');
    EXPECT_EQ(NopaGetLastError(buffer.data(), c.size), 52002);
    EXPECT_EQ(buffer, c.expected) << c.text << " size " << c.size;
  }
  // A null buffer still returns the stored code.
  EXPECT_EQ(NopaGetLastError(nullptr, 10), 52002);
}

TEST_F(LastErrorTest, SetterLogsAtLevelTwoAndStoresTextsUnchanged) {
  logs_.clear();
  // The text arrives as the argument to %s, so its own % signs are stored and logged literally.
  NopaSetLastError(52005, "%s", "50%s of %d");
  ASSERT_EQ(logs_.size(), 1u);
  EXPECT_EQ(logs_[0].level, 2);
  EXPECT_EQ(logs_[0].code, 52005);
  EXPECT_EQ(logs_[0].text, "50%s of %d");
  EXPECT_EQ(LastError(), std::make_pair(52005, std::string("50%s of %d")));

  // Clearing stores code 0 and an empty text and logs nothing.
  NopaSetLastError(0, "%s", "");
  EXPECT_EQ(logs_.size(), 1u);
  EXPECT_EQ(LastError(), std::make_pair(0, std::string()));
}

TEST_F(LastErrorTest, LogLevelLimitsWhatIsSent) {
  std::vector<std::string> sent;
  // The captureless lambda converts to the plain function pointer the hub takes. It is installed
  // at the given level, then the lines sent for one level-2 error are counted.
  auto sentAt = [&sent](int level) {
    sent.clear();
    NopaSetLogCallback(
        [](void* user, int, int, const char* text) { static_cast<std::vector<std::string>*>(user)->push_back(text); },
        level, &sent);
    NopaSetLastError(52001, "an error");
    return sent.size();
  };
  // A level-2 error is sent only when the callback's level is at least 2.
  EXPECT_EQ(sentAt(2), 1u);
  EXPECT_EQ(sentAt(1), 0u);
  EXPECT_EQ(sentAt(0), 0u);
  NopaSetLogCallback(nullptr, 5, nullptr);
  // With no callback the setter still stores and returns the code.
  EXPECT_EQ(NopaSetLastError(52001, "no sink"), 52001);
}

}  // namespace
}  // namespace hubtest
