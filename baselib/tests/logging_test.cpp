/*
 * Exercises the C logging API and the log file name builder through their public functions. Most
 * tests send lines through a callback into a vector, so each check sees the exact text of each
 * line. afterDatedWord checks and strips the fixed-width date prefix and the padded level word,
 * and the rest is then compared. File tests work in a temporary directory and read what lands on
 * disk or on a redirected descriptor 2. Name tests cover directory joining, buffer limits, and the
 * fallback order between a given directory, an environment variable, a server configuration file
 * and the temporary directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "baselib/logging.h"
#include "baselib/memory.h"
#include "baselib/threads.h"
#include "test_support.h"

namespace {

using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// Callback for Logger_SetCallback; user must point to a std::vector<std::string>, and each written
// line, newline included, becomes one element.
void collect(void* user, const char* line) {
  static_cast<std::vector<std::string>*>(user)->push_back(line);
}

// A logger of the given level whose lines land in lines.
Logger* collectingLogger(int level, std::vector<std::string>& lines) {
  // A null file name and a zero last argument give a logger with no file of its own, so the
  // callback set next is its only output.
  Logger* logger = Logger_New(level, nullptr, 0);
  Logger_SetCallback(logger, collect, &lines);
  return logger;
}

// "[Thu Mar 13 10:36:42 " and the level word; returns the rest after "] ".
std::string afterDatedWord(const std::string& line, const std::string& word) {
  // The day is space-padded, so a matching prefix is always 21 characters, e.g. "[" 1 + "Thu " 4 +
  // "Mar " 4 + "13 " 3 + "10:36:42 " 9 = 21.
  static const std::regex dated(
      R"(^\[(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] )"
      R"([0-2][0-9]:[0-5][0-9]:[0-6][0-9] )");
  std::smatch m;
  // The length check rejects a match of any other width; on failure the returned marker contains
  // the whole line, so the EXPECT_EQ message shows what was written.
  if (!std::regex_search(line, m, dated) || m.length(0) != 21) return "<no date part: " + line + ">";
  std::string rest = line.substr(21);
  // Level words are right-aligned to seven characters ("  ERROR", "WARNING"), and the word plus "]
  // " must follow the date with nothing in between.
  if (rest.compare(0, word.size() + 2, word + "] ") != 0) return "<bad level word: " + line + ">";
  return rest.substr(word.size() + 2);
}

}  // namespace

TEST(LoggerLines, FollowTheLineFormat) {
  std::vector<std::string> lines;
  Logger* logger = collectingLogger(5, lines);
  ASSERT_NE(logger, nullptr);
  Logger_LogError(logger, "TuneSocket", 10054, "reset by %s", "peer");
  Logger_LogFatalError(logger, "Main", -5, "gone");
  Logger_LogWarning(logger, "Ctx", 0, "no code");
  Logger_LogInfo(logger, "Ctx", "info %d", 7);
  Logger_LogDebug(logger, nullptr, "no context");
  Logger_LogDebug(logger, "", "empty context");
  Logger_LogInfo(logger, "Ctx", "two\nlines");
  Logger_LogInfo(logger, "Ctx", "ends in feed\n");
  Logger_Delete(logger);

  // The rests show the rules: a context adds "name: ", a nonzero code adds "#code ", code 0 adds
  // nothing, and a null or empty context drops the prefix. A newline is appended only when the
  // message has none, so "two\nlines" stays without one.
  struct Expect {
    const char* word;
    const char* rest;
  } expected[] = {
      {"  ERROR", "TuneSocket: #10054 reset by peer\n"},
      {"  FATAL", "Main: #-5 gone\n"},
      {"WARNING", "Ctx: no code\n"},
      {"   INFO", "Ctx: info 7\n"},
      {"  DEBUG", "no context\n"},
      {"  DEBUG", "empty context\n"},
      {"   INFO", "Ctx: two\nlines"},
      {"   INFO", "Ctx: ends in feed\n"},
  };
  // Each log call yields exactly one callback line, in call order, so lines and the table are
  // compared index by index.
  ASSERT_EQ(lines.size(), std::size(expected));
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(afterDatedWord(lines[i], expected[i].word), expected[i].rest) << "line " << i;
}

TEST(LoggerLines, LevelDecidesWhichLinesAreWritten) {
  // Creation refuses levels outside 1 to 5, while Logger_SetLogLevel below accepts any value.
  EXPECT_EQ(Logger_New(0, nullptr, 0), nullptr);
  EXPECT_EQ(Logger_New(6, nullptr, 0), nullptr);
  EXPECT_EQ(Logger_GetLogLevel(nullptr), 0);

  std::vector<std::string> lines;
  Logger* logger = collectingLogger(3, lines);
  EXPECT_EQ(Logger_GetLogLevel(logger), 3);
  auto logAll = [&] {
    Logger_LogFatalError(logger, "c", 1, "f");
    Logger_LogError(logger, "c", 2, "e");
    Logger_LogWarning(logger, "c", 3, "w");
    Logger_LogInfo(logger, "c", "i");
    Logger_LogDebug(logger, "c", "d");
  };
  logAll();
  // Level 3 lets fatal, error and warning through, so three of the five calls write a line.
  EXPECT_EQ(lines.size(), 3u);
  Logger_SetLogLevel(logger, 0);
  logAll();
  // Level 0 writes nothing, so the count stays at 3.
  EXPECT_EQ(lines.size(), 3u);
  Logger_SetLogLevel(logger, 9);  // any value is accepted
  EXPECT_EQ(Logger_GetLogLevel(logger), 9);
  logAll();
  // Level 9 writes all five, so the count goes from 3 to 8.
  EXPECT_EQ(lines.size(), 8u);
  Logger_Delete(logger);

  // Null loggers are ignored everywhere.
  Logger_LogError(nullptr, "c", 1, "x");
  Logger_SetCallback(nullptr, collect, &lines);
  Logger_SetLogLevel(nullptr, 3);
  Logger_Delete(nullptr);
  // -1 stands for no file descriptor, the same answer a logger without a file gives.
  EXPECT_EQ(Logger_GetLogFileno(nullptr), -1);
}

TEST(LoggerLines, OverlongMessagesAreCutToTheirBuffer) {
  std::vector<std::string> lines;
  Logger* logger = collectingLogger(5, lines);
  std::string huge(70000, 'x');
  Logger_LogInfo(logger, nullptr, "%s", huge.c_str());
  Logger_LogDebug(logger, nullptr, "%s", huge.c_str());
  std::string longContext(600, 'c');
  Logger_LogError(logger, longContext.c_str(), 1, "m");
  Logger_Delete(logger);
  ASSERT_EQ(lines.size(), 3u);
  // Info text is cut to 8191 characters, debug text to 65535, and a 600-character context to 509;
  // the newline is still added after the cut.
  EXPECT_EQ(afterDatedWord(lines[0], "   INFO"), std::string(8191, 'x') + "\n");
  EXPECT_EQ(afterDatedWord(lines[1], "  DEBUG"), std::string(65535, 'x') + "\n");
  EXPECT_EQ(afterDatedWord(lines[2], "  ERROR"), std::string(509, 'c') + ": #1 m\n");
}

TEST(LoggerLines, MaxPrecisionByLevel) {
  struct {
    int level;
    const char* text;
    int expected;
  } cases[] = {{1, "x", 8000}, {4, "x", 8000}, {5, "x", 60000}, {0, "x", 1}, {6, "x", 1}, {5, "", 0}, {5, nullptr, 0}};
  // The limit is 8000 for levels 1 to 4 and 60000 for level 5, 1 for any level outside 1 to 5, and
  // 0 for empty or null text whatever the level.
  for (const auto& c : cases) EXPECT_EQ(Logger_GetMaxPrecision(c.level, c.text), c.expected) << c.level;
  // The Sz form takes only the level and follows the same table, with -1 falling into the
  // out-of-range case.
  EXPECT_EQ(Logger_GetMaxPrecisionSz(3), 8000);
  EXPECT_EQ(Logger_GetMaxPrecisionSz(5), 60000);
  EXPECT_EQ(Logger_GetMaxPrecisionSz(-1), 1);
}

TEST(LoggerFiles, AppendsToFileUntilCallbackTakesOver) {
  TempDir dir;
  std::string path = dir.write("app.log", "earlier\n");
  Logger* logger = Logger_New(4, path.c_str(), 0);
  ASSERT_NE(logger, nullptr);
  // A logger writing to a file exposes that file's descriptor.
  EXPECT_GE(Logger_GetLogFileno(logger), 0);
  Logger_LogInfo(logger, "A", "first");
  std::string content = readFile(path);
  // The file is opened for appending, so the old line stays at offset 0 and the new line starts at
  // offset 8.
  ASSERT_EQ(content.rfind("earlier\n", 0), 0u);
  EXPECT_EQ(afterDatedWord(content.substr(8), "   INFO"), "A: first\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);

  std::vector<std::string> lines;
  Logger_SetCallback(logger, collect, &lines);
  // Setting a callback detaches the file: the descriptor reads -1 and later lines reach only the
  // callback, leaving the file content unchanged.
  EXPECT_EQ(Logger_GetLogFileno(logger), -1);
  Logger_LogInfo(logger, "A", "second");
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(readFile(path), content);
  Logger_Delete(logger);
}

TEST(LoggerFiles, NewFileIsPrivateToOwnerAndGroup) {
  TempDir dir;
  std::string path = dir.file("new.log");
  Logger* logger = Logger_New(1, path.c_str(), 0);
  Logger_LogFatalError(logger, nullptr, 0, "x");
  Logger_Delete(logger);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Mask 0027 requires that the group has no write bit and others have no bits at all.
  EXPECT_EQ(st.st_mode & 0027, 0u);
}

TEST(LoggerFiles, RefusesLinksAndNonRegularFiles) {
  TempDir dir;
  std::string target = dir.write("target", "keep\n");
  std::string link = dir.file("planted.log");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  std::string fifo = dir.file("fifo.log");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A symlink, a FIFO, a directory and an empty path each give a logger with no output rather than
  // a null logger.
  for (const std::string& path : {link, fifo, dir.path(), std::string()}) {
    Logger* logger = Logger_New(5, path.c_str(), 0);
    ASSERT_NE(logger, nullptr) << path;  // a logger without output
    EXPECT_EQ(Logger_GetLogFileno(logger), -1) << path;
    Logger_LogError(logger, "c", 1, "must not land anywhere");
    Logger_Delete(logger);
  }
  // The unchanged target shows that the symlink was not followed.
  EXPECT_EQ(readFile(target), "keep\n");
}

TEST(LoggerFiles, RedirectStderrIntoLog) {
  TempDir dir;
  std::string path = dir.file("redirect.log");
  Logger* logger = Logger_New(4, path.c_str(), 0);
  Logger* none = Logger_New(4, nullptr, 0);
  // A logger without a file and a null logger both report 0, meaning nothing was redirected.
  EXPECT_EQ(Logger_RedirectStderr(none), 0);
  EXPECT_EQ(Logger_RedirectStdout(nullptr), 0);

  // Pending stdio output is flushed before descriptor 2 is swapped, so it cannot end up in the
  // log; the dup copy restores the real stderr afterwards.
  fflush(stderr);
  int saved = dup(2);
  ASSERT_GE(saved, 0);
  int redirected = Logger_RedirectStderr(logger);
  // A raw write bypasses both stdio and the logger, so the file must hold exactly these 11 bytes.
  ssize_t written = write(2, "raw stderr\n", 11);
  // stderr is restored before the expectations run, so failure messages reach the real stderr.
  dup2(saved, 2);
  close(saved);
  EXPECT_EQ(redirected, 1);
  EXPECT_EQ(written, 11);
  EXPECT_EQ(readFile(path), "raw stderr\n");
  Logger_Delete(logger);
  Logger_Delete(none);
}

TEST(LoggerFiles, Utf8ConsoleLinesUseTheOemCodePage) {
  TempDir dir;
  std::string path = dir.file("console.out");
  // The environment variable names the console code page that UTF-8 text is converted into.
  ScopedEnv oem("ORVOQEL_OEMCP", "ISO-8859-1");
  // With a nonzero last argument the logger writes to descriptor 2, which capture points at a
  // file.
  Logger* logger = Logger_New(4, nullptr, 1);
  // Opening with "w" truncates the file, so each capture holds a single line; its first 21
  // characters, the date, are skipped.
  auto capture = [&](const char* encoding) {
    Logger_SetTextEncoding(logger, encoding);
    fflush(stderr);
    int saved = dup(2);
    FILE* out = fopen(path.c_str(), "w");
    dup2(fileno(out), 2);
    Logger_LogInfo(logger, nullptr,
                   "Gr\xC3\xBC\xC3\x9F"
                   "e \xE2\x82\xAC");
    dup2(saved, 2);
    close(saved);
    fclose(out);
    std::string text = readFile(path);
    return text.size() > 21 ? text.substr(21) : text;
  };
  // With the utf-8 text encoding, each multibyte sequence becomes one byte of the configured code
  // page, and the last one, which has no byte there, becomes '?'.
  EXPECT_EQ(capture("utf-8"),
            "   INFO] Gr\xFC\xDF"
            "e ?\n");
  // An empty encoding turns conversion off, so the bytes pass through unchanged.
  EXPECT_EQ(capture(""),
            "   INFO] Gr\xC3\xBC\xC3\x9F"
            "e \xE2\x82\xAC\n");
  Logger_Delete(logger);
}

TEST(LogFileNames, DirectoryBaseAndExtension) {
  struct {
    const char* dir;
    const char* ext;
    const char* expected;
  } cases[] = {
      {"", nullptr, "x.log"},
      {"C:\\logs\\", nullptr, "C:\\logs/x.log"},  // only the final separator is dropped
      {"/var/log/", ".txt", "/var/log/x.txt"},
      {"/var/log", "txt", "/var/log/x.txt"},
      {"/", nullptr, "/x.log"},
      {"logs", "..y", "logs/x..y"},
      {"logs", "", "logs/x."},
  };
  for (const auto& c : cases) {
    char out[KVO_LOG_NAME_SIZE];
    // The writable copy lets the last check catch any change made to the caller's directory text.
    char dir[64];
    snprintf(dir, sizeof dir, "%s", c.dir);
    // On success the caller's buffer is returned; the three trailing zeros leave out the pid,
    // thread and time parts.
    EXPECT_EQ(CrtGetLogFileName(out, sizeof out, dir, "x", c.ext, 0, 0, 0), out);
    EXPECT_STREQ(out, c.expected) << c.dir;
    EXPECT_STREQ(dir, c.dir);  // the caller's text is left alone
  }
}

TEST(LogFileNames, PidThreadAndTimeParts) {
  // A null buffer with size 0 makes the call allocate the name, freed with KvoMemFree. The three
  // flags add the pid, the thread id and a timestamp of date, hours, minutes, seconds and
  // milliseconds, each after a '_'.
  char* name = CrtGetLogFileName(nullptr, 0, "/logs", "textrunner", nullptr, 1, 1, 1);
  ASSERT_NE(name, nullptr);
  std::regex form("^/logs/textrunner_" + std::to_string(getpid()) + "_" + std::to_string(KvoGetCurrentThreadId()) +
                  "_20[0-9]{2}[01][0-9][0-3][0-9][0-2][0-9]([0-5][0-9]){2}[0-9]{3}\\.log$");
  EXPECT_TRUE(std::regex_match(std::string(name), form)) << name;
  KvoMemFree(name);
}

TEST(LogFileNames, TooSmallBufferGivesNoName) {
  char out[8] = "junk";
  // "/a/long/directory/x.log" needs 23 characters plus NUL, far more than 8, so null comes back
  // and the buffer is left empty rather than holding a cut name.
  EXPECT_EQ(CrtGetLogFileName(out, sizeof out, "/a/long/directory", "x", nullptr, 0, 0, 0), nullptr);
  EXPECT_STREQ(out, "");
  char exact[9];  // "d/xx.log" and its NUL
  // Nine bytes fit "d/xx.log" exactly, and "log" without a dot still gets one.
  EXPECT_EQ(CrtGetLogFileName(exact, sizeof exact, "d", "xx", "log", 0, 0, 0), exact);
  EXPECT_STREQ(exact, "d/xx.log");
  std::string longDir(1100, 'd');
  // Even when the call allocates the name, a 1100-character directory is refused.
  EXPECT_EQ(CrtGetLogFileName(nullptr, 0, longDir.c_str(), "x", nullptr, 0, 0, 0), nullptr);
}

TEST(LogFileNames, NullDirectoryMeansTemporaryDirectory) {
  TempDir dir;
  // The trailing slash given in TMPDIR is dropped before the name is joined on.
  ScopedEnv tmpdir("TMPDIR", dir.path() + "/");
  char out[KVO_LOG_NAME_SIZE];
  ASSERT_NE(CrtGetLogFileName(out, sizeof out, nullptr, "x", nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(std::string(out), dir.path() + "/x.log");
}

TEST(LogFileNames, ExFallsBackOnNorbLogThenServerConfigThenTemp) {
  TempDir dir;
  std::string home = dir.path() + "/norb";
  // The registry file maps a home directory; the server configuration is looked for under it.
  ScopedEnv registry(
      "ORVOQEL_REGISTRY",
      dir.write("registry.conf", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Pellam\\Orvosystem]\nNORB_HOME=" + home + "\n"));
  ScopedEnv tmpdir("TMPDIR", dir.path() + "/tmp");
  ScopedEnv norbLog("NORB_LOG", std::nullopt);
  // The server settings are cached per thread: each case runs on a new one.
  auto nameOnNewThread = [](const char* dirArg) {
    std::string result;
    std::thread([&] {
      char out[KVO_LOG_NAME_SIZE];
      if (getLogFileNameEx(out, sizeof out, dirArg, "x", nullptr, 0, 0, 0) != nullptr) result = out;
    }).join();
    return result;
  };

  // With no configuration file and no variable set, an empty directory falls back to TMPDIR.
  EXPECT_EQ(nameOnNewThread(""), dir.path() + "/tmp/x.log");
  // Once the configuration file exists under that home, a null directory takes its log setting,
  // with the trailing slash dropped.
  dir.write("norb/conf/norb.conf", "NORB_LOG=/srv/norb/log/\n");
  EXPECT_EQ(nameOnNewThread(nullptr), "/srv/norb/log/x.log");
  {
    ScopedEnv env("NORB_LOG", "/env/log");
    // The environment variable wins over the configuration file.
    EXPECT_EQ(nameOnNewThread(""), "/env/log/x.log");
    // A given directory wins over both.
    EXPECT_EQ(nameOnNewThread("/given"), "/given/x.log");
  }
}
