// richfilter: the script run by /bin/sh, first with a fake LibreOffice named
// in a test registry, then once with the real one.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "adaptercommon/contract_exports.h"
#include "test_support.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

// Output type 2 is the "text/html" row of the core's target table and the only type
// CheckConversion accepts.
constexpr int kHtml = 2;

// OnLog and OnOutput both reach this through their user pointer, so one object gathers the log
// lines and the delivered output.
struct Captured {
  std::vector<std::string> log;
  std::string output;
};

void OnLog(void* user, int level, int code, const char* text) {
  // The "level/code text" form lets Logged match whole prefixes such as "4/0 Adapter".
  static_cast<Captured*>(user)->log.push_back(std::to_string(level) + "/" + std::to_string(code) + " " + text);
}

void OnOutput(const char*, const char*, const unsigned char* data, int length, void* user) {
  // The output can arrive in several chunks of at most 8192 bytes, so each call appends to what is
  // already there.
  static_cast<Captured*>(user)->output.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}

// Reads with a null buffer and a size of -1 report the bytes left, and other null-buffer reads
// return 0. A real read takes up to size bytes from the front: "abc" read with size 2 gives "ab",
// then "c", then 0.
int ReadString(unsigned char* buffer, int size, void* user) {
  auto* data = static_cast<std::string*>(user);
  if (buffer == nullptr) return size == -1 ? static_cast<int>(data->size()) : 0;
  int n = std::min(size, static_cast<int>(data->size()));
  memcpy(buffer, data->data(), static_cast<size_t>(n));
  data->erase(0, static_cast<size_t>(n));
  return n;
}

// A directory that cannot be opened counts as not empty, so a removed work directory fails the
// cleanup checks.
bool EmptyDirectory(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  int entries = 0;
  while (dirent* e = readdir(d)) entries += strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0;
  closedir(d);
  return entries == 0;
}

class RichfilterTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(workDir().c_str(), 0700), 0);
    // The log callback is set before InitializeAdapter so that its "initialized" line is captured.
    SetLogCallback(OnLog, 5, &captured);
    ASSERT_EQ(InitializeAdapter(), 0);
    // WorkDir is set after initialization, so the core's conversion directories land in this
    // fresh, empty directory.
    SetAdapterProperty("WorkDir", workDir().c_str());
    SetConversionCallback(OnOutput, &captured);
  }
  void TearDown() override {
    // Both callbacks point at captured, which dies with the fixture, so they are cleared before
    // the adapter shuts down.
    SetConversionCallback(nullptr, nullptr);
    SetLogCallback(nullptr, 0, nullptr);
    UninitializeAdapter();
  }
  std::string workDir() const { return scratch.file("work"); }

  // Names the fake converter in the registry store, as suitefilter finds
  // LibreOffice; a "soffice" first on PATH that only fails must not be run.
  void UseFakeConverter() {
    // The registry file maps the soffice.exe App Paths key to the fake converter named by
    // FAKE_SOFFICE.
    registry.emplace("ORVOQEL_REGISTRY",
                     scratch.write("registry.conf",
                                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App "
                                   "Paths\\soffice.exe]\n@=" FAKE_SOFFICE "\n"));
    ASSERT_EQ(mkdir(scratch.file("pathbin").c_str(), 0700), 0);
    // The decoy prints "decoy" and exits with 3. If the adapter took soffice from PATH, the
    // conversion would fail instead of using the registry entry.
    std::string decoy = scratch.write("pathbin/soffice", "#!/bin/sh\necho decoy >&2\nexit 3\n");
    ASSERT_EQ(chmod(decoy.c_str(), 0700), 0);
    const char* path = getenv("PATH");
    // If PATH is unset, the decoy directory goes in front of "/usr/bin:/bin".
    decoyPath.emplace("PATH", scratch.file("pathbin") + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    // The fake writes key=value lines here, and Recorded reads them back.
    record.emplace("FAKE_SOFFICE_RECORD", scratch.file("record.txt"));
  }

  // Each line is split at its first '='. Lines without one are skipped, and a repeated key keeps
  // its last value.
  std::map<std::string, std::string> Recorded() const {
    std::map<std::string, std::string> values;
    std::ifstream in(scratch.file("record.txt"));
    for (std::string line; std::getline(in, line);) {
      size_t eq = line.find('=');
      if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
  }

  int ConvertFile(const std::string& path, std::vector<const char*> words = {}) {
    ConversionHandle h = ConversionOpenFile(kHtml, path.c_str());
    EXPECT_NE(h, nullptr);
    std::vector<HitWord> hits;
    for (const char* w : words) hits.push_back({w, static_cast<int32_t>(strlen(w))});
    // The word count comes from hits, so an empty list still sends a valid HitInfo that clears any
    // earlier words.
    HitInfo info{1,          0, 0, nullptr, static_cast<int32_t>(hits.size()), static_cast<int32_t>(hits.size() * 16),
                 hits.data()};
    EXPECT_EQ(SetHitInfo(h, &info), 0);
    int rc = Convert(h, nullptr);
    char buffer[1024];
    // The error text is copied before ConversionClose, because closing clears the last error.
    GetLastConversionError(buffer, sizeof buffer);
    error = buffer;
    ConversionClose(h);
    return rc;
  }

  bool Logged(const std::string& part) const {
    for (const std::string& line : captured.log)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  TempDir scratch;
  std::optional<ScopedEnv> registry, decoyPath, record;
  Captured captured;
  std::string error;
};

TEST_F(RichfilterTest, TakesOnlyRtfToHtml) {
  EXPECT_TRUE(Logged("4/0 Adapter \"rtf\" initialized."));
  // The uppercase extension still matches ".rtf"; ".doc" and output type 1 are refused.
  EXPECT_EQ(CheckConversion(kHtml, "LETTER.RTF"), 0);
  EXPECT_EQ(CheckConversion(kHtml, "letter.doc"), -1);
  EXPECT_EQ(CheckConversion(1, "letter.rtf"), -1);
  EXPECT_TRUE(Logged("DuziVedi Adapter/CheckConversion: File format is NOT supported"));
}

TEST_F(RichfilterTest, RunsTheScriptOnTheInputAndCleansUp) {
  UseFakeConverter();
  std::string input = scratch.write("memo.rtf", "{\\rtf1 memo with a report}");
  ASSERT_EQ(ConvertFile(input, {"report"}), 0) << error;
  EXPECT_NE(captured.output.find(">report</span>"), std::string::npos) << captured.output;
  std::string read = Recorded()["input"];
  // A file conversion reads the document through the link named "document" plus the caller's
  // extension.
  EXPECT_EQ(read.substr(read.rfind('/')), "/document.rtf") << read;
  // The converter's TMPDIR lies in a directory under the work folder whose name begins with
  // "conv".
  EXPECT_EQ(Recorded()["tmpdir"].rfind(workDir() + "/conv", 0), 0u);
  EXPECT_EQ(Recorded()["filter"], "html:HTML:EmbedImages");
  EXPECT_TRUE(Logged("DuziVedi Adapter: (FILE) Internal output file: "));
  // After a conversion delivered through the callback, nothing is left in the work folder.
  EXPECT_TRUE(EmptyDirectory(workDir()));

  // A data conversion of a name without extension runs on a temporary file without one.
  std::string data = "{\\rtf1 data document}";
  ConversionHandle h = ConversionOpenData(kHtml, "memo", ReadString, &data);
  ASSERT_EQ(Convert(h, nullptr), 0);
  ConversionClose(h);
  std::string converted = Recorded()["input"];
  // A name without an extension gives a temporary input whose name has no extension and is 8
  // characters long.
  EXPECT_EQ(converted.substr(converted.rfind('/') + 1).size(), 8u) << converted;
  EXPECT_TRUE(EmptyDirectory(workDir()));

  ScopedEnv nothing("FAKE_SOFFICE_MODE", "nothing");
  // When the fake writes no output, Convert returns 2020 with the generic text. LibreOffice's load
  // failure message is absent from the log, so the damaged-document message is not chosen.
  EXPECT_EQ(ConvertFile(input), 2020);
  EXPECT_EQ(error, "Conversion failed");
  EXPECT_TRUE(Logged("DuziVedi Adapter: cscript output: wordToHTML.sh: LibreOffice wrote no HTML for "));
  EXPECT_TRUE(EmptyDirectory(workDir()));
}

TEST_F(RichfilterTest, ConvertsARealRtfDocument) {
  // This test needs a real LibreOffice, so it is skipped when /usr/bin/soffice cannot be executed.
  if (access("/usr/bin/soffice", X_OK) != 0) GTEST_SKIP() << "LibreOffice is not installed";
  // The space in the name checks that the input link keeps the document readable whatever the
  // caller's file is called.
  std::string input = scratch.write("board notes.rtf",
                                    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Helvetica;}}\\f0\\pard "
                                    "Quarterly report for the board.\\par}");
  ASSERT_EQ(ConvertFile(input, {"report"}), 0) << error;
  EXPECT_NE(captured.output.find(
                "Quarterly <span style=\"background-color: #ffff00; font-weight: bold;\">report</span> for the board."),
            std::string::npos)
      << captured.output;
  EXPECT_TRUE(EmptyDirectory(workDir()));
}

}  // namespace
