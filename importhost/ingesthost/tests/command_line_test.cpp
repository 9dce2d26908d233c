// ingesthost's command line, its runs through the scripted connector, its
// logging and its exit codes.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine_fixture.h"
#include "options.h"
#include "program_run.h"

namespace {

// Every wait is an upper bound that ends as soon as its event comes (ms).
constexpr int kUpTo = 120000;

using testsupport::ProgramResult;
using testsupport::RunProgram;

constexpr const char* kT0 = "2024-03-01T10:20:30Z";

class IngestHostTest : public enginetest::EngineTest {
protected:
  ProgramResult Run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {INGESTHOST_PATH, "-conf", confDir() + "/vyr.conf"});
    return RunProgram(args, input);
  }
  // The registry is read through a session of this process's own engine.
  bool Has(const std::string& id) {
    if (engine_ == nullptr) load();
    return stored(id);
  }
};

const std::string kUsage = ingesthost::UsageText();

TEST(IngestHostUsage, TextIsExactlyTheDocumentedOne) {
  std::ifstream in(std::string(TEST_SOURCE_DIR) + "/usage.txt", std::ios::binary);
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(RunProgram({INGESTHOST_PATH, "-h"}).out, golden.str());
}

TEST(IngestHostExitCode, LowByteOrOneForAFailure) {
  struct Row {
    int code;
    int exit;
  } rows[] = {{0, 0}, {1, 1}, {3002, 186}, {4096, 1}, {256, 1}, {-1, 255}, {255, 255}};
  for (const Row& row : rows) EXPECT_EQ(ingesthost::ExitCodeOf(row.code), row.exit) << row.code;
}

TEST_F(IngestHostTest, OptionTable) {
  script(std::string("item id=/n/a.txt content=alpha time=") + kT0 + "\n");
  struct Row {
    std::vector<std::string> args;
    int exit;
    std::string out;  // exact standard output ("*": not compared)
    std::string err;  // exact standard error
  } rows[] = {
      {{"-new", "-HELP"}, 0, kUsage, ""},
      {{"-datasource", "docs", "/?"}, 0, kUsage, ""},
      {{"--help", "-new", "-deleted"}, 0, kUsage, ""},
      {{"-new", "-deleted"}, 1, "", "ERROR: Job types -new and -deleted are mutually exclusive.\n"},
      {{"-DELETED", "-new", "-datasource", "docs"},
       1,
       "",
       "ERROR: Job types -new and -deleted are mutually exclusive.\n"},
      // No data source: no such data source (3002), whose low byte is the exit code.
      {{"-new"},
       3002 & 0xFF,
       "",
       "ERROR: Unable to load data source '(null)': No data source given; name one with -datasource\n"},
      {{"-datasource", "nosuch"},
       3002 & 0xFF,
       "",
       "ERROR: Unable to load data source 'nosuch': Cannot find data source \"nosuch\"\n"},
      {{"-list", "-new"}, 0, "docs\n", ""},
      {{"-new", "-List"}, 0, "docs\n", ""},
      // A value option as the last argument is ignored; unknown ones too.
      {{"-list", "-bogus", "-datasource"}, 0, "docs\n", ""},
  };
  for (const Row& row : rows) {
    std::string line;
    for (const std::string& arg : row.args) line += arg + " ";
    ProgramResult result = Run(row.args);
    EXPECT_EQ(result.exitCode, row.exit) << line;
    if (row.out != "*") {
      EXPECT_EQ(result.out, row.out) << line;
    }
    EXPECT_EQ(result.err, row.err) << line;
  }
  // None of these imported anything.
  EXPECT_FALSE(Has("/n/a.txt"));
}

TEST_F(IngestHostTest, JobsSelectTheRun) {
  script(std::string("item id=/n/a.txt content=alpha time=") + kT0 + "\n");
  // Only modified items: the new item stays out.
  ProgramResult modified = Run({"-datasource", "docs", "-modified", "-headless"});
  EXPECT_EQ(modified.exitCode, 0) << modified.err;
  EXPECT_FALSE(Has("/n/a.txt"));
  // -new with -modified is the new-items scan; not headless it prints its changes.
  ProgramResult scan = Run({"-datasource", "docs", "-modified", "-new", "-loglevel", "5"});
  EXPECT_EQ(scan.exitCode, 0) << scan.err;
  EXPECT_TRUE(Has("/n/a.txt")) << scan.out;
  EXPECT_NE(scan.out.find("/n/a.txt"), std::string::npos) << scan.out;
  // Headless: no change lines.
  ProgramResult quiet = Run({"-datasource", "docs", "-headless"});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.out, "");

  // Gone at the source: -modified keeps the record, -deleted removes it.
  script("check id=/n/a.txt result=2\n");
  EXPECT_EQ(Run({"-datasource", "docs", "-modified", "-headless"}).exitCode, 0);
  EXPECT_TRUE(Has("/n/a.txt"));
  EXPECT_EQ(Run({"-datasource", "docs", "-deleted", "-headless"}).exitCode, 0);
  EXPECT_FALSE(Has("/n/a.txt"));
}

// Items stored without text are told on the console whatever the log level;
// the exit code stays 0, and a headless run prints nothing.
TEST_F(IngestHostTest, ItemsStoredWithoutTextAreToldOnTheConsole) {
  script(std::string("item id=/t/a.txt content=FAIL time=") + kT0 + "\n" + "item id=/t/b.txt content=b time=" + kT0 +
         "\n");
  ProgramResult console = Run({"-datasource", "docs"});
  EXPECT_EQ(console.exitCode, 0);
  EXPECT_EQ(console.out, "[MOD] /t/a.txt\n[MOD] /t/b.txt\n");
  EXPECT_EQ(console.err,
            "WARNING: 1 of 2 items were stored without text; the next scan tries them again: /t/a.txt: Error when "
            "calling plain.Convert: the converter is not available\n");
  ProgramResult headless = Run({"-datasource", "docs", "-headless"});
  EXPECT_EQ(headless.exitCode, 0);
  EXPECT_EQ(headless.out, "");
  EXPECT_EQ(headless.err, "");
}

TEST_F(IngestHostTest, SingleItemWinsOverJobBits) {
  script(std::string("item id=/s/one.txt content=one time=") + kT0 + "\n" +
         "item id=/s/two.txt content=two time=" + kT0 + "\n");
  ProgramResult result = Run({"-datasource", "docs", "-active", "-in", "/s/one.txt", "-headless"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(Has("/s/one.txt"));
  EXPECT_FALSE(Has("/s/two.txt"));
}

TEST_F(IngestHostTest, ActiveRunEndsOnTerminate) {
  script(std::string("event kind=updated id=/w/a.txt content=fresh time=") + kT0 + "\n");
  testsupport::Program program(
      {INGESTHOST_PATH, "-conf", confDir() + "/vyr.conf", "-datasource", "docs", "-modified", "-active", "-headless"});
  ASSERT_TRUE(testsupport::WaitFor([&] { return journal().find("Deliver /w/a.txt") != std::string::npos; }, kUpTo));
  ASSERT_TRUE(testsupport::WaitFor([&] { return Has("/w/a.txt"); }, kUpTo));
  kill(program.pid(), SIGTERM);
  ProgramResult result = program.wait();
  EXPECT_EQ(result.exitCode, 0) << result.err;
}

// Stopped while the monitor still waits for its first change: a requested
// stop, not an error.
TEST_F(IngestHostTest, ActiveRunStoppedBeforeAnyChangeLogsNoError) {
  script("");
  testsupport::Program program({INGESTHOST_PATH, "-conf", confDir() + "/vyr.conf", "-datasource", "docs", "-active",
                                "-headless", "-loglevel", "4"});
  ASSERT_TRUE(testsupport::WaitFor([&] { return journal().find("Connect 1") != std::string::npos; }, kUpTo));
  kill(program.pid(), SIGINT);
  ProgramResult result = program.wait();
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(result.out.find("when calling script.FirstItem"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("ended on an error"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Active monitoring stopped"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("import connector succeeded."), std::string::npos) << result.out;
}

TEST_F(IngestHostTest, FailureCodeIsNeverZeroAndLoggedInFull) {
  // 4096 has no low byte: the exit code is 1, the last log line has the code.
  script("connectfail 4096\n");
  ProgramResult result = Run({"-datasource", "docs", "-headless", "-loglevel", "2"});
  EXPECT_EQ(result.exitCode, 1);
  std::string last = result.out.substr(result.out.rfind('\n', result.out.size() - 2) + 1);
  EXPECT_NE(last.find("import connector application failed with return code 4096."), std::string::npos) << result.out;
}

TEST_F(IngestHostTest, AnActiveRunWhoseMonitorFailsExitsWithItsCode) {
  script(std::string("event kind=updated id=/w/a.txt content=fresh time=") + kT0 + "\nmonitorfail 3003\n");
  ProgramResult result = Run({"-datasource", "docs", "-active", "-headless", "-loglevel", "2"});
  EXPECT_EQ(result.exitCode, 3003 & 0xFF) << result.out;
  EXPECT_EQ(result.out.find("import connector succeeded"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("import connector application failed with return code 3003."), std::string::npos)
      << result.out;
  EXPECT_TRUE(Has("/w/a.txt"));
}

// With no data area, server setting or registry naming the installation,
// the engine reads the conf beside the program's directory: the shipped maps
// fill the same fields whichever shipped adapter extracted the document.
TEST_F(IngestHostTest, TheInstallationsMapsFillTheFieldsForEveryAdapter) {
  testsupport::ScopedEnv noInstallation("ORVOQEL_REGISTRY", dir_->write("bare-registry.conf", ""));
  // Blanks and line ends escaped for the script: one property per line.
  auto props = [](const std::vector<std::pair<std::string, std::string>>& list) {
    std::string text;
    for (const auto& [name, value] : list) text += "prop%20" + name + "=" + value + "%0A";
    return text + "body";
  };
  script("item id=/n/office.doc time=" + std::string(kT0) + " content=" +
         props({{"TITLE", "Report"},
                {"System.Subject", "Budget"},
                {"AUTHOR", "Ann;Bob"},
                {"KEYWORDS", "k1;k2"},
                {"COMMENTS", "Notes"}}) +
         "\nitem id=/n/server.txt time=" + kT0 + " content=" +
         props({{"dc:title", "Report"},
                {"dc:subject", "Budget"},
                {"dc:creator", "Ann;Bob"},
                {"meta:keyword", "k1,k2"},
                {"dc:description", "Notes"}}) +
         "\n");
  ProgramResult result = Run({"-datasource", "docs", "-headless", "-loglevel", "4"});
  ASSERT_EQ(result.exitCode, 0) << result.out;
  EXPECT_NE(result.out.find("Trying to load usermap from default location"), std::string::npos) << result.out;
  load();
  struct Row {
    const char* field;
    std::vector<std::string> values;
  } rows[] = {{"X_TITLE", {"Report"}},
              {"X_SUBJECT", {"Budget"}},
              {"X_AUTHOR", {"Ann", "Bob"}},
              {"X_KEYWORDS", {"k1", "k2"}},
              {"X_DESCRIPTION", {"Notes"}}};
  for (const char* id : {"/n/office.doc", "/n/server.txt"}) {
    EXPECT_EQ(storedText(id), "body\n") << id;
    for (const Row& row : rows) {
      std::vector<std::string> values = field(id, row.field, 1);
      std::sort(values.begin(), values.end());
      EXPECT_EQ(values, row.values) << id << " " << row.field;
    }
  }
}

// The line that ends a failed run names its cause at any log level and
// wherever the log goes.
TEST_F(IngestHostTest, FailedRunNamesItsCauseOnTheConsole) {
  script("connectfail 4096\n");
  for (const char* level : {"0", "2"}) {
    ProgramResult failed =
        Run({"-datasource", "docs", "-headless", "-loglevel", level, "-logtofile", "-logdir", dir_->path()});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err.rfind(
                  "ERROR: Orvoqel 1.6-1:0 import connector application failed with return code 4096. Cause: ", 0),
              0u)
        << failed.err;
  }
  struct Row {
    std::string conf;
    std::string cause;
  } rows[] = {
      {"LogLevel=2\n", "No RegistryUser specified in the configuration file"},
      {"", "The import engine could not start; run with -loglevel 2 for the reason"},
  };
  for (const Row& row : rows) {
    dir_->write("conf/vyr.conf", row.conf);
    ProgramResult result = Run({"-datasource", "docs", "-headless"});
    EXPECT_EQ(result.exitCode, 4001 & 0xFF);
    std::string last = result.err.substr(result.err.rfind("ERROR: Unable"));
    EXPECT_EQ(last.rfind("ERROR: Unable to load data source 'docs': ", 0), 0u) << result.err;
    EXPECT_NE(last.find(row.cause), std::string::npos) << result.err;
  }
  ProgramResult missing = RunProgram({INGESTHOST_PATH, "-conf", dir_->file("none.conf"), "-datasource", "docs"});
  EXPECT_EQ(missing.err, "ERROR: Unable to load data source 'docs': Cannot read the configuration file \"" +
                             dir_->file("none.conf") + "\": No such file or directory\n");
}

TEST_F(IngestHostTest, LogLevelAndLogFile) {
  script(std::string("item id=/l/a.txt content=a time=") + kT0 + "\n");
  std::string logDir = dir_->path() + "/logs";
  std::string temp = dir_->path() + "/tmp";
  std::filesystem::create_directories(logDir);
  std::filesystem::create_directories(temp);
  testsupport::ScopedEnv tmpdir("TMPDIR", temp);
  configure("LogLevel=4\nLogDir=" + logDir + "\n");

  // The configuration's level logs to the console; LogDir without -logtofile is ignored.
  ProgramResult console = Run({"-datasource", "docs", "-headless"});
  EXPECT_EQ(console.exitCode, 0);
  EXPECT_NE(console.out.find("import connector succeeded."), std::string::npos) << console.out;
  EXPECT_TRUE(std::filesystem::is_empty(logDir));

  // 0 on the command line turns it off, and so does a level above 5.
  for (const char* level : {"0", "9"}) {
    ProgramResult off = Run({"-datasource", "docs", "-headless", "-loglevel", level});
    EXPECT_EQ(off.exitCode, 0);
    EXPECT_EQ(off.out, "") << level;
  }

  // -logtofile: the configured directory, else -logdir.
  ProgramResult toFile = Run({"-datasource", "docs", "-headless", "-logtofile", "-logdir", temp});
  EXPECT_EQ(toFile.exitCode, 0);
  EXPECT_EQ(toFile.out, "");
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(temp)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  std::string name = files[0].filename().string();
  EXPECT_EQ(name.rfind("orvoqel_vyrimport_", 0), 0u) << name;
  EXPECT_EQ(files[0].extension(), ".log");
  struct stat st;
  ASSERT_EQ(lstat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  std::string text = testsupport::readFile(files[0].string());
  EXPECT_NE(text.find("import connector succeeded."), std::string::npos);

  // A directory that is not there: the run goes on and says that it cannot
  // write its log.
  ProgramResult missing =
      Run({"-datasource", "docs", "-headless", "-logtofile", "-logdir", dir_->path() + "/no-such-dir"});
  EXPECT_EQ(missing.exitCode, 0);
  EXPECT_NE(missing.err.find("ERROR: Unable to write log file \"" + dir_->path() + "/no-such-dir/orvoqel_vyrimport_"),
            std::string::npos)
      << missing.err;
  EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1) << missing.err;

  // No directory at all: the temporary directory; LogPrefix names the file.
  configure("LogLevel=4\nLogPrefix=mine_\n");
  std::filesystem::remove(files[0]);
  EXPECT_EQ(Run({"-datasource", "docs", "-headless", "-logtofile"}).exitCode, 0);
  files.clear();
  for (const auto& entry : std::filesystem::directory_iterator(temp)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string().rfind("mine_import_", 0), 0u) << files[0];
}

// A log that cannot grow (a full disk): its first failed write is told once
// on standard error with its reason, and the run ends as it would have.
TEST_F(IngestHostTest, ALogThatCannotGrowIsToldOnceAndTheRunGoesOn) {
  const std::string logDir = dir_->path() + "/logs";
  std::filesystem::create_directories(logDir);
  // Listing writes nothing but its log and its list. No file of the run
  // with the limit may grow beyond 512 bytes: standard error and the list
  // have room for their lines, the log not for all of its own.
  constexpr rlim_t kLimit = 512;
  const std::vector<std::string> args = {"-list", "-headless", "-logtofile", "-logdir", logDir, "-loglevel", "5"};
  ProgramResult writable = Run(args);
  ASSERT_EQ(writable.exitCode, 0) << writable.err;
  EXPECT_EQ(writable.err, "");
  ASSERT_GT(std::filesystem::file_size(std::filesystem::directory_iterator(logDir)->path()), kLimit);
  std::filesystem::remove_all(logDir);
  std::filesystem::create_directories(logDir);

  std::vector<std::string> command = {INGESTHOST_PATH, "-conf", confDir() + "/vyr.conf"};
  command.insert(command.end(), args.begin(), args.end());
  ProgramResult full = RunProgram(command, "", [] {
    struct rlimit limit = {kLimit, kLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);
  });
  EXPECT_EQ(full.exitCode, writable.exitCode) << full.err;
  EXPECT_EQ(full.out, writable.out);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(logDir)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(files[0]), kLimit);
  EXPECT_EQ(full.err, "ERROR: Unable to write log file \"" + files[0].string() + "\": " + strerror(EFBIG) + "\n");
}

}  // namespace
