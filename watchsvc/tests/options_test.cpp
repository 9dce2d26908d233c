// The monitor's settings and the server's argument vector.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "monitor_settings.h"
#include "server_launch.h"
#include "test_support.h"

namespace {

using watchsvc::MonitorSettings;

// Builds an argv with a program name in slot 0 followed by args and lets ParseOptions change the
// given settings in place, so the second parameter can stand for values already read from files
// and a test sees which ones the command line replaces. args is taken by value because each
// string's data() gives the mutable char* argv needs, and those pointers stay valid only until
// this returns.
MonitorSettings parse(std::vector<std::string> args, MonitorSettings settings = {}) {
  std::vector<char*> argv = {const_cast<char*>("watchsvc")};
  for (std::string& a : args) argv.push_back(a.data());
  watchsvc::ParseOptions(static_cast<int>(argv.size()), argv.data(), settings);
  return settings;
}

// Names match whatever their case, and the digits 0 to 5 are taken as they are; "05", "9", the
// empty string and an unknown word all give 4, the same level that ConfigurationFiles shows as the
// default.
TEST(WatchsvcOptions, LogLevelNamesAndDigits) {
  struct Case {
    const char* text;
    int level;
  } cases[] = {{"off", 0}, {"Fatal", 1}, {"ERROR", 2}, {"warning", 3}, {"INFO", 4}, {"debug", 5},  {"0", 0},
               {"3", 3},   {"5", 5},     {"05", 4},    {"9", 4},       {"", 4},     {"verbose", 4}};
  for (const Case& c : cases) EXPECT_EQ(watchsvc::ParseLogLevel(c.text), c.level) << c.text;
}

// Unlike ParseLogLevel, which gives 4 for "9", the -loglevel option clamps into 0..5, so 9 becomes
// 5 and -3 becomes 0.
TEST(WatchsvcOptions, CommandLineOverridesAndClamps) {
  MonitorSettings fromFile;
  fromFile.logLevel = 3;
  EXPECT_EQ(parse({"-loglevel", "9"}, fromFile).logLevel, 5);
  EXPECT_EQ(parse({"-LogLevel", "-3"}, fromFile).logLevel, 0);
  EXPECT_EQ(parse({"-loglevel"}, fromFile).logLevel, 3);  // a value-less last option is ignored
  // Option names ignore case (-TTY, -LogLevel); -K sets kill, a thread count that is not a number
  // gives 0, and an unknown option is skipped without stopping the options after it.
  MonitorSettings s = parse({"-K", "-threads", "abc", "-maxsize", "5M", "-heap", "512m", "-unknown", "-TTY"});
  EXPECT_TRUE(s.kill);
  EXPECT_TRUE(s.tty);
  EXPECT_EQ(s.threads, 0);
  EXPECT_EQ(s.sizeThreshold, "5M");
  EXPECT_EQ(s.heap, "512m");
  EXPECT_TRUE(parse({"-h"}).help);
  // A -heap with no value after it leaves the heap at its default, which is empty in fresh
  // settings.
  EXPECT_EQ(parse({"-heap"}).heap, "");
}

TEST(WatchsvcOptions, ServerArgumentsLeaveOutUnsetValues) {
  MonitorSettings s;
  s.threads = 0;
  // With zero threads, no port and no size threshold, only the fixed JVM flags and the main class
  // remain, and an empty heap becomes -Xmx1G.
  std::vector<std::string> plain = watchsvc::ServerArguments("/j/java", "a.jar", "b.jar", s, 0);
  EXPECT_EQ(plain, (std::vector<std::string>{"/j/java", "-Xmx1G", "-XX:-UseGCOverheadLimit", "-cp", "a.jar:b.jar",
                                             "ag.pellam.orvo.filefilter.zodezod.Main"}));
  s.port = 4711;
  s.threads = 3;
  s.sizeThreshold = "2000";
  s.heap = "4g";
  // Each value that is set adds its flag and value in the order -p, -z, -w, -l; the last argument,
  // 4, becomes the -l value.
  std::vector<std::string> full = watchsvc::ServerArguments("/j/java", "a.jar", "b.jar", s, 4);
  EXPECT_EQ(full, (std::vector<std::string>{"/j/java", "-Xmx4g", "-XX:-UseGCOverheadLimit", "-cp", "a.jar:b.jar",
                                            "ag.pellam.orvo.filefilter.zodezod.Main", "-p", "4711", "-z", "2000", "-w",
                                            "3", "-l", "4"}));
  // Only the program and the class path are quoted; every other argument stays bare.
  EXPECT_EQ(watchsvc::DisplayCommandLine(plain),
            "\"/j/java\" -Xmx1G -XX:-UseGCOverheadLimit -cp \"a.jar:b.jar\" ag.pellam.orvo.filefilter.zodezod.Main");
}

TEST(WatchsvcOptions, ConfigurationFiles) {
  testsupport::TempDir dir;
  MonitorSettings untouched;
  // The directory is empty, so the settings keep their defaults.
  watchsvc::ReadConfiguration(dir.path(), untouched);  // no files: defaults
  EXPECT_EQ(untouched.logLevel, 4);
  EXPECT_EQ(untouched.logDir, "");
  EXPECT_EQ(untouched.threads, 10);

  // A LogLevel inside [other] must not apply; otherwise 5 would replace the Warning (3) set above
  // it.
  dir.write("nopa.conf", "LogLevel=Warning\nLogDir=./logs\n[other]\nLogLevel=5\n");
  dir.write("nopa.d/tikaserver.conf",
            "[tikaserver]\nTikaServerPort=9x\nTikaServerThreads=4\nTikaServerHeapSize=3G\n"
            "TikaServerSizeThreshold=77\n");
  MonitorSettings s;
  watchsvc::ReadConfiguration(dir.path(), s);
  // A relative LogDir is joined to the configuration directory, and the port "9x" is read as its
  // leading digits, 9.
  EXPECT_EQ(s.logLevel, 3);
  EXPECT_EQ(s.logDir, dir.path() + "/./logs");
  EXPECT_EQ(s.port, 9);
  EXPECT_EQ(s.threads, 4);
  EXPECT_EQ(s.heap, "3G");
  EXPECT_EQ(s.sizeThreshold, "77");

  // An absolute LogDir is kept as written.
  dir.write("nopa.conf", "LogDir=/var/log/orvoqel\n");
  watchsvc::ReadConfiguration(dir.path(), s);
  EXPECT_EQ(s.logDir, "/var/log/orvoqel");
}

// A directory named like a jar is skipped. The name must start with the prefix and end in .jar,
// ignoring case. Among the matches the first by name wins, and the order ignores case: in byte
// order "TIKA-SERVER-b.JAR" would sort before "tika-server-a.jar".
TEST(WatchsvcOptions, ServerJarIsTheFirstMatchingFileByName) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir.path() + "/tika-server-0.jar");
  dir.write("TIKA-SERVER-b.JAR", "");
  dir.write("tika-server-a.jar", "");
  dir.write("tika-server-c.zip", "");
  dir.write("my-tika-server.jar", "");
  EXPECT_EQ(watchsvc::FindTikaServerJar(nullptr, dir.path()), dir.path() + "/tika-server-a.jar");
  std::filesystem::remove(dir.path() + "/tika-server-a.jar");
  EXPECT_EQ(watchsvc::FindTikaServerJar(nullptr, dir.path()), dir.path() + "/TIKA-SERVER-b.JAR");
}

}  // namespace
