// Documents made by LibreOffice at test time, through textrunner, comfilter
// and the shipped filters registered in a private registry.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

// Declared here for posix_spawn, which takes the environment explicitly.
extern char** environ;

namespace {

// Directory of the source documents that soffice converts.
const std::string kData = COMFILTER_TEST_DATA;

// exitCode stays -1 when the spawn fails, when the limit is hit, or when the child ends by a
// signal. Output is read only in the last of these cases.
struct Outcome {
  int exitCode = -1;
  std::string out, err;
};

// Runs argv in its own process group with extra environment entries; kills
// the group when it outlives the limit.
Outcome Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              const testsupport::TempDir& dir, std::chrono::seconds limit = std::chrono::seconds(120)) {
  // The extra entries come first, followed by the whole inherited environment.
  std::vector<std::string> environment(env);
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  // Both streams go to files in dir, truncated on each run and read back after the child ends.
  const std::string out = dir.file("run.out"), err = dir.file("run.err");
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Process group 0 makes the child the leader of a new group whose id is its pid, which lets
  // kill(-pid, ...) reach every process it starts.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  Outcome run;
  // posix_spawn does not search PATH, so args[0] must be a usable path.
  int rc = posix_spawn(&pid, args[0], &files, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return run;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // Polls every 50 ms until the child is reaped. Past the deadline the whole group is killed and
  // reaped, and the run returns with no output.
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(-pid, SIGKILL);  // helpers LibreOffice may have left in the group
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = testsupport::readFile(out);
  run.err = testsupport::readFile(err);
  return run;
}

// Returns the first executable candidate, or an empty string, which makes the suite skip.
std::string FindSoffice() {
  for (const char* candidate : {"/usr/bin/soffice", "/usr/lib/libreoffice/program/soffice"})
    if (access(candidate, X_OK) == 0) return candidate;
  return "";
}

class OfficeDocuments : public ::testing::Test {
protected:
  // Runs once per suite. Without soffice, dir_ stays null and SetUp skips every test. Otherwise
  // each source is converted into out/, and the shipped filters are registered into the suite's
  // registry file.
  static void SetUpTestSuite() {
    const std::string soffice = FindSoffice();
    if (soffice.empty()) return;
    dir_ = new testsupport::TempDir;
    // HOME and the user installation both point into the temporary directory, so soffice neither
    // reads nor writes a real profile.
    const std::vector<std::string> env = {"HOME=" + dir_->file("home")};
    const std::string profile = "-env:UserInstallation=file://" + dir_->file("profile");
    // One target format per run (the last --convert-to wins); the profile is shared.
    const std::pair<const char*, const char*> jobs[] = {
        {"docx", "harbour.fodt"}, {"odt", "harbour.fodt"}, {"xlsx", "harbour.fods"}, {"pptx", "harbour.fodp"}};
    for (const auto& [target, source] : jobs) {
      Outcome run = Start({soffice, profile, "--headless", "--norestore", "--convert-to", target, "--outdir",
                           dir_->file("out"), kData + "/" + source},
                          env, *dir_);
      // A failed conversion is recorded, but the remaining jobs still run.
      if (run.exitCode != 0) ADD_FAILURE() << "soffice " << target << ": " << run.err;
    }
    // The shipped filters, registered as an installation registers them.
    Outcome reg = Start({IFILTERREG_PATH}, {"ORVOQEL_REGISTRY=" + dir_->file("registry.conf")}, *dir_);
    if (reg.exitCode != 0) ADD_FAILURE() << "ifilterreg: " << reg.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (dir_ == nullptr) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  }

  // Runs textrunner on path with -tty, the shipped nopa.conf and the ifilter adapter, under the
  // suite's registry.
  static Outcome Extract(const std::string& path) {
    return Start({TEXTRUNNER_PATH, "-tty", "-conf", SHIPPED_CONF_DIR "/nopa.conf", "-adapter", "ifilter", "-in", path},
                 {"ORVOQEL_REGISTRY=" + dir_->file("registry.conf")}, *dir_);
  }

  static testsupport::TempDir* dir_;
};

testsupport::TempDir* OfficeDocuments::dir_ = nullptr;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each format must show its body text and the same three properties. A property line is written as
// PROPERTY NAME:="value" and ends in CRLF.
TEST_F(OfficeDocuments, TextTitleAndAuthorOfEachFormat) {
  struct Case {
    const char* file;
    std::vector<std::string> text;
  } cases[] = {
      {"harbour.docx",
       {"Harbour report\nShips arrive at dawn: \xC5\x93uvre, n\xC3\xA9"
        "e, \xF0\x9F\x98\x80 and "
        "\xE5\x8C\x97\xE4\xBA\xAC.\nSecond\tparagraph\nafter a break."}},
      {"harbour.odt",
       {"Harbour report\nShips arrive at dawn: \xC5\x93uvre, n\xC3\xA9"
        "e, \xF0\x9F\x98\x80 and "
        "\xE5\x8C\x97\xE4\xBA\xAC.\nSecond\tparagraph\nafter a break."}},
      {"harbour.xlsx", {"Port\tHeight\nBergen\t42"}},
      {"harbour.pptx", {"Harbour deck", "Tides rise twice a day"}},
  };
  for (const Case& c : cases) {
    Outcome run = Extract(dir_->file("out/") + c.file);
    EXPECT_EQ(run.exitCode, 0) << c.file << ": " << run.err << run.out;
    for (const std::string& part : c.text) EXPECT_TRUE(Has(run.out, part)) << c.file << ":\n" << run.out;
    EXPECT_TRUE(Has(run.out, "PROPERTY TITLE:=\"Harbour report\"\r\n")) << c.file << ":\n" << run.out;
    EXPECT_TRUE(Has(run.out, "PROPERTY AUTHOR:=\"Mira Lindqvist\"\r\n")) << c.file << ":\n" << run.out;
    EXPECT_TRUE(Has(run.out, "PROPERTY System.Subject:=\"Tides and ships\"\r\n")) << c.file << ":\n" << run.out;
  }
}

TEST_F(OfficeDocuments, BrokenAndUnknownDocumentsFailClearly) {
  // The name says .docx and the content starts like a ZIP package but is not one, so the filter
  // must report the broken package.
  const std::string broken = dir_->write("broken.docx", "PK\x03\x04 this is not really a package");
  Outcome run = Extract(broken);
  EXPECT_NE(run.exitCode, 0);
  EXPECT_TRUE(Has(run.out + run.err, "is not a readable ZIP package")) << run.out << run.err;

  const std::string unknown = dir_->write("notes.xyz", "plain words");
  run = Extract(unknown);
  EXPECT_NE(run.exitCode, 0);
  EXPECT_TRUE(Has(run.out + run.err, "No filter is registered for files of type \".xyz\"")) << run.out << run.err;

  // Plain text goes through the text filter, in Windows-1252 when it is not UTF-8.
  run = Extract(dir_->write("plain.txt", "caf\xE9 \x80 5\r\nnext line\n"));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Has(run.out, "caf\xC3\xA9 \xE2\x82\xAC 5\nnext line")) << run.out;
}

}  // namespace

namespace {

// Plain text through textrunner with only the shipped filters registered.
class PlainTextRun : public ::testing::Test {
protected:
  // Each test registers the shipped filters into its own directory's registry, so tests share no
  // registry.
  void SetUp() override {
    Outcome reg = Start({IFILTERREG_PATH}, {"ORVOQEL_REGISTRY=" + dir_.file("registry.conf")}, dir_);
    ASSERT_EQ(reg.exitCode, 0) << reg.err;
  }
  // more is appended after the input path, for example {"-loglevel", "5"}.
  Outcome Extract(const std::string& path, const std::vector<std::string>& more = {}) {
    std::vector<std::string> argv = {TEXTRUNNER_PATH, "-tty",    "-conf", SHIPPED_CONF_DIR "/nopa.conf",
                                     "-adapter",      "ifilter", "-in",   path};
    argv.insert(argv.end(), more.begin(), more.end());
    return Start(argv, {"ORVOQEL_REGISTRY=" + dir_.file("registry.conf")}, dir_);
  }
  testsupport::TempDir dir_;
};

TEST_F(PlainTextRun, ContentThatIsNotTextIsRefusedWithAClearError) {
  // 100000 pseudo-random bytes come from a fixed-seed linear congruential step, so every run tests
  // the same content; each byte keeps the state's bits from 16 upward.
  std::string random(100000, '\0');
  unsigned state = 12345;
  for (char& c : random) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
  const std::pair<const char*, std::string> cases[] = {
      {"ls.txt", testsupport::readFile("/bin/ls")},
      {"random.txt", random},
      {"zeros.txt", std::string(1 << 20, '\0')},
      {"wide-without-mark.txt", std::string("h\0i\0", 4)},
  };
  for (const auto& [name, content] : cases) {
    Outcome run = Extract(dir_.write(name, content));
    EXPECT_NE(run.exitCode, 0) << name;
    EXPECT_TRUE(Has(run.out + run.err, "The content of the document is not text.")) << name << ": " << run.err;
    // Refused content must not leak into the output: stdout stays under 1000 bytes.
    EXPECT_LT(run.out.size(), 1000u) << name;
  }
  // Text stays text: UTF-16 after its mark, control-free single-byte text, an empty file.
  const std::pair<const char*, std::string> texts[] = {
      {"wide.txt", std::string("\xFF\xFEh\0i\0", 6)},
      {"form.txt", "page one\fpage two\ttab\r\n"},
      {"empty.txt", ""},
  };
  for (const auto& [name, content] : texts) {
    Outcome run = Extract(dir_.write(name, content));
    EXPECT_EQ(run.exitCode, 0) << name << ": " << run.err;
  }
}

// The file name holds bytes that are not valid UTF-8, and the run must still open that exact file.
TEST_F(PlainTextRun, NameThatIsNotUtf8IsReadUnderItsOwnBytes) {
  Outcome run = Extract(dir_.write("caf\xE9 \xFF.txt", "text under an odd name\n"));
  EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
  EXPECT_TRUE(Has(run.out, "text under an odd name")) << run.out;
}

TEST_F(PlainTextRun, TheRunShutsTheAdaptersDown) {
  // At log level 5 the shutdown messages reach stderr, showing that textrunner shuts the adapters
  // down before it exits.
  Outcome run = Extract(dir_.write("note.txt", "a note\n"), {"-loglevel", "5"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Has(run.err, "Shutting down file filter interfaces.")) << run.err;
  EXPECT_TRUE(Has(run.err, "IFILTER adapter uninitialized")) << run.err;
  EXPECT_TRUE(Has(run.err, "File filter interfaces shut down.")) << run.err;
}

}  // namespace
