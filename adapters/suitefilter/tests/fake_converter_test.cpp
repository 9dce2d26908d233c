// suitefilter against a fake LibreOffice named in a test registry: the
// arguments it gets, what it leaves, and every way a conversion can fail.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "adaptercommon/contract_exports.h"
#include "test_support.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

// Output type passed to every open here; CheckConversion refuses type 1, which still converts to
// plain text when a record is opened for it directly.
constexpr int kHtml = 2;

// Everything the adapter's callbacks delivered; tests reset it with Captured{} between conversions
// so that only one run is seen.
struct Captured {
  std::vector<std::string> log;
  std::string output;
  std::vector<std::string> mimeTypes;
  int chunks = 0;
};

// Stores each log line as "level/code text", e.g. "2/2020 ...", which is the form Logged searches
// for.
void OnLog(void* user, int level, int code, const char* text) {
  static_cast<Captured*>(user)->log.push_back(std::to_string(level) + "/" + std::to_string(code) + " " + text);
}

// Chunks are appended in order; chunks counts the calls, so 0 shows that nothing came through the
// callback.
void OnOutput(const char* mime, const char*, const unsigned char* data, int length, void* user) {
  auto* c = static_cast<Captured*>(user);
  c->mimeTypes.emplace_back(mime);
  c->output.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  ++c->chunks;
}

// Office names need office content: RTF is a document whatever office name it carries.
std::string Rtf(const std::string& text) {
  return "{\\rtf1 " + text + "}";
}

// Document bytes served by ReadMemory; with fail set, only the first read succeeds.
struct MemoryInput {
  std::string data;
  bool fail = false;
  size_t position = 0;
};

// A null buffer is a size query: size -1 returns the whole length, and any other size returns 0.
// With fail set, every read after the first returns -1, so a 3000-byte input yields one 1024-byte
// piece and then a read error.
int ReadMemory(unsigned char* buffer, int size, void* user) {
  auto* in = static_cast<MemoryInput*>(user);
  if (buffer == nullptr) return size == -1 ? static_cast<int>(in->data.size()) : 0;
  if (in->fail && in->position > 0) return -1;
  size_t n = std::min(static_cast<size_t>(size), in->data.size() - in->position);
  memcpy(buffer, in->data.data() + in->position, n);
  in->position += n;
  return static_cast<int>(n);
}

// Names in dir without "." and ".."; a directory that cannot be opened yields an empty list.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    closedir(d);
  }
  return names;
}

// Live processes (zombies left to init do not run) whose process group is
// pgid, read from the process table.
std::vector<int> GroupMembers(int pgid) {
  std::vector<int> members;
  for (const std::string& name : Entries("/proc")) {
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name in parentheses may itself hold spaces or parentheses, so the fields are
    // read after the last ')': state, parent pid, then process group.
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int ppid = 0, group = 0;
    rest >> state >> ppid >> group;
    // Zombies are skipped, since they no longer run.
    if (group == pgid && state != "Z") members.push_back(std::stoi(name));
  }
  return members;
}

// A killed process may take a moment to leave the table.
bool GroupGone(int pgid) {
  // Polls up to 100 times at 20 ms intervals, about two seconds in all.
  for (int i = 0; i < 100; ++i) {
    if (GroupMembers(pgid).empty()) return true;
    usleep(20000);
  }
  return false;
}

class FakeConverterTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The test registry names the fake converter's program path, so the adapter runs the fake
    // instead of a real office suite.
    registry.emplace("ORVOQEL_REGISTRY",
                     scratch.write("registry.conf",
                                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App "
                                   "Paths\\soffice.exe]\n@=" FAKE_SOFFICE "\n"));
    // The fake converter writes key=value lines about its run to this file, and Recorded reads
    // them back.
    record.emplace("FAKE_SOFFICE_RECORD", scratch.file("record.txt"));
    // The work folder must exist before the adapter is told to use it; it starts empty, so Entries
    // can show anything a conversion leaves behind.
    ASSERT_EQ(mkdir(workDir().c_str(), 0700), 0);
    ASSERT_EQ(InitializeAdapter(), 0);
    SetAdapterProperty("WorkDir", workDir().c_str());
    SetLogCallback(OnLog, 5, &captured);
    SetConversionCallback(OnOutput, &captured);
  }
  // Callbacks are cleared before the adapter is uninitialized, so nothing reaches captured while
  // the fixture is torn down.
  void TearDown() override {
    SetConversionCallback(nullptr, nullptr);
    SetLogCallback(nullptr, 0, nullptr);
    UninitializeAdapter();
  }

  std::string workDir() const { return scratch.file("work"); }

  // Opens, converts and closes one file; each word becomes a hit word with its byte length. The
  // error text is taken right after Convert, before the handle is closed.
  int ConvertFile(const std::string& path, const char* outputPath = nullptr, std::vector<const char*> words = {}) {
    ConversionHandle h = ConversionOpenFile(kHtml, path.c_str());
    EXPECT_NE(h, nullptr);
    if (!words.empty()) {
      std::vector<HitWord> hits;
      for (const char* w : words) hits.push_back({w, static_cast<int32_t>(strlen(w))});
      HitInfo info{1,          0, 0, nullptr, static_cast<int32_t>(hits.size()), static_cast<int32_t>(hits.size() * 16),
                   hits.data()};
      EXPECT_EQ(SetHitInfo(h, &info), 0);
    }
    int rc = Convert(h, outputPath);
    error = ErrorText();
    ConversionClose(h);
    return rc;
  }

  // Does the same as ConvertFile for a document supplied through ReadMemory; input must outlive
  // the call.
  int ConvertData(MemoryInput& input, const char* name) {
    ConversionHandle h = ConversionOpenData(kHtml, name, ReadMemory, &input);
    EXPECT_NE(h, nullptr);
    int rc = Convert(h, nullptr);
    error = ErrorText();
    ConversionClose(h);
    return rc;
  }

  static std::string ErrorText() {
    char buffer[1024];
    GetLastConversionError(buffer, sizeof buffer);
    return buffer;
  }

  // What the fake converter recorded about its run.
  std::map<std::string, std::string> Recorded() const {
    // Later lines with the same key overwrite earlier ones; lines without '=' are ignored.
    std::map<std::string, std::string> values;
    std::ifstream in(scratch.file("record.txt"));
    for (std::string line; std::getline(in, line);) {
      size_t eq = line.find('=');
      if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
  }

  // Substring match against every captured log line.
  bool Logged(const std::string& part) const {
    for (const std::string& line : captured.log)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  TempDir scratch;
  std::optional<ScopedEnv> registry, record;
  Captured captured;
  std::string error;
};

TEST_F(FakeConverterTest, AnswersChecksAndRefusesBadArguments) {
  struct Case {
    int type;
    const char* name;
    int answer;
  } cases[] = {{kHtml, "a/report.DOCX", 0}, {kHtml, "sheet.fods", 0}, {kHtml, "notes.txt", 0}, {kHtml, "x.pdf", -1},
               {kHtml, "README", -1},       {kHtml, nullptr, -1},     {1, "report.docx", -1}};
  // CheckConversion answers 0 for office and text names whatever their directory or case, and -1
  // for other extensions, no extension, a null name or a type other than HTML.
  for (const Case& c : cases) EXPECT_EQ(CheckConversion(c.type, c.name), c.answer) << (c.name ? c.name : "null");
  EXPECT_TRUE(Logged(
      "3/0 LibreOffice Adapter/CheckConversion: this adapter only supports conversions to HTML (type #1 specified)"));

  // Opening a missing file fails at once, and the error text carries the path.
  EXPECT_EQ(ConversionOpenFile(kHtml, scratch.file("missing.docx").c_str()), nullptr);
  EXPECT_EQ(ErrorText(), "Unable to access file \"" + scratch.file("missing.docx") + "\"");
  // A null handle yields 2001; an encoding the adapter does not accept also yields 2001.
  EXPECT_EQ(Convert(nullptr, nullptr), 2001);
  EXPECT_EQ(ErrorText(), "NULL conversion handle supplied to Convert()");
  EXPECT_EQ(SetConvertTextEncoding("UTF-16"), 0);
  EXPECT_EQ(SetConvertTextEncoding("latin1"), 2001);
}

TEST_F(FakeConverterTest, ConvertsInAPrivateDirectoryAndLeavesNothingBehind) {
  // The input lies in the work folder itself and has the output's name.
  std::string input = scratch.write("work/page.html", Rtf("Quarterly report"));
  // The hit word matches without regard to case: "REPORT" marks "report" in the text.
  ASSERT_EQ(ConvertFile(input, nullptr, {"REPORT"}), 0) << error;
  EXPECT_NE(captured.output.find(">report</span>"), std::string::npos) << captured.output;
  EXPECT_EQ(captured.mimeTypes.front(), "text/html");
  // The input, which has the output's name, is neither overwritten nor removed, and it is all the
  // work folder holds afterwards.
  EXPECT_EQ(testsupport::readFile(input), Rtf("Quarterly report"));
  EXPECT_EQ(Entries(workDir()), std::vector<std::string>{"page.html"});

  // The converter reads the document through a plainly named link, and
  // keeps its home and temporary files in the conversion's directory.
  std::map<std::string, std::string> run = Recorded();
  EXPECT_EQ(run["filter"], "html:HTML:EmbedImages");
  // rfind(prefix, 0) is 0 only when the path begins with the conversion's conv directory, which
  // makes this a starts-with check.
  EXPECT_EQ(run["input"].rfind(workDir() + "/conv", 0), 0u) << run["input"];
  // The link has a fixed base name and keeps the input's extension.
  EXPECT_EQ(run["input"].substr(run["input"].rfind('/')), "/document.html");
  EXPECT_EQ(run["home"].rfind(workDir() + "/conv", 0), 0u) << run["home"];
  EXPECT_EQ(run["tmpdir"].rfind(workDir() + "/conv", 0), 0u) << run["tmpdir"];
  EXPECT_TRUE(Logged("LibreOffice Adapter: libreoffice output: fake converter warning"));
  EXPECT_TRUE(Logged("-env:UserInstallation=file://" + workDir() + "/conv"));

  // Spreadsheets and presentations need their own HTML filter.
  const std::pair<const char*, const char*> families[] = {{"sheet.xlsx", "html:HTML (StarCalc):EmbedImages"},
                                                          {"deck.ODP", "html:impress_html_Export"}};
  // Each family is expected to get its own export filter in the record.
  for (const auto& [name, filter] : families) {
    ASSERT_EQ(ConvertFile(scratch.write(name, Rtf("x"))), 0) << error;
    EXPECT_EQ(Recorded()["filter"], filter) << name;
  }

  // Text is not offered by CheckConversion, yet a record opened for it converts.
  captured = Captured{};
  ConversionHandle h = ConversionOpenFile(1, scratch.write("plain.docx", Rtf("plain")).c_str());
  ASSERT_EQ(Convert(h, nullptr), 0) << ErrorText();
  ConversionClose(h);
  EXPECT_EQ(Recorded()["filter"], "txt:Text (encoded):UTF8");
  EXPECT_EQ(captured.mimeTypes, std::vector<std::string>{"text/plain"});
}

// LibreOffice reads what the type's own filter cannot load as plain text, so
// the filter is named wherever the content tells the type.
TEST_F(FakeConverterTest, NamesTheImportFilterOfTheDocumentsType) {
  // Eight signature bytes followed by 504 zeros put the next four bytes at offset 512; the sample
  // is then padded to 2048 bytes.
  const std::string compound("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  std::string word95 = compound + std::string(504, '\0') + std::string("\xEC\xA5\x65\x00", 4);
  word95.resize(2048, '\x5A');
  const struct {
    const char* name;
    std::string content;
    const char* filter;
  } cases[] = {
      {"truncated.xls", compound + std::string(600, '\x11'), "MS Excel 97"},
      {"truncated.PPT", compound + std::string(600, '\x11'), "MS PowerPoint 97"},
      {"saved-as.doc", Rtf("rich text under a Word name"), "Rich Text Format"},
      {"old.doc", word95, ""},  // Word 6 or 95: the Word 97 filter would refuse it
      {"notes.txt", "plain words\n", ""},
  };
  for (const auto& c : cases) {
    // The record is removed first, so a run that names no filter reads as "" rather than the
    // previous case's value.
    unlink(scratch.file("record.txt").c_str());
    ConvertFile(scratch.write(c.name, c.content));
    // An empty expectation means the converter was given no import filter.
    EXPECT_EQ(Recorded()["infilter"], c.filter) << c.name;
  }
}

// A run that crashes leaves LibreOffice's single-instance socket behind; it
// is found while the run goes on and removed with it.
TEST_F(FakeConverterTest, ARunThatEndsWithoutOutputLeavesNoSocketBehind) {
  // These variables tell the fake converter where to make its single-instance socket, which lies
  // outside the work folder.
  ScopedEnv probe("FAKE_SOFFICE_PROBE", testsupport::testBinDir() + "/suitefilter_probe");
  const std::string socket = scratch.file("OSL_PIPE_0_SingleOfficeIPC_crash");
  ScopedEnv socketPath("FAKE_SOFFICE_SOCKET", socket);
  ScopedEnv mode("FAKE_SOFFICE_MODE", "crash");
  EXPECT_EQ(ConvertFile(scratch.write("crash.docx", Rtf("crashes"))), 2020);
  EXPECT_EQ(error, "Conversion failed");
  struct stat st;
  // lstat failing shows the socket is gone, without following it if it were a link.
  EXPECT_NE(lstat(socket.c_str(), &st), 0);
  EXPECT_TRUE(Entries(workDir()).empty());
}

TEST_F(FakeConverterTest, MovesTheOutputToTheGivenPath) {
  std::string target = scratch.file("result.html");
  // A file already at the target must be replaced by the new result.
  std::ofstream(target) << "old result";
  ASSERT_EQ(ConvertFile(scratch.write("letter.docx", Rtf("letter text")), target.c_str()), 0) << error;
  // With an output path given, nothing is delivered through the conversion callback.
  EXPECT_EQ(captured.chunks, 0);
  EXPECT_NE(testsupport::readFile(target).find("letter text"), std::string::npos);
  EXPECT_TRUE(Entries(workDir()).empty());

  // A target in a missing directory fails with 2020 and still leaves the work folder empty.
  EXPECT_EQ(ConvertFile(scratch.write("letter.docx", Rtf("letter text")), scratch.file("no/such/dir/out.html").c_str()),
            2020);
  EXPECT_EQ(error, "Cannot move temporary file to output file \"" + scratch.file("no/such/dir/out.html") + "\"");
  EXPECT_TRUE(Entries(workDir()).empty());
}

TEST_F(FakeConverterTest, ReportsWhatTheConverterLeft) {
  // A stale result of the same name in the work folder is never taken.
  std::string input = scratch.write("memo.docx", Rtf("memo"));
  // A file that the converter could also produce by this name sits in the work folder beforehand.
  std::ofstream(workDir() + "/memo.html") << "stale result of another document";
  struct Case {
    const char* mode;
    int result;
    const char* error;
    bool delivers;  // any chunk at all
  } cases[] = {
      {"nothing", 2020, "Conversion failed", false},
      {"empty", 0, "", false},
      {"garbage", 0, "", true},
  };
  // In every mode the work folder keeps only the stale file, and its content is unchanged at the
  // end, so the adapter read only its private output.
  for (const Case& c : cases) {
    ScopedEnv mode("FAKE_SOFFICE_MODE", c.mode);
    captured = Captured{};
    EXPECT_EQ(ConvertFile(input, nullptr, {"report"}), c.result) << c.mode;
    EXPECT_EQ(error, c.error) << c.mode;
    EXPECT_EQ(captured.chunks > 0, c.delivers) << c.mode;
    EXPECT_EQ(Entries(workDir()), std::vector<std::string>{"memo.html"}) << c.mode;
    // The missing-output line is logged at level 2 with code 2020 only when the run fails; "empty"
    // succeeds with no chunks.
    EXPECT_EQ(Logged("2/2020 LibreOffice Adapter: Unable to stat expected output file"), c.result != 0) << c.mode;
  }
  EXPECT_EQ(testsupport::readFile(workDir() + "/memo.html"), "stale result of another document");
}

TEST_F(FakeConverterTest, WritesDataToAPrivateTemporaryInput) {
  struct Case {
    const char* name;
    std::string data;
    const char* extension;  // of the temporary input
    std::string converted;  // what the converter read
  } cases[] = {
      {"table.csv", "a,b", ".txt",
       "\xEF\xBB\xBF"
       "a,b"},
      {"table.CSV",
       "\xEF\xBB\xBF"
       "a,b",
       ".txt",
       "\xEF\xBB\xBF"
       "a,b"},
      {"notes.txt", "ab", ".txt", "ab"},
      {"dir.v2/report.docx", Rtf("doc"), ".docx", Rtf("doc")},
      {"report", Rtf("doc"), "", Rtf("doc")},
      {"report.d;cx", Rtf("doc"), "", Rtf("doc")},
      {"report.abcdefghijklmnop", Rtf("doc"), "", Rtf("doc")},
  };
  for (const Case& c : cases) {
    // captured is reset for each case, so output holds only this document.
    MemoryInput input{c.data};
    captured = Captured{};
    ASSERT_EQ(ConvertData(input, c.name), 0) << c.name << ": " << error;
    std::string path = Recorded()["input"];
    std::string base = path.substr(path.rfind('/') + 1);
    EXPECT_EQ(base.substr(0, 2), "ff") << c.name;
    // The base name is "ff", six random characters, then the extension: 8 characters plus the
    // extension, e.g. 12 for ".txt".
    EXPECT_EQ(base.size(), 8 + strlen(c.extension)) << c.name << " " << base;
    EXPECT_EQ(base.substr(8), c.extension) << c.name;
    // A .csv becomes .txt and gains the mark; data that already starts with it is not marked
    // twice, and "ab" is under three bytes, so it gets none.
    EXPECT_NE(captured.output.find("<p>" + c.converted + "</p>"), std::string::npos) << c.name;
    EXPECT_TRUE(Entries(workDir()).empty()) << c.name;
  }
  // 3000 bytes with failing reads: the first 1024-byte piece is written, then the second read
  // fails, giving 2011 and the read error.
  MemoryInput broken{std::string(3000, 'x'), true};
  EXPECT_EQ(ConvertData(broken, "big.docx"), 2011);
  EXPECT_EQ(error, "Could not read the data of big.docx.");
  EXPECT_TRUE(Entries(workDir()).empty());
}

TEST_F(FakeConverterTest, RefusesContentThatIsNotOfTheKindItsNameSays) {
  struct Case {
    const char* name;
    std::string content;
    const char* found;  // what the error says the content is; null: converts
  } cases[] = {
      {"one.docx", "P", "UTF-8 text w/o BOM"},
      {"empty.docx", "", "empty"},
      {"program.doc",
       std::string("\x7F"
                   "ELF\x02\x01\x01",
                   7) +
           std::string(200, '\0'),
       "of no known type"},
      {"program.txt",
       std::string("\x7F"
                   "ELF\x02\x01\x01",
                   7) +
           std::string(200, '\0'),
       "of no known type"},
      {"saved.doc", Rtf("rich text under a Word name"), nullptr},
      {"empty.txt", "", nullptr},
      {"wide.txt", std::string("\xFF\xFEh\0i\0", 6), nullptr},
      {"table.csv", "a;b\n1;2\n", nullptr},
      {"latin.txt", "na\x81ve \x9D text\n", nullptr},
  };
  // Each case starts with no record file, so its absence after a refusal shows that the converter
  // was never started.
  for (const Case& c : cases) {
    unlink(scratch.file("record.txt").c_str());
    int rc = ConvertFile(scratch.write(c.name, c.content));
    // A null found means the content fits its name: RTF under .doc, an empty or wide-character
    // .txt, a .csv table, or a .txt whose bytes are not UTF-8.
    if (c.found == nullptr) {
      EXPECT_EQ(rc, 0) << c.name << ": " << error;
      continue;
    }
    // A refusal returns 2020 with the path and the detected kind; e.g. a one-byte "P" under .docx
    // is reported as UTF-8 text w/o BOM.
    EXPECT_EQ(rc, 2020) << c.name;
    EXPECT_EQ(error, std::string("The document \"") + scratch.file(c.name) +
                         "\" is damaged or not of the type its name says (its content is " + c.found + ").")
        << c.name;
    // The converter never ran, so no page of raw bytes can come back.
    EXPECT_NE(access(scratch.file("record.txt").c_str(), F_OK), 0) << c.name;
    EXPECT_TRUE(Entries(workDir()).empty()) << c.name;
  }
}

TEST_F(FakeConverterTest, NamesThatAreNotUtf8Convert) {
  // The name holds bytes that are not valid UTF-8.
  const std::string name = "caf\xE9 \xFF-report.docx";
  std::string input = scratch.write(name, Rtf("odd name, plain text"));
  ASSERT_EQ(ConvertFile(input), 0) << error;
  EXPECT_NE(captured.output.find("odd name, plain text"), std::string::npos) << captured.output;
  std::string converted = Recorded()["input"];
  // The converter still sees the plain link name, with only the extension carried over.
  EXPECT_EQ(converted.substr(converted.rfind('/')), "/document.docx");

  // Given as data, such a name only lends its extension to the temporary input.
  MemoryInput data{Rtf("data under an odd name")};
  captured = Captured{};
  ASSERT_EQ(ConvertData(data, name.c_str()), 0) << error;
  EXPECT_NE(captured.output.find("data under an odd name"), std::string::npos);
  EXPECT_TRUE(Entries(workDir()).empty());
}

TEST_F(FakeConverterTest, AConverterPastItsMemoryBoundIsStoppedWithAClearError) {
  // A 64 MB bound; the fake converter's memory and pipe modes are expected to exceed it.
  ASSERT_EQ(SetAdapterProperty("MemoryLimitMB", "64"), 0);
  ScopedEnv probe("FAKE_SOFFICE_PROBE", testsupport::testBinDir() + "/suitefilter_probe");
  const std::string socket = scratch.file("OSL_PIPE_0_SingleOfficeIPC_test");
  ScopedEnv socketPath("FAKE_SOFFICE_SOCKET", socket);
  const std::regex expected(
      "The libreoffice child process used [0-9]+ MB of memory, more than the limit of 64 MB \\(MemoryLimitMB\\)");
  // "memory" writes its page first: a bound run fails whatever output it left.
  for (const char* mode : {"memory", "pipe"}) {
    ScopedEnv run("FAKE_SOFFICE_MODE", mode);
    captured = Captured{};
    // Both modes must fail with 2020, deliver no chunk and leave the work folder empty, even when
    // a page was written before the bound was reached.
    EXPECT_EQ(ConvertFile(scratch.write("bomb.docx", Rtf("inflates"))), 2020) << mode;
    EXPECT_TRUE(std::regex_match(error, expected)) << mode << ": " << error;
    EXPECT_EQ(captured.chunks, 0) << mode;
    EXPECT_TRUE(Entries(workDir()).empty()) << mode;
  }
  // The single-instance socket that the killed run held outside its directory went with it.
  struct stat st;
  EXPECT_NE(lstat(socket.c_str(), &st), 0);
  // The bound is raised to 4096 again before the test ends.
  ASSERT_EQ(SetAdapterProperty("MemoryLimitMB", "4096"), 0);
}

// Both cases wait out the full time limit of the converter.
TEST_F(FakeConverterTest, KillsAHangingConverterWithItsWholeGroup) {
  ScopedEnv mode("FAKE_SOFFICE_MODE", "hang");
  // The fake converter writes a pid here, which the test reads back and uses as the process group
  // id.
  ScopedEnv pids("FAKE_SOFFICE_PIDS", scratch.file("pids"));
  EXPECT_EQ(ConvertFile(scratch.write("slow.docx", Rtf("slow"))), 2020);
  EXPECT_EQ(error, "Timeout waiting for libreoffice to complete");
  EXPECT_TRUE(Logged("2/2020 LibreOffice Adapter: Timeout waiting for libreoffice to complete"));
  int leader = 0;
  std::ifstream(scratch.file("pids")) >> leader;
  ASSERT_GT(leader, 0);
  // Convert returns once the whole group has ended, not merely been signalled.
  EXPECT_TRUE(GroupMembers(leader).empty());
  EXPECT_TRUE(Entries(workDir()).empty());
}

TEST_F(FakeConverterTest, KeepsTheOutputOfAConverterThatTimedOut) {
  // In hangwrite mode the fake converter writes its output and then hangs until the time limit.
  ScopedEnv mode("FAKE_SOFFICE_MODE", "hangwrite");
  ScopedEnv pids("FAKE_SOFFICE_PIDS", scratch.file("pids"));
  EXPECT_EQ(ConvertFile(scratch.write("slow.docx", Rtf("slow but done"))), 0) << error;
  EXPECT_NE(captured.output.find("slow but done"), std::string::npos);
  int leader = 0;
  std::ifstream(scratch.file("pids")) >> leader;
  // Here the group is polled, so it may take up to about two seconds to leave the table.
  EXPECT_TRUE(GroupGone(leader));
}

}  // namespace

namespace {

// The program path is kept for the process once found, so each case runs in a probe process.
TEST(SuitefilterAvailability, ReportsAMissingLibreOffice) {
  TempDir scratch;
  struct Case {
    const char* value;  // null: no registry entry, the Debian location counts
    const char* answer;
  } cases[] = {
      {"", "2003|Libreoffice is not available on this system\n"},
      {"/nonexistent/soffice", "2003|Libreoffice is not available on this system\n"},
      {FAKE_SOFFICE, "0|\n"},
      {nullptr, access("/usr/bin/soffice", X_OK) == 0 ? "0|\n" : "2003|Libreoffice is not available on this system\n"},
  };
  for (const Case& c : cases) {
    // Every registry carries an unrelated section, so only the program entry changes between
    // cases.
    std::string registry = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Pellam\\Orvoqel]\nx=1\n";
    if (c.value != nullptr)
      registry += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\soffice.exe]\n@=" +
                  std::string(c.value) + "\n";
    ScopedEnv env("ORVOQEL_REGISTRY", scratch.write("registry.conf", registry));
    // The probe runs the adapter's initialization in a fresh process and prints "code|message";
    // its path is single-quoted for the shell.
    std::string command = "'" + testsupport::testBinDir() + "/suitefilter_probe' init";
    FILE* probe = popen(command.c_str(), "r");
    ASSERT_NE(probe, nullptr);
    char line[512] = "";
    // Only the first line of the probe's output is compared; pclose returning 0 shows the probe
    // exited normally with status 0.
    fgets(line, sizeof line, probe);
    EXPECT_EQ(pclose(probe), 0);
    EXPECT_EQ(std::string(line), c.answer) << (c.value != nullptr ? c.value : "no entry");
  }
}

}  // namespace
