// suitefilter with the real LibreOffice: documents of every family made at
// test time from the flat OpenDocument samples, converted to HTML with hit
// words highlighted; cut documents failing with their family's filter named;
// same-named documents converted at once; a run stopped at its memory bound.
// Each suite is a test entry of its own.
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
#include "damaged_documents.h"
#include "made_documents.h"
#include "test_support.h"

// Passed to posix_spawn so each probe runs with this process's environment.
extern char** environ;

namespace {

using testsupport::TempDir;

// The span the adapter wraps around a highlighted hit; checks look for it followed by the word as
// the document spells it and "</span>".
const std::string kSpanStart = "<span style=\"background-color: #ffff00; font-weight: bold;\">";

struct Output {
  std::string text;
};

// Appends each chunk the adapter emits to the Output given as user data, so a whole conversion
// collects in one string that the caller clears between documents.
void OnOutput(const char*, const char*, const unsigned char* data, int length, void* user) {
  static_cast<Output*>(user)->text.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}

// True only when dir opens and holds nothing but "." and ".."; a missing directory counts as not
// empty, so a removed work folder also fails the check.
bool EmptyDirectory(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  int entries = 0;
  while (dirent* e = readdir(d)) entries += strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0;
  closedir(d);
  return entries == 0;
}

// The documents of one family are made once for the suite that converts them.
class OfficeDocumentsTest : public MadeDocumentsTest {
protected:
  // Each test gets its own TempDir, so the work folder is always made fresh and mkdir fails only
  // if creation itself fails.
  void SetUp() override {
    if (!OfficeInstalled()) GTEST_SKIP() << "LibreOffice is not installed";
    ASSERT_EQ(mkdir(workDir().c_str(), 0700), 0);
  }
  // A subfolder of the test's temp folder, so files written through work, such as damaged copies,
  // sit beside it and never spoil the empty-folder checks.
  std::string workDir() const { return work.file("w"); }

  // word and hit may differ in case: the hit "QUARTER" must highlight "quarter" as written.
  struct Case {
    const char* file;
    const char* word;  // in the document as written
    const char* hit;   // as the caller passes it
  };
  // Converts each made document with its one hit word, expecting HTML with the hit highlighted and
  // no file left in the work folder after each conversion.
  void ConvertsWithHitsHighlighted(const std::vector<Case>& cases) {
    ASSERT_NE(documents_, nullptr);
    ASSERT_EQ(InitializeAdapter(), 0);
    SetAdapterProperty("WorkDir", workDir().c_str());
    Output output;
    SetConversionCallback(OnOutput, &output);
    for (const Case& c : cases) {
      output.text.clear();
      ConversionHandle h = ConversionOpenFile(2, documents_->file(c.file).c_str());
      ASSERT_NE(h, nullptr) << c.file;
      HitWord word{c.hit, static_cast<int32_t>(strlen(c.hit))};
      HitInfo info{1, 0, 0, nullptr, 1, 16, &word};
      SetHitInfo(h, &info);
      char error[512] = "";
      // With no output path the result arrives only through OnOutput.
      int rc = Convert(h, nullptr);
      GetLastConversionError(error, sizeof error);
      ConversionClose(h);
      EXPECT_EQ(rc, 0) << c.file << ": " << error;
      EXPECT_NE(output.text.find("<html"), std::string::npos) << c.file;
      EXPECT_NE(output.text.find(kSpanStart + c.word + "</span>"), std::string::npos) << c.file << "\n" << output.text;
      EXPECT_TRUE(EmptyDirectory(workDir())) << c.file;
    }
    // output is a local, so the callback is cleared before it goes out of scope.
    SetConversionCallback(nullptr, nullptr);
  }

  // A document cut short fails with a clear error that names the import
  // filter of its own family, and no page of its raw bytes comes back.
  void CutFailsNamingItsFilter(const char* file, std::string (*cut)(const std::string&), const char* filter) {
    ASSERT_NE(documents_, nullptr);
    // The cut yields nothing when the document is not laid out as it needs, which the assertion
    // reports.
    const std::string bytes = cut(testsupport::readFile(documents_->file(file)));
    ASSERT_FALSE(bytes.empty()) << file;
    // Written beside the work folder, not in it, so the work folder can still be checked for
    // emptiness.
    const std::string damaged = work.write(std::string("damaged-") + file, bytes);
    ASSERT_EQ(InitializeAdapter(), 0);
    SetAdapterProperty("WorkDir", workDir().c_str());
    Output output;
    SetConversionCallback(OnOutput, &output);
    ConversionHandle h = ConversionOpenFile(2, damaged.c_str());
    ASSERT_NE(h, nullptr);
    int rc = Convert(h, nullptr);
    char error[512] = "";
    GetLastConversionError(error, sizeof error);
    ConversionClose(h);
    SetConversionCallback(nullptr, nullptr);
    EXPECT_EQ(rc, 2020) << file;
    // The message names the damaged copy's full path and the filter of the document's own family.
    EXPECT_EQ(std::string(error), "The document \"" + damaged + "\" is damaged: LibreOffice's import filter \"" +
                                      filter + "\" could not load it.");
    // Nothing at all is emitted, not even part of the document.
    EXPECT_EQ(output.text, "") << file;
    EXPECT_TRUE(EmptyDirectory(workDir())) << file;
  }

  TempDir work;
};

class WriterDocuments : public OfficeDocumentsTest {
protected:
  // Each suite makes only its own family; the shared TearDownTestSuite deletes it afterwards.
  static void SetUpTestSuite() { MakeDocuments("writer"); }
};
class CalcDocuments : public OfficeDocumentsTest {
protected:
  static void SetUpTestSuite() { MakeDocuments("calc"); }
};
class ImpressDocuments : public OfficeDocumentsTest {
protected:
  static void SetUpTestSuite() { MakeDocuments("impress"); }
};
// Makes no documents: its tests write their own inputs.
class LibreOfficeRuns : public OfficeDocumentsTest {};
class DamagedDocuments : public OfficeDocumentsTest {
protected:
  static void SetUpTestSuite() { MakeDocuments("damaged"); }
};

TEST_F(WriterDocuments, ConvertWithHitsHighlighted) {
  ConvertsWithHitsHighlighted({{"letter.docx", "quarter", "QUARTER"},
                               {"letter.doc", "reader", "reader"},
                               {"letter.odt", "figures", "Figures"},
                               {"letter.rtf", "sheet", "sheet"}});
}

TEST_F(CalcDocuments, ConvertWithHitsHighlighted) {
  ConvertsWithHitsHighlighted({{"ledger.xlsx", "Paper", "paper"}, {"ledger.ods", "Amount", "amount"}});
}

TEST_F(DamagedDocuments, CutDocumentsFailNamingTheFilterOfTheirFamily) {
  CutFailsNamingItsFilter("letter.doc", damaged::CutBeforeDirectory, "MS Word 97");
  CutFailsNamingItsFilter("ledger.xls", damaged::CutBeforeDirectory, "MS Excel 97");
  CutFailsNamingItsFilter("deck.ppt", damaged::CutBeforeDirectory, "MS PowerPoint 97");
  CutFailsNamingItsFilter("letter.docx", damaged::CutInHalf, "MS Word 2007 XML");
  CutFailsNamingItsFilter("ledger.xlsx", damaged::CutInHalf, "Calc MS Excel 2007 XML");
  CutFailsNamingItsFilter("deck.pptx", damaged::CutInHalf, "Impress MS PowerPoint 2007 XML");
}

TEST_F(ImpressDocuments, ConvertWithHitsHighlighted) {
  ConvertsWithHitsHighlighted({{"deck.pptx", "glance", "glance"}, {"deck.odp", "Results", "results"}});
}

// Four processes convert documents of the same name into one work folder at once.
TEST_F(LibreOfficeRuns, SameNamedDocumentsAtOnceEachGetTheirOwnResult) {
  // Each probe both carries its marker as its document's title and asks for it as its only hit
  // word.
  const char* markers[] = {"alpha", "bravo", "charlie", "delta"};
  std::string sample = testsupport::readFile(SAMPLES_DIR "/letter.fodt");
  std::vector<pid_t> probes;
  // All four inputs are named report.fodt, in separate folders d0 to d3, while the probes share
  // one work folder.
  for (int i = 0; i < 4; ++i) {
    std::string dir = work.file("d" + std::to_string(i));
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::string text = sample;
    // "Quarterly letter" becomes, for probe 0, "Marker alpha".
    text.replace(text.find("Quarterly letter"), strlen("Quarterly letter"), std::string("Marker ") + markers[i]);
    std::ofstream(dir + "/report.fodt") << text;
    std::string probe = testsupport::testBinDir() + "/suitefilter_probe";
    // suitefilter_probe convert <work dir> <input> <output> <hit word>.
    std::vector<std::string> args = {probe,     "convert", workDir(), dir + "/report.fodt", dir + "/report.html",
                                     markers[i]};
    std::vector<char*> argv;
    // data() on a non-const string gives the char* argv needs; args outlives the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The probe's stdout goes to probe.out, where its "<result>|<error text>" line is checked.
    posix_spawn_file_actions_addopen(&actions, 1, (dir + "/probe.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    probes.push_back(pid);
  }
  // Every probe is waited for before any result is read.
  for (pid_t pid : probes) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int i = 0; i < 4; ++i) {
    std::string dir = work.file("d" + std::to_string(i));
    // Result 0 with empty error text.
    EXPECT_EQ(testsupport::readFile(dir + "/probe.out"), "0|\n") << markers[i];
    std::string html = testsupport::readFile(dir + "/report.html");
    EXPECT_NE(html.find(kSpanStart + markers[i] + "</span>"), std::string::npos) << markers[i] << "\n" << html;
    // No other probe's marker may appear, proving no result was swapped or overwritten despite the
    // shared name and folder.
    for (int j = 0; j < 4; ++j)
      if (j != i) {
        EXPECT_EQ(html.find(markers[j]), std::string::npos) << markers[i] << " holds " << markers[j];
      }
  }
  EXPECT_TRUE(EmptyDirectory(workDir()));
}

}  // namespace

namespace {

TEST_F(LibreOfficeRuns, ARunPastItsMemoryBoundEndsClearlyAndLeavesNothingBehind) {
  // Where LibreOffice would put its temporary directories without one of its own.
  TempDir temp;
  testsupport::ScopedEnv tmpdir("TMPDIR", temp.path());
  ASSERT_EQ(InitializeAdapter(), 0);
  SetAdapterProperty("WorkDir", workDir().c_str());
  ASSERT_EQ(SetAdapterProperty("MemoryLimitMB", "100"), 0);
  // A long text takes LibreOffice past the bound while it still reads it.
  std::string text;
  // 20000 lines of about 73 bytes each (40 + 28 + up to 5 digits + 1), roughly 1.4 MB of text.
  for (int i = 0; i < 20000; ++i)
    text += std::string(40, 'w') + " lorem ipsum dolor sit amet " + std::to_string(i) + "\n";
  const std::string input = work.write("long.txt", text);
  ConversionHandle h = ConversionOpenFile(2, input.c_str());
  ASSERT_NE(h, nullptr);
  int rc = Convert(h, nullptr);
  char error[512] = "";
  GetLastConversionError(error, sizeof error);
  ConversionClose(h);
  // Raised again before the expectations, so a failed check does not leave the 100 MB bound in
  // place.
  SetAdapterProperty("MemoryLimitMB", "4096");
  EXPECT_EQ(rc, 2020);
  // Only the fixed tail is matched, since the measured amount varies from run to run.
  EXPECT_NE(std::string(error).find("MB of memory, more than the limit of 100 MB (MemoryLimitMB)"), std::string::npos)
      << error;
  EXPECT_TRUE(EmptyDirectory(workDir()));
  EXPECT_TRUE(EmptyDirectory(temp.path()));
}

}  // namespace
