// The filter runtime: thread initialisation, finding filters through the
// registry store, the registration tool and the plain-text filter.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <thread>

#include "baselib/registry.h"
#include "ifilter/registry_keys.h"
#include "ifilter/runtime.h"
#include "ifilter/shipped_filters.h"
#include "ifilter/utf16.h"
#include "test_support.h"

// Handed to posix_spawn so the tool runs with the test's environment, including the fixture's
// ORVOQEL_REGISTRY.
extern char** environ;

namespace {

using namespace ifilter;

// The exit code; with out and err, the standard streams go to those files.
int RunRegistration(const std::vector<std::string>& args, const std::string& out = "", const std::string& err = "") {
  // argv[0] is the tool's path; -1 stands for a failed spawn or a child that did not exit
  // normally.
  std::vector<char*> argv{const_cast<char*>(IFILTERREG_PATH)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The files are opened in the child as descriptors 1 and 2 and truncated, so each run's output
  // replaces the last.
  if (!out.empty()) posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!err.empty()) posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, IFILTERREG_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Loads path's filter and reads all its chunks as "<break>:<text>" or "value".
struct Chunks {
  // load holds LoadIFilter's status; items stays empty when that failed.
  HRESULT load = E_FAIL;
  std::vector<std::string> items;
};

// The loaded object is released once the filter interface is held, so the filter's own reference
// keeps it alive until the final Release.
Chunks ReadAll(const std::string& path) {
  Chunks result;
  void* object = nullptr;
  result.load = LoadIFilter(Utf8ToUtf16(path).c_str(), nullptr, &object);
  if (!Succeeded(result.load)) return result;
  Filter* filter = nullptr;
  EXPECT_EQ(static_cast<Unknown*>(object)->QueryInterface(IID_IFilter, reinterpret_cast<void**>(&filter)), S_OK);
  static_cast<Unknown*>(object)->Release();
  uint32_t flags = 0;
  EXPECT_EQ(filter->Init(0, 0, nullptr, &flags), S_OK);
  StatChunk chunk{};
  // The loop ends at the first failing GetChunk status; chunks that are not text are recorded as
  // "value" without reading them.
  while (Succeeded(filter->GetChunk(&chunk))) {
    if (chunk.flags != CHUNK_TEXT) {
      result.items.push_back("value");
      continue;
    }
    std::u16string text;
    // Only seven units per GetText call, so longer chunks are read in several pieces and text
    // split across calls must come out joined.
    char16_t buffer[7];
    for (;;) {
      uint32_t count = 7;
      if (!Succeeded(filter->GetText(&count, buffer))) break;
      text.append(buffer, count);
    }
    result.items.push_back(std::to_string(chunk.breakType) + ":" + Utf16ToUtf8(text));
  }
  filter->Release();
  return result;
}

// Every test initialises its thread multithreaded and points ORVOQEL_REGISTRY at a file in a fresh
// temporary directory; registry_ must stay declared after dir_, whose path it uses.
class FilterRuntime : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
  void TearDown() override { CoUninitialize(); }
  testsupport::TempDir dir_;
  testsupport::ScopedEnv registry_{"ORVOQEL_REGISTRY", dir_.file("registry.conf")};
};

// Model 7 is refused, a repeat with the same model is counted with S_FALSE and another model gives
// RPC_E_CHANGED_MODE, so two CoUninitialize calls balance the two successes.
TEST(ThreadInitialisation, CountedPerThreadWithItsModel) {
  std::thread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, 7), E_INVALIDARG);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    CoUninitialize();
    // Without any initialised thread no filter is loaded.
    void* object = nullptr;
    EXPECT_EQ(LoadIFilter(u"/tmp/x.txt", nullptr, &object), CO_E_NOTINITIALIZED);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  }).join();
}

TEST(TextForms, Utf8AndUtf16BothWays) {
  EXPECT_EQ(Utf8ToUtf16("a\xC3\xA9\xF0\x9F\x98\x80"), u"a\u00E9\U0001F600");
  // FF is one bad byte and the cut E2 82 at the end gives one U+FFFD per byte.
  EXPECT_EQ(Utf8ToUtf16("x\xFFy\xE2\x82"), u"x\uFFFDy\uFFFD\uFFFD");
  EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(u"a\xD800"
                                       "b")),
            "a\xEF\xBF\xBD"
            "b");
  // C0 80 is an overlong NUL and ED A0 80 encodes the surrogate D800.
  EXPECT_FALSE(IsValidUtf8("\xC0\x80"));
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));
}

// Latin-1 bytes, valid UTF-8, a cut sequence and an encoded surrogate followed by an overlong form
// all come back unchanged.
TEST(TextForms, FileNamesCrossUtf16ByteForByte) {
  for (const std::string name :
       {"caf\xE9 \xFF.txt", "\xC3\xA9\xF0\x9F\x98\x80.txt", "cut\xE2\x82", "\xED\xA0\x80\xC0\x80"})
    EXPECT_EQ(Utf16ToPath(PathToUtf16(name)), name);
  EXPECT_EQ(PathToUtf16("a\xC3\xA9\xFF"), u"a\u00E9\xDCFF");
  // A paired surrogate is a character, never an escaped byte.
  EXPECT_EQ(Utf16ToPath(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

// Registration stores the text filter's library as a bare file name, which the runtime looks for
// in its own directory.
TEST_F(FilterRuntime, RegistrationFindsTheShippedFiltersBesideTheRuntime) {
  ASSERT_EQ(RunRegistration({}), 0);
  RegistryKeys keys;
  std::string library;
  EXPECT_EQ(keys.DefaultValue("CLSID\\" + GuidToString(kPlainTextFilter.classId) + "\\InprocServer32", 255, &library),
            0);
  EXPECT_EQ(library, "libifilter_text.so");

  const std::string utf8 = dir_.write("a.txt", "first\r\nsecond \xE2\x82\xAC\n\nlast\n");
  // The first chunk breaks with 0, later ones with 3; CR LF is one line end, the blank line gives
  // "3:", and the final line feed leaves an empty last chunk.
  EXPECT_EQ(ReadAll(utf8).items, (std::vector<std::string>{"0:first", "3:second \xE2\x82\xAC", "3:", "3:last", "3:"}));
  // Not UTF-8, so read as Windows-1252: E9 is é, 93 and 94 the curly quotes; the lone CR also ends
  // a line, and the upper-case extension still finds the filter.
  const std::string cp1252 = dir_.write("b.TXT", "caf\xE9 \x93quoted\x94\rend");
  EXPECT_EQ(ReadAll(cp1252).items, (std::vector<std::string>{"0:caf\xC3\xA9 \xE2\x80\x9Cquoted\xE2\x80\x9D", "3:end"}));
  // FF FE marks UTF-16LE; after "hi" and a line feed, the units D83D DE00 form U+1F600.
  const std::string utf16 = dir_.write("c.log", std::string("\xFF\xFEh\0i\0\n\0=\xD8\x00\xDE", 12));
  EXPECT_EQ(ReadAll(utf16).items, (std::vector<std::string>{"0:hi", "3:\xF0\x9F\x98\x80"}));
  // The UTF-8 byte order mark is not part of the text.
  const std::string bom = dir_.write("d.text", "\xEF\xBB\xBFok");
  EXPECT_EQ(ReadAll(bom).items, (std::vector<std::string>{"0:ok"}));

  // Removal keeps another filter's claim on an extension.
  ASSERT_EQ(KvoRegistrySetString(KVO_HKEY_CLASSES_ROOT, ".log\\PersistentHandler", nullptr, "{OTHER}"), 0);
  // -u removes the .txt handler and the office filter's class, but .log now names {OTHER}, not the
  // text handler, so it stays; loading the .txt file then finds no class.
  ASSERT_EQ(RunRegistration({"-u"}), 0);
  RegistryKeys after;
  EXPECT_FALSE(after.Open(".txt\\PersistentHandler"));
  EXPECT_FALSE(after.Open("CLSID\\" + GuidToString(kOfficeFilter.classId)));
  EXPECT_TRUE(after.Open(".log\\PersistentHandler"));
  EXPECT_EQ(ReadAll(utf8).load, REGDB_E_CLASSNOTREG);
}

// The lines of text as ReadAll gives them: "<break>:<line>".
std::vector<std::string> Lines(const std::u16string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != u'\n' && text[i] != u'\r') continue;
    lines.push_back((lines.empty() ? "0:" : "3:") + Utf16ToUtf8(text.substr(start, i - start)));
    if (i + 1 < text.size() && text[i] == u'\r' && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  return lines;
}

// The text filter reads in 64 KiB blocks: characters, line ends and
// surrogate pairs across block edges, and a verdict that only the last block
// decides, come out as for a document read whole.
TEST_F(FilterRuntime, TextAcrossReadBlocksIsDecodedAsAWhole) {
  ASSERT_EQ(RunRegistration({}), 0);
  constexpr size_t kBlock = 65536;
  // Every block edge splits a two-, three- or four-byte character or a CR LF.
  const std::string pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\r\n"};
  std::string utf8;
  for (size_t edge = 1; edge <= 4; ++edge) {
    const std::string& piece = pieces[edge - 1];
    while (utf8.size() < edge * kBlock - 1) utf8 += utf8.size() % 97 == 0 ? '\n' : 'a';
    utf8.resize(edge * kBlock - 1);
    utf8 += piece;
  }
  utf8 += "\nend";
  EXPECT_EQ(ReadAll(dir_.write("edges.txt", utf8)).items, Lines(Utf8ToUtf16(utf8)));

  // One byte that is not UTF-8 in the last block makes all of it Windows-1252.
  std::string latin = std::string(3 * kBlock, 'b') + "\xC3\xA9\n" + std::string(kBlock, 'c') + "\xE9";
  std::u16string latinText;
  for (char c : latin) latinText += static_cast<char16_t>(static_cast<unsigned char>(c));
  EXPECT_EQ(ReadAll(dir_.write("latin.txt", latin)).items, Lines(latinText));

  // UTF-16 with a pair split by the block edge, then the same with a lone half at the end.
  std::u16string wide;
  while (wide.size() * 2 + 2 < kBlock - 2) wide += wide.size() % 50 == 0 ? u'\r' : u'w';
  wide += u"\U0001F600 tail";
  std::string wideBytes = "\xFF\xFE";
  for (char16_t unit : wide) {
    wideBytes += static_cast<char>(unit & 0xFF);
    wideBytes += static_cast<char>(unit >> 8);
  }
  EXPECT_EQ(ReadAll(dir_.write("wide.txt", wideBytes)).items, Lines(wide));
  // Refused: the UTF-16 text ending in a lone D83D, a control byte 01 after two blocks of text,
  // and a NUL after two blocks.
  for (const std::string& refused :
       {wideBytes + std::string("\x3D\xD8", 2), std::string(2 * kBlock, 'x') + '\x01' + "\xE9",
        std::string(2 * kBlock, 'x') + std::string(1, '\0')}) {
    EXPECT_EQ(ReadAll(dir_.write("refused.txt", refused)).load, FILTER_E_UNKNOWNFORMAT);
    EXPECT_EQ(ErrorDescription(), "The content of the document is not text.");
  }
}

// Help in any of its three spellings exits 0 with the usage on standard output only; an unknown
// option exits 2 with one line on standard error only.
TEST_F(FilterRuntime, RegistrationCommandLine) {
  const std::string out = dir_.file("out.txt"), err = dir_.file("err.txt");
  for (const char* help : {"--help", "-h", "-?"}) {
    EXPECT_EQ(RunRegistration({help}, out, err), 0) << help;
    EXPECT_NE(testsupport::readFile(out).find("ifilterreg -test"), std::string::npos) << help;
    EXPECT_EQ(testsupport::readFile(err), "") << help;
  }
  EXPECT_EQ(RunRegistration({"-x"}, out, err), 2);
  EXPECT_EQ(testsupport::readFile(out), "");
  EXPECT_EQ(testsupport::readFile(err), "ifilterreg: wrong arguments; run 'ifilterreg --help' for the usage\n");

  // A test filter from a directory that does not hold it is refused and
  // nothing is written.
  for (const std::string& where : {std::string("/nonexistent/dir"), dir_.path()}) {
    // Exit 1 and a message naming the joined path, with the registry file never created.
    EXPECT_EQ(RunRegistration({"-test", where}, out, err), 1) << where;
    EXPECT_NE(testsupport::readFile(err).find("cannot register " + where + "/" + kScriptedTestFilter.library),
              std::string::npos)
        << testsupport::readFile(err);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("registry.conf"))) << where;
  }
  // IFILTER_TEST_BIN_DIR holds the scripted test filter's library; success creates the registry
  // file.
  ASSERT_EQ(RunRegistration({"-test", IFILTER_TEST_BIN_DIR}), 0);
  EXPECT_TRUE(std::filesystem::exists(dir_.file("registry.conf")));
}

TEST_F(FilterRuntime, LoadFailuresAreDescribed) {
  ASSERT_EQ(RunRegistration({"-test", IFILTER_TEST_BIN_DIR}), 0);
  ASSERT_EQ(RunRegistration({}), 0);
  void* object = nullptr;
  // A path without an extension matches no registration and object stays null.
  EXPECT_EQ(LoadIFilter(u"/no/extension", nullptr, &object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(LoadIFilter(Utf8ToUtf16(dir_.file("absent.txt")).c_str(), nullptr, &object), STG_E_FILENOTFOUND);
  // The description is the path followed by the system's text for the failure.
  EXPECT_EQ(ErrorDescription(), dir_.file("absent.txt") + ": No such file or directory");

  // .docx goes to the office filter, which refuses content that is not a ZIP package.
  EXPECT_EQ(ReadAll(dir_.write("broken.docx", "not a zip")).load, FILTER_E_UNKNOWNFORMAT);
  EXPECT_EQ(ErrorDescription(),
            dir_.file("broken.docx") + " is not a readable ZIP package, so it is no OOXML or OpenDocument file.");

  // A library that cannot be loaded.
  ASSERT_EQ(KvoRegistrySetString(KVO_HKEY_CLASSES_ROOT,
                                 ("CLSID\\" + GuidToString(kScriptedTestFilter.classId) + "\\InprocServer32").c_str(),
                                 nullptr, "/nonexistent/libgone.so"),
            0);
  // Rewriting InprocServer32 to a missing library turns the load into CO_E_ERRORINDLL, and the
  // description names that library.
  EXPECT_EQ(ReadAll(dir_.write("x.fscript", "text none a\n")).load, CO_E_ERRORINDLL);
  EXPECT_NE(ErrorDescription().find("Cannot load the filter library /nonexistent/libgone.so"), std::string::npos);
}

// A property id means different things in the two sets: PIDSI_TITLE under the document summary set
// is System.Category; the thumbnail has no name, nor does any id of another set.
TEST(PropertyNames, CanonicalNamesOfBothSets) {
  std::u16string name;
  EXPECT_EQ(PSGetNameFromPropertyKey({FMTID_SummaryInformation, PIDSI_EDITTIME}, &name), S_OK);
  EXPECT_EQ(name, u"System.Document.TotalEditingTime");
  EXPECT_EQ(PSGetNameFromPropertyKey({FMTID_DocSummaryInformation, PIDDSI_COMPANY}, &name), S_OK);
  EXPECT_EQ(name, u"System.Company");
  EXPECT_EQ(PSGetNameFromPropertyKey({FMTID_DocSummaryInformation, PIDSI_TITLE}, &name), S_OK);
  EXPECT_EQ(name, u"System.Category");
  EXPECT_EQ(PSGetNameFromPropertyKey({FMTID_SummaryInformation, PIDSI_THUMBNAIL}, &name), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(PSGetNameFromPropertyKey({PSGUID_STORAGE, PIDSI_TITLE}, &name), TYPE_E_ELEMENTNOTFOUND);
}

}  // namespace
