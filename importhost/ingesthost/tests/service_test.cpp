// ingesthost as a service in a private service root: installation with its
// refusals, the life cycle with a real import while running, removal of one
// and of all services, and the step up to root from an unprivileged user.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "baselib/registry.h"
#include "engine_fixture.h"
#include "program_run.h"
#include "services/event_log.h"
#include "services/service_manager.h"

namespace {

using testsupport::ProgramResult;
using testsupport::RunProgram;
using testsupport::WaitFor;

constexpr const char* kT0 = "2024-03-01T10:20:30Z";
// The name ingesthost gives the service of the data source docs: "ingesthost-" followed by the
// data source.
constexpr const char* kService = "ingesthost-docs";

// canonical resolves symbolic links and relative parts, so the result compares equal to the
// absolute program path that the installer records in the service command and in EventMessageFile,
// and that the elevation step passes to sudo.
std::string ProgramPath() {
  return std::filesystem::canonical(INGESTHOST_PATH).string();
}
// The service control tool is expected in the same directory as the ingesthost binary.
std::string SvcTool() {
  return std::filesystem::path(INGESTHOST_PATH).parent_path().string() + "/orvoqel-svc";
}

// Gone, or a zombie that nobody has reaped yet.
bool Ended(long pid) {
  // The state letter follows the last ')' and a blank. The command name in parentheses may itself
  // hold blanks or ')', so the search runs from the end: in "1234 (ingest host) Z 1", close + 2 is
  // the 'Z'.
  std::string stat;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  // An unreadable stat file means the process no longer exists.
  if (!std::getline(in, stat)) return true;
  size_t close = stat.rfind(')');
  return close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Meant as the child hook of RunProgram. Groups and gid are changed before the uid, because once
// the uid is dropped the process can no longer change them. Any failed step ends the child with
// 120 instead of going on with the caller's rights.
void DropToNobody() {
  struct passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) {
    _exit(120);
  }
}

// The unprivileged user must reach the installation to run it.
bool NobodyCanRunTheProgram() {
  // -h prints the usage and exits 0. A failed drop (120) or a binary that nobody cannot reach both
  // give a non-zero code.
  return RunProgram({INGESTHOST_PATH, "-h"}, "", DropToNobody).exitCode == 0;
}

// A directory that the unprivileged user can use too.
struct OpenDir {
  // mkdtemp rewrites the XXXXXX in place, so it needs a writable array rather than a literal. It
  // creates the directory as 0700, and the chmod to 0755 lets other users read and traverse it.
  OpenDir() {
    char pattern[] = "/tmp/ingesthost-open.XXXXXX";
    path = mkdtemp(pattern);
    chmod(path.c_str(), 0755);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~OpenDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

class ServiceTest : public enginetest::EngineTest {
protected:
  // The skip comes before EngineTest::SetUp, so a skipped test creates nothing and leaves root_
  // empty. The service root lies inside roots_, which other users can traverse, so a service
  // running as nobody can reach it.
  void SetUp() override {
    // Without root ingesthost would step up through sudo.
    if (geteuid() != 0) GTEST_SKIP() << "installing services needs root";
    EngineTest::SetUp();
    root_ = std::make_unique<testsupport::ScopedEnv>("ORVOQEL_SERVICE_ROOT", roots_.path + "/root");
  }
  // An empty root_ means SetUp skipped. Otherwise every service in the private root is stopped and
  // waited for while the variable still names that root, and only then is the variable restored.
  void TearDown() override {
    if (!root_) return;
    // No service outlives its test.
    std::vector<std::string> names;
    svc::EnumServices(names);
    for (const std::string& name : names) {
      svc::ControlService(name, svc::kControlStop);
      // The result of the wait is not checked; a service that does not stop in time does not fail
      // the test here.
      WaitFor([&] { return State(name) == svc::kStopped; });
    }
    root_.reset();
    EngineTest::TearDown();
  }
  // Unlike the command-line tests, no -conf is put in front of the arguments, so the program finds
  // its configuration on its own.
  ProgramResult Host(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), INGESTHOST_PATH);
    return RunProgram(args, input);
  }
  // A failed query, for example for a removed service, gives 0.
  static int State(const std::string& name) {
    svc::ServiceStatus status;
    return svc::QueryServiceStatus(name, status) == 0 ? status.state : 0;
  }
  // The engine is loaded only on first use, after the program under test has written the registry.
  bool Has(const std::string& id) {
    if (engine_ == nullptr) load();
    return stored(id);
  }
  // Slurp gives an empty string when the event log file does not exist yet.
  std::string Events(const std::string& name) { return Slurp(svc::EventLogPath(name)); }

  // Declared before root_, so it is destroyed after it.
  OpenDir roots_;
  std::unique_ptr<testsupport::ScopedEnv> root_;
};

TEST_F(ServiceTest, InstallRefusals) {
  // Each row must end with exit code 1, exactly this standard error and no standard output. The
  // two rows with both -install and -uninstall show that the later flag decides: "-uninstall
  // -install" fails while creating the service, and "-install -uninstall" fails while opening one.
  struct Row {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"-install"}, "No data source ID specified\n"},
      {{"-install", "-datasource", ""}, "No data source ID specified\n"},
      {{"-install", "-datasource", "docs", "-username", "nobody"}, "Error: password not specified\n"},
      {{"-install", "-datasource", "docs", "-password=pw"}, "Error: username not specified\n"},
      {{"-install", "-datasource", "../../etc", "-headless"},
       "Invalid data source ID \"../../etc\": only letters, digits, '.', '_' and '-' can name a service\n"},
      {{"-uninstall", "-install", "-datasource", "docs", "-username", "no-such-user-x", "-password", "p"},
       "Error creating service : The account name is invalid or does not exist: no-such-user-x\n"},
      {{"-install", "-uninstall", "-datasource", "nosuch"},
       "WARNING: Unable to open service \"ingesthost-nosuch\": No such file or directory\n"},
  };
  for (const Row& row : rows) {
    ProgramResult result = Host(row.args);
    EXPECT_EQ(result.exitCode, 1) << row.err;
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.out, "");
  }
  std::vector<std::string> names;
  EXPECT_EQ(svc::EnumServices(names), 0);
  EXPECT_TRUE(names.empty());
  // Besides no service existing, no etc directory may appear next to the service root for the
  // "../../etc" name.
  EXPECT_FALSE(std::filesystem::exists(roots_.path + "/etc"));
}

TEST_F(ServiceTest, LifeCycleWithAnImportWhileRunning) {
  script(std::string("event kind=updated id=/w/a.txt content=fresh time=") + kT0 + "\n");
  std::string logs = dir_->path() + "/logs";
  std::filesystem::create_directories(logs);
  ProgramResult install = Host({"-install", "-datasource", "docs", "-loglevel", "5", "-logdir", logs});
  ASSERT_EQ(install.exitCode, 0) << install.err;
  EXPECT_EQ(install.out, "Service \"ingesthost-docs\" installed\n");
  EXPECT_EQ(install.err, "");

  svc::ServiceConfig config;
  ASSERT_EQ(svc::QueryServiceConfig(kService, config), 0);
  // The installer puts -active -headless -daemon in front of the options it was given, and carries
  // the data source, log level and log directory over unchanged.
  std::vector<std::string> command = {ProgramPath(), "-active",   "-headless", "-daemon", "-datasource",
                                      "docs",        "-loglevel", "5",         "-logdir", logs};
  EXPECT_EQ(config.command, command);
  EXPECT_EQ(config.displayName, "Orvo import connector for docs");
  EXPECT_EQ(config.dependencies, std::vector<std::string>{"Zerev"});
  char value[4096] = "";
  std::string key = std::string(svc::kEventLogApplicationKey) + "\\" + kService;
  EXPECT_TRUE(GetRegistryString(KVO_HKEY_LOCAL_MACHINE, (key + "\\EventMessageFile").c_str(), value, sizeof value));
  EXPECT_EQ(std::string(value), ProgramPath());
  int types = 0;
  EXPECT_TRUE(GetRegistryInt(KVO_HKEY_LOCAL_MACHINE, (key + "\\TypesSupported").c_str(), &types));
  EXPECT_EQ(types, 7);

  // Running, and importing what the source reports.
  ASSERT_TRUE(WaitFor([&] { return State(kService) == svc::kRunning; }));
  // The item can only be stored by the running service, since the install itself does not import.
  ASSERT_TRUE(WaitFor([&] { return Has("/w/a.txt"); })) << Events(kService);
  ProgramResult list = RunProgram({SvcTool(), "list"});
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_NE(list.out.find("ingesthost-docs"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("RUNNING"), std::string::npos) << list.out;
  ProgramResult status = RunProgram({SvcTool(), "status", kService});
  EXPECT_NE(status.out.find("State:           RUNNING\n"), std::string::npos) << status.out;

  // The status is read right after the tool returns and must already be stopped, so the stop
  // command waits for the stop to finish.
  ProgramResult stop = RunProgram({SvcTool(), "stop", kService});
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  svc::ServiceStatus stopped;
  ASSERT_EQ(svc::QueryServiceStatus(kService, stopped), 0);
  EXPECT_EQ(stopped.state, svc::kStopped);
  EXPECT_EQ(stopped.serviceExitCode, 0);
  EXPECT_EQ(stopped.exitCode, 0);
  std::string events = Events(kService);
  // The four events must come in this order. at moves to each match, so every search starts where
  // the previous one was found.
  size_t at = 0;
  for (const char* text : {"Starting service", "Received STOP request", "Break flag set", "Service stop is pending"}) {
    size_t found = events.find(std::string("Information 0x60020101 ") + text, at);
    EXPECT_NE(found, std::string::npos) << text << "\n" << events;
    if (found != std::string::npos) at = found;
  }
  // The process's last line follows its stopped status.
  EXPECT_TRUE(WaitFor([&] {
    return Events(kService).find("import connector service for docs stopped.") != std::string::npos;
  })) << Events(kService);
  // The log lines also reach the service's log file.
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string().rfind("orvoqel_vyrimport_service_", 0), 0u);
  EXPECT_NE(Slurp(files[0]).find("Starting Orvoqel 1.6-1:0 import connector for docs"), std::string::npos);

  // A stop right after the start, while the engine is still being made, still ends the run.
  ProgramResult start = RunProgram({SvcTool(), "start", kService});
  EXPECT_EQ(start.exitCode, 0) << start.err;
  ASSERT_EQ(svc::ControlService(kService, svc::kControlStop), 0);
  EXPECT_TRUE(WaitFor([&] { return State(kService) == svc::kStopped; })) << Events(kService);

  ASSERT_EQ(RunProgram({SvcTool(), "start", kService}).exitCode, 0);
  ASSERT_TRUE(WaitFor([&] { return State(kService) == svc::kRunning; }));
  // The pid is taken before uninstalling, because afterwards the status can no longer be queried
  // (ENOENT).
  svc::ServiceStatus running;
  svc::QueryServiceStatus(kService, running);
  ProgramResult uninstall = Host({"-uninstall", "-datasource", "docs", "-headless"});
  EXPECT_EQ(uninstall.exitCode, 0) << uninstall.err;
  EXPECT_EQ(uninstall.out, "Service \"ingesthost-docs\" uninstalled\n");
  // Ended accepts a zombie, since this test is not the parent that would reap the service process.
  EXPECT_TRUE(WaitFor([&] { return Ended(running.pid); }));
  EXPECT_EQ(svc::QueryServiceStatus(kService, running), ENOENT);
  EXPECT_FALSE(GetRegistryInt(KVO_HKEY_LOCAL_MACHINE, (key + "\\TypesSupported").c_str(), &types));
}

TEST_F(ServiceTest, UninstallWithoutDataSourceRemovesEveryIngestHostService) {
  // The services are created directly, so ingesthost's own installation plays no part. Only names
  // with the "ingesthost-" prefix may be removed, including the running one, and they are reported
  // in name order.
  for (const char* name : {"ingesthost-a", "ingesthost-b", "other-service"}) {
    svc::ServiceConfig config;
    config.name = name;
    config.command = {"/bin/sleep", "60"};
    ASSERT_EQ(svc::CreateService(config), 0);
  }
  ASSERT_EQ(svc::StartService("ingesthost-b"), 0);
  ProgramResult result = Host({"-uninstall", "-headless"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "Service \"ingesthost-a\" uninstalled\nService \"ingesthost-b\" uninstalled\n");
  std::vector<std::string> names;
  svc::EnumServices(names);
  EXPECT_EQ(names, std::vector<std::string>{"other-service"});
}

TEST_F(ServiceTest, AServiceWhoseMonitorFailsStopsWithItsCode) {
  script(std::string("event kind=updated id=/w/a.txt content=fresh time=") + kT0 + "\nmonitorfail 3003\n");
  ProgramResult install = Host({"-install", "-datasource", "docs"});
  ASSERT_EQ(install.exitCode, 0) << install.err;
  ASSERT_TRUE(WaitFor([&] { return State(kService) == svc::kStopped && Has("/w/a.txt"); })) << Events(kService);
  svc::ServiceStatus status;
  ASSERT_EQ(svc::QueryServiceStatus(kService, status), 0);
  // The status keeps the full 3003, not just the low byte that the process exit code would carry.
  EXPECT_EQ(status.serviceExitCode, 3003);
  EXPECT_EQ(status.exitCode, 1066);
}

TEST_F(ServiceTest, AccountIsKeptPasswordIsNotAndTheRunResultIsRecorded) {
  if (!NobodyCanRunTheProgram()) GTEST_SKIP() << "nobody cannot run " << INGESTHOST_PATH;
  // The password comes on standard input and is found nowhere afterwards,
  // the service's log included (in a directory the account can write).
  const std::string logs = roots_.path + "/logs";
  std::filesystem::create_directories(logs);
  chmod(logs.c_str(), 0777);
  // "-password -" reads the password from standard input, and the "LOCAL/" prefix does not end up
  // in the stored account. logs is 0777 so the service running as nobody can write its log there.
  ProgramResult install = Host({"-install", "-datasource", "nosource", "-username", "LOCAL/nobody", "-password", "-",
                                "-headless", "-logdir", logs},
                               "TopSecret-19\n");
  ASSERT_EQ(install.exitCode, 0) << install.err;
  svc::ServiceConfig config;
  ASSERT_EQ(svc::QueryServiceConfig("ingesthost-nosource", config), 0);
  EXPECT_EQ(config.account, "nobody");
  // The data source does not load: the service ends by itself and says why.
  ASSERT_TRUE(WaitFor([&] { return State("ingesthost-nosource") == svc::kStopped; }));
  svc::ServiceStatus status;
  ASSERT_EQ(svc::QueryServiceStatus("ingesthost-nosource", status), 0);
  EXPECT_NE(status.serviceExitCode, 0);
  EXPECT_EQ(status.exitCode, 1066);
  EXPECT_FALSE(std::filesystem::is_empty(logs));
  // Every regular file under roots_ (service root and logs) and then the registry file are
  // searched for the password.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(roots_.path)) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(Slurp(entry.path()).find("TopSecret"), std::string::npos) << entry.path();
    }
  }
  char registry[4096];
  ASSERT_NE(KvoRegistryGetFilePath(registry, sizeof registry), nullptr);
  EXPECT_EQ(Slurp(registry).find("TopSecret"), std::string::npos);
}

// Run by root the programs run as nobody; run by anyone else, as that user.
TEST(IngestHostElevation, UnprivilegedUserStepsUpThroughSudo) {
  // Left empty when not root, so the programs run as the calling user.
  std::function<void()> dropToNobody;
  if (geteuid() == 0) {
    if (!NobodyCanRunTheProgram()) GTEST_SKIP() << "nobody cannot run " << INGESTHOST_PATH;
    dropToNobody = DropToNobody;
  }
  OpenDir work;
  std::filesystem::create_directories(work.path + "/bin");
  // 0777 lets the fake sudo, running as nobody, write its args and stdin files into the work
  // directory.
  chmod(work.path.c_str(), 0777);
  // A sudo that records how it was called and answers with its own code.
  std::ofstream(work.path + "/bin/sudo") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << work.path << "/args\n/bin/cat > "
                                         << work.path << "/stdin\nexit 7\n";
  chmod((work.path + "/bin/sudo").c_str(), 0755);

  {
    testsupport::ScopedEnv path("PATH", work.path + "/bin");
    ProgramResult result = RunProgram({INGESTHOST_PATH, "-install", "-datasource", "docs", "-username", "svc",
                                       "-password", "s3cret", "-loglevel", "5"},
                                      "", dropToNobody);
    // The exit code of sudo, 7 here, becomes ingesthost's own.
    EXPECT_EQ(result.exitCode, 7) << result.err;
    // The program path follows "--", then the original arguments without the password value.
    // "-password -" is moved to the end, and the value itself goes to sudo's standard input with a
    // trailing newline.
    EXPECT_EQ(Slurp(work.path + "/args"), "--\n" + ProgramPath() +
                                              "\n-install\n-datasource\ndocs\n-username\nsvc\n-loglevel\n5\n"
                                              "-password\n-\n");
    EXPECT_EQ(Slurp(work.path + "/stdin"), "s3cret\n");

    // A password read from standard input is passed on the same way.
    result =
        RunProgram({INGESTHOST_PATH, "-uninstall", "-username=svc", "-password", "-"}, "from-stdin\n", dropToNobody);
    EXPECT_EQ(result.exitCode, 7) << result.err;
    // An option written as "-username=svc" is passed on exactly as given.
    EXPECT_EQ(Slurp(work.path + "/args"), "--\n" + ProgramPath() + "\n-uninstall\n-username=svc\n-password\n-\n");
    EXPECT_EQ(Slurp(work.path + "/stdin"), "from-stdin\n");
  }
  {
    // With no sudo on PATH, the errno of the failed start (ENOENT) is the exit code.
    testsupport::ScopedEnv path("PATH", "/nonexistent");
    ProgramResult result = RunProgram({INGESTHOST_PATH, "-install", "-datasource", "docs"}, "", dropToNobody);
    EXPECT_EQ(result.exitCode, ENOENT);
    EXPECT_EQ(result.err, "UAC self-elevation failed: No such file or directory\n");
  }
}

}  // namespace
