/*
 * Tests the logger interface and the file logger. RecordingLogger overrides PrintLog, so the test
 * sees the text that IKvoLogger's level methods format and pass on. The level starts at
 * LOG_LEVEL_NONE, which drops every line; a line is written only when its level is within the one
 * set. KvoFileLogger writes lines such as "[  ERROR] Ctx: #5 bad thing", with an optional date, to
 * a file opened by SetFile or CompleteFile only after a level is set. It refuses symbolic links
 * and unknown modes, can borrow or own a FILE*, and keeps the lines of concurrent threads whole.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "baselib/logger.hpp"
#include "test_support.h"

namespace {

using testsupport::readFile;
using testsupport::TempDir;

struct Printed {
  tagELogLevel level;
  std::string context;
  int code;
  std::string message;
};

// Records what the formatting slots hand to PrintLog.
class RecordingLogger : public IKvoLogger {
public:
  void PrintLog(tagELogLevel lineLevel, const char* context, int code, const char* message) override {
    // A null context is stored as "<null>" so it can be compared as a string.
    printed.push_back({lineLevel, context != nullptr ? context : "<null>", code, message});
  }
  std::vector<Printed> printed;
};

}  // namespace

TEST(IKvoLogger, SlotsFormatAndGateByLevel) {
  RecordingLogger logger;
  EXPECT_EQ(logger.GetLogLevel(), LOG_LEVEL_NONE);
  // At the default level even a fatal line is dropped.
  logger.FatalError("c", 1, "nothing at level 0");
  EXPECT_TRUE(logger.printed.empty());

  logger.SetLogLevel(LOG_LEVEL_WARNING);
  logger.FatalError("F", 7, "fatal %d", 1);
  logger.Error("E", -2, "error %s", "two");
  logger.Warning("W", 0, "warn");
  // Below the WARNING level, Information and Debug lines are dropped.
  logger.Information("I", "dropped");
  logger.Debug("D", "dropped");
  logger.SetLogLevel(LOG_LEVEL_DEBUG);
  // Information takes no code, so the printed code is 0.
  logger.Information(nullptr, "info %c", 'x');
  // The 9000-character argument is formatted into an 8192-byte buffer, leaving 8191 characters and
  // the NUL.
  logger.Debug("D", "%s", std::string(9000, 'y').c_str());

  ASSERT_EQ(logger.printed.size(), 5u);
  EXPECT_EQ(logger.printed[0].level, LOG_LEVEL_FATAL);
  EXPECT_EQ(logger.printed[0].code, 7);
  EXPECT_EQ(logger.printed[0].message, "fatal 1");
  EXPECT_EQ(logger.printed[1].level, LOG_LEVEL_ERROR);
  EXPECT_EQ(logger.printed[1].code, -2);
  EXPECT_EQ(logger.printed[1].message, "error two");
  EXPECT_EQ(logger.printed[2].level, LOG_LEVEL_WARNING);
  EXPECT_EQ(logger.printed[3].level, LOG_LEVEL_INFO);
  EXPECT_EQ(logger.printed[3].context, "<null>");
  EXPECT_EQ(logger.printed[3].code, 0);
  EXPECT_EQ(logger.printed[3].message, "info x");
  EXPECT_EQ(logger.printed[4].level, LOG_LEVEL_DEBUG);
  EXPECT_EQ(logger.printed[4].message, std::string(8191, 'y'));  // cut to its buffer
}

TEST(KvoFileLogger, WritesNothingUntilLevelIsSet) {
  TempDir dir;
  KvoFileLogger logger;
  std::string path = dir.file("a.log");
  // While the level is NONE, SetFile fails and creates no file.
  EXPECT_FALSE(logger.SetFile(path.c_str(), "a"));
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  char ext[16] = "";
  EXPECT_FALSE(logger.CompleteFile(nullptr, "x", ext, "a", false, false));
}

TEST(KvoFileLogger, LinesWithAndWithoutDate) {
  TempDir dir;
  std::string path = dir.file("lines.log");
  {
    KvoFileLogger logger;
    logger.SetLogLevel(LOG_LEVEL_WARNING);
    ASSERT_TRUE(logger.SetFile(path.c_str(), "a"));
    logger.ToggleDateUsage(false);
    logger.Error("Ctx", 5, "bad %s", "thing");
    logger.Warning("", 0, "plain");
    logger.Information("Ctx", "dropped");
    // An info line shows no code even when given 9, and the message's own newline is not doubled.
    logger.PrintLog(LOG_LEVEL_INFO, "Direct", 9, "no code for info\n");
    logger.ToggleDateUsage(true);
    logger.Error(nullptr, 0, "dated");
  }
  std::string text = readFile(path);
  // Levels are right-aligned to seven characters; the empty context and code 0 on the warning
  // print neither a prefix nor a code.
  std::string undated = "[  ERROR] Ctx: #5 bad thing\n[WARNING] plain\n[   INFO] Direct: no code for info\n";
  ASSERT_EQ(text.compare(0, undated.size(), undated), 0) << text;
  // A dated line puts the date and three spaces inside the bracket, before the padded level.
  std::regex dated(R"(^\[[A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}   ERROR\] dated\n$)");
  EXPECT_TRUE(std::regex_match(text.substr(undated.size()), dated)) << text;
}

TEST(KvoFileLogger, CompleteFileNamesAndOpensTheLog) {
  TempDir dir;
  char dirText[512];
  snprintf(dirText, sizeof dirText, "%s/", dir.path().c_str());
  KvoFileLogger logger;
  logger.SetLogLevel(LOG_LEVEL_INFO);

  char empty[16] = "";
  ASSERT_TRUE(logger.CompleteFile(dirText, "empty", empty, "a", false, false));
  EXPECT_STREQ(empty, "log");  // the caller learns the extension in use
  EXPECT_EQ(access((dir.path() + "/empty.log").c_str(), F_OK), 0);
  // CompleteFile leaves the directory text unchanged.
  EXPECT_EQ(std::string(dirText), dir.path() + "/");

  // True as the fifth argument adds "_" and the process id to the name; a null extension still
  // gives ".log".
  ASSERT_TRUE(logger.CompleteFile(dirText, "none", nullptr, "a", true, false));
  EXPECT_EQ(access((dir.path() + "/none_" + std::to_string(getpid()) + ".log").c_str(), F_OK), 0);

  char txt[16] = ".txt";
  ASSERT_TRUE(logger.CompleteFile(dirText, "dotted", txt, "a", false, false));
  // A leading dot in the extension is kept and not doubled.
  EXPECT_STREQ(txt, ".txt");
  logger.Information("C", "into the last file");
  // Lines go to the file opened last; the earlier file stays empty.
  EXPECT_NE(readFile(dir.path() + "/dotted.txt").find("C: into the last file\n"), std::string::npos);
  EXPECT_EQ(readFile(dir.path() + "/empty.log"), "");

  char longExt[32] = "abcdefghijklmnopqrstu";
  ASSERT_TRUE(logger.CompleteFile(dirText, "long", longExt, "a", false, false));
  // The extension is cut to its first 15 characters.
  EXPECT_EQ(access((dir.path() + "/long.abcdefghijklmno").c_str(), F_OK), 0);
}

TEST(KvoFileLogger, SetFileRefusesLinkWithoutTouchingTarget) {
  TempDir dir;
  std::string target = dir.write("target", "keep\n");
  std::string link = dir.file("planted.log");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  KvoFileLogger logger;
  logger.SetLogLevel(LOG_LEVEL_DEBUG);
  // A symbolic link is refused in both modes, and the target is left untouched.
  EXPECT_FALSE(logger.SetFile(link.c_str(), "w"));
  EXPECT_FALSE(logger.SetFile(link.c_str(), "a"));
  EXPECT_FALSE(logger.SetFile(dir.file("x.log").c_str(), "q"));  // no such mode
  // After the failed opens no file is open, so this line is written nowhere.
  logger.Error("c", 1, "goes nowhere");
  EXPECT_EQ(readFile(target), "keep\n");

  std::string plain = dir.write("plain.log", "old content\n");
  // Mode "w" truncates the old content.
  EXPECT_TRUE(logger.SetFile(plain.c_str(), "w"));
  logger.ToggleDateUsage(false);
  logger.Debug(nullptr, "fresh");
  EXPECT_EQ(readFile(plain), "[  DEBUG] fresh\n");
}

TEST(KvoFileLogger, BorrowedStreamStaysOpen) {
  TempDir dir;
  std::string path = dir.file("borrowed.log");
  FILE* stream = fopen(path.c_str(), "w");
  ASSERT_NE(stream, nullptr);
  {
    KvoFileLogger logger;
    logger.SetLogLevel(LOG_LEVEL_INFO);
    logger.ToggleDateUsage(false);
    // False means the logger only borrows the stream and leaves it open.
    logger.SetFile(stream, false);
    logger.Information("L", "from logger");
  }
  fputs("after logger\n", stream);  // still ours and open
  fclose(stream);
  EXPECT_EQ(readFile(path), "[   INFO] L: from logger\nafter logger\n");

  KvoFileLogger owner;
  FILE* owned = fopen(dir.file("owned.log").c_str(), "w");
  owner.SetFile(owned, true);  // closed by the logger's destructor
}

TEST(KvoFileLogger, LinesOfThreadsStayWhole) {
  TempDir dir;
  std::string path = dir.file("threads.log");
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  {
    KvoFileLogger logger;
    logger.SetLogLevel(LOG_LEVEL_INFO);
    ASSERT_TRUE(logger.SetFile(path.c_str(), "a"));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&logger, t] {
        for (int i = 0; i < kLines; ++i) logger.Information("T", "thread %d line %d %s", t, i, "payload");
      });
    for (auto& th : threads) th.join();
  }
  std::istringstream in(readFile(path));
  // Each line must be exactly one whole message; lines from two threads mixed together would fail
  // the match.
  std::regex whole(R"(^\[.{20}   INFO\] T: thread [0-3] line [0-9]+ payload$)");
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) ASSERT_TRUE(std::regex_match(line, whole)) << line;
  // 4 threads times 200 lines gives 800, so no line was lost.
  EXPECT_EQ(count, kThreads * kLines);
}
