// suitefilter with the real LibreOffice: documents of every family made at
// test time from the flat OpenDocument samples, converted to HTML with hit
// words highlighted, and same-named documents converted at once.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "adaptercommon/contract_exports.h"
#include "test_support.h"

extern char** environ;

namespace {

using testsupport::TempDir;

const std::string kSpanStart = "<span style=\"background-color: #ffff00; font-weight: bold;\">";

TempDir* g_documents = nullptr;

// Makes the documents once for the whole program.
class Documents : public ::testing::Environment {
public:
  void SetUp() override {
    if (access("/usr/bin/soffice", X_OK) != 0) return;
    dir_ = std::make_unique<TempDir>();
    std::string command = "sh '" MAKE_DOCUMENTS "' '" SAMPLES_DIR "' '" + dir_->path() + "'";
    ASSERT_EQ(system(command.c_str()), 0);
    g_documents = dir_.get();
  }
  void TearDown() override {
    g_documents = nullptr;
    dir_.reset();
  }

private:
  std::unique_ptr<TempDir> dir_;
};

const auto* const kDocuments = ::testing::AddGlobalTestEnvironment(new Documents);

struct Output {
  std::string text;
};

void OnOutput(const char*, const char*, const unsigned char* data, int length, void* user) {
  static_cast<Output*>(user)->text.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}

bool EmptyDirectory(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  int entries = 0;
  while (dirent* e = readdir(d)) entries += strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0;
  closedir(d);
  return entries == 0;
}

class OfficeDocumentsTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (g_documents == nullptr) GTEST_SKIP() << "LibreOffice is not installed";
    ASSERT_EQ(mkdir(work.file("w").c_str(), 0700), 0);
  }
  std::string workDir() const { return work.file("w"); }
  TempDir work;
};

TEST_F(OfficeDocumentsTest, ConvertsEveryFamilyWithHitsHighlighted) {
  ASSERT_EQ(InitializeAdapter(), 0);
  SetAdapterProperty("WorkDir", workDir().c_str());
  Output output;
  SetConversionCallback(OnOutput, &output);
  struct Case {
    const char* file;
    const char* word;      // in the document as written
    const char* hit;       // as the caller passes it
  } cases[] = {
      {"letter.docx", "quarter", "QUARTER"}, {"letter.doc", "reader", "reader"}, {"letter.odt", "figures", "Figures"},
      {"letter.rtf", "sheet", "sheet"},      {"ledger.xlsx", "Paper", "paper"},  {"ledger.ods", "Amount", "amount"},
      {"deck.pptx", "glance", "glance"},     {"deck.odp", "Results", "results"},
  };
  for (const Case& c : cases) {
    output.text.clear();
    ConversionHandle h = ConversionOpenFile(2, g_documents->file(c.file).c_str());
    ASSERT_NE(h, nullptr) << c.file;
    HitWord word{c.hit, static_cast<int32_t>(strlen(c.hit))};
    HitInfo info{1, 0, 0, nullptr, 1, 16, &word};
    SetHitInfo(h, &info);
    char error[512] = "";
    int rc = Convert(h, nullptr);
    GetLastConversionError(error, sizeof error);
    ConversionClose(h);
    EXPECT_EQ(rc, 0) << c.file << ": " << error;
    EXPECT_NE(output.text.find("<html"), std::string::npos) << c.file;
    EXPECT_NE(output.text.find(kSpanStart + c.word + "</span>"), std::string::npos) << c.file << "\n" << output.text;
    EXPECT_TRUE(EmptyDirectory(workDir())) << c.file;
  }
  SetConversionCallback(nullptr, nullptr);
}

// Four processes convert documents of the same name into one work folder at once.
TEST_F(OfficeDocumentsTest, SameNamedDocumentsAtOnceEachGetTheirOwnResult) {
  const char* markers[] = {"alpha", "bravo", "charlie", "delta"};
  std::string sample = testsupport::readFile(SAMPLES_DIR "/letter.fodt");
  std::vector<pid_t> probes;
  for (int i = 0; i < 4; ++i) {
    std::string dir = work.file("d" + std::to_string(i));
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::string text = sample;
    text.replace(text.find("Quarterly letter"), strlen("Quarterly letter"), std::string("Marker ") + markers[i]);
    std::ofstream(dir + "/report.fodt") << text;
    std::string probe = testsupport::testBinDir() + "/suitefilter_probe";
    std::vector<std::string> args = {probe, "convert", workDir(), dir + "/report.fodt", dir + "/report.html",
                                     markers[i]};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (dir + "/probe.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    probes.push_back(pid);
  }
  for (pid_t pid : probes) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int i = 0; i < 4; ++i) {
    std::string dir = work.file("d" + std::to_string(i));
    EXPECT_EQ(testsupport::readFile(dir + "/probe.out"), "0|\n") << markers[i];
    std::string html = testsupport::readFile(dir + "/report.html");
    EXPECT_NE(html.find(kSpanStart + markers[i] + "</span>"), std::string::npos) << markers[i] << "\n" << html;
    for (int j = 0; j < 4; ++j)
      if (j != i) {
        EXPECT_EQ(html.find(markers[j]), std::string::npos) << markers[i] << " holds " << markers[j];
      }
  }
  EXPECT_TRUE(EmptyDirectory(workDir()));
}

}  // namespace
