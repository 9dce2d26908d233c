// comfilter over the scripted test filter: the chunk loop, values as
// properties, every failure with its text, and documents given as data.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>

#include <thread>

#include "comfilter_fixture.h"
#include "ifilter/runtime.h"

namespace comfiltertest {
namespace {

using namespace ifilter;

std::string Repeat(char c, size_t n) {
  return std::string(n, c);
}

// Loads the built library on its own, then checks that the fourteen contract entry points are
// exported and the three others are not.
TEST(ComfilterExports, ExactlyTheContractsFourteen) {
  void* lib = dlopen(COMFILTER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name :
       {"InitializeAdapter", "UninitializeAdapter", "GetAdapterApiVersion", "SetConvertTextEncoding",
        "SetConversionCallback", "SetPropertyCallback", "SetLogCallback", "SetAdapterProperty", "CheckConversion",
        "ConversionOpenFile", "ConversionOpenData", "ConversionClose", "Convert", "GetLastConversionError"})
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  for (const char* name : {"SetHitInfo", "LoadJavaFilter", "LoadDotnetFilter"})
    EXPECT_EQ(dlsym(lib, name), nullptr) << name;
  dlclose(lib);
}

TEST_F(ComfilterTest, BreaksMappingsAndPieces) {
  const std::string doc =
      Doc("text none Hello\\0world\n"
          "text eop second\\vline\\u2028third\\u2010x\n"
          "text eow  more\n"
          "text eop para\\u2029next\\u2029\n"
          "mixed eop\n"
          "text eos end\n");
  ASSERT_EQ(ConvertFile(doc), 0) << error_;
  // A paragraph break is one line feed; a paragraph separator ends its piece.
  EXPECT_EQ(captured_.pieces, (std::vector<std::string>{"Hello world", "\n", "second\nline\nthird-x", " more", "\n",
                                                        "para\n", "next\n", "end"}));
  for (const std::string& mime : captured_.mimeTypes) EXPECT_EQ(mime, "text/plain");
  EXPECT_EQ(errorCode_, 0);
  // This line is only seen because SetUp asked for levels up to 5.
  EXPECT_TRUE(captured_.Logged("5/0 About to run IFilter conversion"));
}

TEST_F(ComfilterTest, SurrogatePairsSurviveTheBufferBoundary) {
  // 1023 units, then a pair whose halves fall into two text buffers; later
  // a lone high surrogate at the end of a chunk.
  const std::string doc = Doc("text none " + Repeat('a', 1023) + "\\uD83D\\uDE00tail\n" + "text eop " +
                              Repeat('b', 2047) + "\\uD834\\uDD1E\n" + "text eop lone\\uD83D\n");
  // The lone high surrogate at the end of its chunk comes out as a three-byte sequence; it is not
  // dropped, and it is not joined with later text.
  ASSERT_EQ(ConvertFile(doc), 0) << error_;
  EXPECT_EQ(captured_.Output(),
            Repeat('a', 1023) + "\xF0\x9F\x98\x80tail\n" + Repeat('b', 2047) + "\xF0\x9D\x84\x9E\nlone\xEF\xBF\xBD");
  // Every piece is whole UTF-8 on its own.
  for (const std::string& piece : captured_.pieces) EXPECT_EQ(piece.find("\xED"), std::string::npos);
}

TEST_F(ComfilterTest, ValuesOfEveryTypeAsProperties) {
  // POSIX TZ "ABC-3" is three hours east of UTC, so a creation time at 12:00 UTC reads 15:00. The
  // edit time is a duration and is not shifted.
  testsupport::ScopedEnv zone("TZ", "ABC-3");
  // 2024-03-01 12:00:00 UTC; an edit time of 26 hours, 3 minutes, 4 seconds.
  const std::string doc =
      Doc("value 2 lpwstr The \\u00C9t\\u00E9 title\n"
          "value 4 bstr Ann Author\n"
          "value 5 lpstr raw \xE9 bytes\n"
          "value 14 i4 -42\n"
          "value 12 filetime 133537680000000000\n"
          "value 10 filetime 937840000000\n"
          "value 3 lpwstr Subject line\n"
          "value doc:2 lpwstr Reports\n"
          "value name:Custom\\u00DF lpwstr own\n"
          "value 6 clsid {89BCB740-6119-101A-BCB7-00DD010655AF}\n"
          "value 15 ui4 7\n"
          "value 16 r8 1.5\n"
          "value 8 lpwstr \n"
          "value 7 empty\n"
          "value 9 lpwstr never\n"
          "valuefail 80004005\n"
          "value 17 lpwstr thumbnail\n"
          "value {00000000-0000-0000-0000-000000000001}:5 lpwstr odd set\n"
          "value 99 lpwstr unknown\n"
          "text none body\n");
  ASSERT_EQ(ConvertFile(doc), 0) << error_;
  // Only the first nine value lines become properties, in script order; none from the clsid line
  // onward yields one. For EDITTIME, 937840000000 units of 100 ns are 93784 s, which is 26 h, 3
  // min and 4 s, with hours past 24 kept.
  EXPECT_EQ(captured_.properties, (std::vector<std::pair<std::string, std::string>>{
                                      {"TITLE", "The \xC3\x89t\xC3\xA9 title"},
                                      {"AUTHOR", "Ann Author"},
                                      {"KEYWORDS", "raw \xE9 bytes"},
                                      {"PAGECOUNT", "-42"},
                                      {"CREATE_DTM", "2024-03-01 15:00:00"},
                                      {"EDITTIME", "26:03:04"},
                                      {"System.Subject", "Subject line"},
                                      {"CATEGORY", "Reports"},
                                      {"Custom\xC3\x9F", "own"},
                                  }));
  EXPECT_EQ(captured_.Output(), "body");
  // Numbers 2 to 18 without a name are skipped quietly, others with a warning.
  EXPECT_TRUE(captured_.Logged("3/0 Ignoring unknown document property 0x00000063"));
  EXPECT_FALSE(captured_.Logged("0x00000011"));
  EXPECT_FALSE(captured_.Logged("0x00000005"));
}

TEST_F(ComfilterTest, EditTimeBelowADayAndValuesWithoutCallback) {
  // "XYZ+5" is five hours west of UTC, so the same 12:00 UTC save time reads 07:00.
  testsupport::ScopedEnv zone("TZ", "XYZ+5");
  // 1 hour 23 minutes 45 seconds: the same in every zone.
  const std::string doc = Doc("value 10 filetime 50250000000\nvalue 13 filetime 133537680000000000\ntext none x\n");
  ASSERT_EQ(ConvertFile(doc), 0);
  EXPECT_EQ(captured_.properties, (std::vector<std::pair<std::string, std::string>>{
                                      {"EDITTIME", "01:23:45"}, {"LASTSAVE_DTM", "2024-03-01 07:00:00"}}));
  // With the property sink removed, the same document still converts and only text arrives.
  // captured_ is reset so that the first run's properties cannot satisfy the check.
  SetPropertyCallback(nullptr, nullptr);
  captured_ = {};
  ASSERT_EQ(ConvertFile(doc), 0);
  EXPECT_TRUE(captured_.properties.empty());
  EXPECT_EQ(captured_.Output(), "x");
}

struct FailureCase {
  std::string script;
  int code;
  std::string text;  // %s: the document's path
};

// Replaces only the first "%s"; text without one comes back unchanged.
std::string WithPath(std::string text, const std::string& path) {
  size_t at = text.find("%s");
  return at == std::string::npos ? text : text.replace(at, 2, path);
}

TEST_F(ComfilterTest, LoadAndInitFailuresWithTheirTexts) {
  // The codes follow adapter_errors.h: 2011 for a failed load, 2012 for a missing interface or a
  // failed initialisation, and 2999 for a status with no known text.
  const std::vector<FailureCase> cases = {
      {"load " + Status(E_FAIL), 2011, "Unknown error while attempting to load an IFilter for %s\n"},
      {"load " + Status(E_ACCESSDENIED), 2011, "ACCESS DENIED while attempting to load an IFilter for %s\n"},
      {"load " + Status(E_HANDLE), 2011, "INVALID HANDLE while attempting to load an IFilter for %s\n"},
      {"load " + Status(E_OUTOFMEMORY), 2011, "OUT OF MEMORY while attempting to load an IFilter for %s\n"},
      {"load " + Status(E_INVALIDARG), 2011, "INVALID ARGUMENTS while attempting to load an IFilter for %s\n"},
      {"load " + Status(FILTER_E_PASSWORD), 2011, "Could not load an IFilter for %s (HRESULT 0x8004170B)\n"},
      {"nointerface", 2012, "Could not get an IFilter interface for %s\n"},
      {"init " + Status(E_FAIL), 2012,
       "Unable to initialize filter for %s because file to filter was not previously loaded."},
      {"init " + Status(FILTER_E_ACCESS), 2012, "General access failure initializing filter for %s."},
      {"init " + Status(FILTER_E_PASSWORD), 2012,
       "Unable to initialize filter for %s. Access has been denied because of password protection or similar "
       "security measures."},
      {"init " + Status(E_INVALIDARG), 2012,
       "Unable to initialize filter for %s because count and contents of attributes do not agree."},
      {"init " + Status(E_NOTIMPL), 2999, "Unknown error initializing filter for %s."},
  };
  // One path serves all cases. Each case rewrites the same file, and captured_ is cleared so that
  // only that run's log and pieces are checked.
  const std::string doc = dir_.file("failing.fscript");
  for (const FailureCase& c : cases) {
    Doc(c.script + "\ntext none never\n", "failing.fscript");
    captured_ = {};
    EXPECT_EQ(ConvertFile(doc), -1) << c.script;
    EXPECT_EQ(errorCode_, c.code) << c.script;
    // The filter's own account may follow on a second line.
    EXPECT_EQ(error_.substr(0, WithPath(c.text, doc).size()), WithPath(c.text, doc)) << c.script;
    // The log line carries level 2, the code and an "IFILTER: " prefix; only the first 20
    // characters of the expected text are matched.
    EXPECT_TRUE(captured_.Logged("2/" + std::to_string(c.code) + " IFILTER: " + WithPath(c.text, doc).substr(0, 20)))
        << c.script;
    EXPECT_TRUE(captured_.pieces.empty());
  }
}

TEST_F(ComfilterTest, ChunkFailuresKeepTheTextBefore) {
  const std::vector<FailureCase> cases = {
      {"fail " + Status(FILTER_E_ACCESS), 2020, "General access failure."},
      {"fail " + Status(FILTER_E_EMBEDDING_UNAVAILABLE), 2020,
       "The next m_chunk is an embedding and no content filter is available."},
      {"fail " + Status(FILTER_E_LINK_UNAVAILABLE), 2020,
       "The next m_chunk is a link and no content filter is available."},
      {"fail " + Status(FILTER_E_PASSWORD), 2020, "Password or other security-related access failure."},
      {"fail " + Status(E_FAIL), 2999, "Unknown error (IFilter SCODE -2147467259)"},
  };
  for (const FailureCase& c : cases) {
    captured_ = {};
    // The failure follows two text chunks, so the output must hold both with their break and
    // nothing from the chunk after it. 2020 marks a known filter status, and 2999 an unknown one,
    // whose text shows the status as a signed decimal.
    EXPECT_EQ(ConvertFile(Doc("text none kept\ntext eop also kept\n" + c.script + "\ntext eop lost\n")), c.code);
    EXPECT_EQ(error_, c.text);
    EXPECT_EQ(captured_.Output(), "kept\nalso kept") << c.script;
  }
}

// Failures come from three stages: no filter for the extension, a file that does not exist, and a
// script the filter cannot parse. The first two put a second line after the HRESULT.
TEST_F(ComfilterTest, UnknownAndBrokenDocumentsSayWhy) {
  EXPECT_EQ(ConvertFile(dir_.write("notes.unknownext", "x")), -1);
  EXPECT_EQ(errorCode_, 2011);
  EXPECT_NE(error_.find("(HRESULT 0x80040154)\nNo filter is registered for files of type \".unknownext\""),
            std::string::npos)
      << error_;
  EXPECT_EQ(ConvertFile(dir_.file("absent.fscript")), -1);
  EXPECT_NE(error_.find("(HRESULT 0x80030002)\n" + dir_.file("absent.fscript") + ": No such file or directory"),
            std::string::npos)
      << error_;
  EXPECT_EQ(ConvertFile(Doc("bogus line\n")), -1);
  EXPECT_NE(error_.find("Fixture line 1 is not understood: bogus line"), std::string::npos) << error_;
}

// Any output type other than kText, here 2, is refused at open with 2010 and a fixed message.
TEST_F(ComfilterTest, OnlyTextOutputAndNullHandles) {
  const std::string doc = Doc("text none x\n");
  EXPECT_EQ(ConversionOpenFile(2, doc.c_str()), nullptr);
  EXPECT_EQ(GetLastConversionError(nullptr, 0), 2010);
  EXPECT_EQ(ErrorText(), "The IFilter adapter only supports conversions to TEXT.");
  EXPECT_EQ(ConversionOpenData(2, "doc.fscript", nullptr, nullptr), nullptr);
  // Convert on a null handle gives 2001 and logs it at level 2. Closing a null handle succeeds and
  // leaves no error.
  EXPECT_EQ(Convert(nullptr, ""), 2001);
  EXPECT_EQ(ErrorText(), "File conversion handle was NULL.");
  EXPECT_TRUE(captured_.Logged("2/2001 IFILTER: File conversion handle was NULL."));
  EXPECT_EQ(ConversionClose(nullptr), 0);
  EXPECT_EQ(GetLastConversionError(nullptr, 0), 0);
}

// Each setter returns 0 and writes a log line. The encoding line is level 4 and the property line
// level 5, both within the level that SetUp registered.
TEST_F(ComfilterTest, SettersLogAndClear) {
  EXPECT_EQ(SetConvertTextEncoding("latin1"), 0);
  EXPECT_TRUE(captured_.Logged("4/0 IFILTER text encoding set to \"latin1\""));
  EXPECT_EQ(SetAdapterProperty("Key", "Value"), 0);
  EXPECT_TRUE(
      captured_.Logged("5/0 IFILTER.SetAdapterProperty: No-op function called assigning property Key=\"Value\""));
  EXPECT_EQ(GetAdapterApiVersion(), 1);
}

// A document given as data: a reader over memory that may fail.
struct MemoryReader {
  std::string data;
  size_t position = 0;
  // When set, the first read copies its buffer's worth and every later read returns -1.
  bool failMidway = false;
};

// A null buffer with size -1 asks for the total length, and any other null-buffer call gets 0. A
// real buffer receives at most size bytes from position, and the count is returned, which is 0
// once the data is used up.
int ReadMemory(unsigned char* buffer, int size, void* user) {
  auto* in = static_cast<MemoryReader*>(user);
  if (buffer == nullptr) return size == -1 ? static_cast<int>(in->data.size()) : 0;
  if (in->failMidway && in->position > 0) return -1;
  size_t n = std::min(static_cast<size_t>(size), in->data.size() - in->position);
  memcpy(buffer, in->data.data() + in->position, n);
  in->position += n;
  return static_cast<int>(n);
}

// Lists a directory's entries, skipping names that begin with '.', so "." and ".." are left out.
// If the directory cannot be opened, the list is empty.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = d != nullptr ? readdir(d) : nullptr)
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  if (d != nullptr) closedir(d);
  return names;
}

TEST_F(ComfilterTest, DataGoesThroughAPrivateTemporaryCopyThatIsRemoved) {
  testsupport::TempDir tmp;
  // TMPDIR points at a fresh directory, so during the conversion the only file there is the
  // adapter's copy.
  testsupport::ScopedEnv tmpdir("TMPDIR", tmp.path());
  MemoryReader input{"text none " + Repeat('d', 3000) + "\n"};
  // The directory part contains a dot, so the expected ".fscript" extension must come from the
  // last path component.
  ConversionHandle handle = ConversionOpenData(kText, "/some/dir.x/report.fscript", ReadMemory, &input);
  ASSERT_NE(handle, nullptr) << ErrorText();
  const std::vector<std::string> during = Entries(tmp.path());
  ASSERT_EQ(during.size(), 1u);
  EXPECT_TRUE(during[0].starts_with("ff") && during[0].ends_with(".fscript")) << during[0];
  struct stat st;
  ASSERT_EQ(stat((tmp.path() + "/" + during[0]).c_str(), &st), 0);
  // Only the owner may read and write the copy.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Convert(handle, ""), 0);
  EXPECT_EQ(captured_.Output(), Repeat('d', 3000));
  EXPECT_EQ(ConversionClose(handle), 0);
  // Closing the handle removes the copy.
  EXPECT_TRUE(Entries(tmp.path()).empty());

  // A failed open and a failed read leave nothing behind either.
  MemoryReader failing{"load " + Status(E_FAIL) + "\n"};
  EXPECT_EQ(ConversionOpenData(kText, "x.fscript", ReadMemory, &failing), nullptr);
  EXPECT_EQ(GetLastConversionError(nullptr, 0), 2011);
  // With 5000 bytes and failMidway, the first read succeeds and the next returns -1. The open must
  // then fail with 2011 and leave no partial copy.
  MemoryReader cut{std::string(5000, 'x'), 0, true};
  EXPECT_EQ(ConversionOpenData(kText, "x.fscript", ReadMemory, &cut), nullptr);
  EXPECT_EQ(GetLastConversionError(nullptr, 0), 2011);
  EXPECT_EQ(ErrorText(), "Could not read the document data for x.fscript.");
  EXPECT_TRUE(Entries(tmp.path()).empty());

  // TMPDIR names a directory that does not exist, so creating the copy fails and the system's own
  // message becomes the error text.
  testsupport::ScopedEnv missing("TMPDIR", tmp.file("absent"));
  EXPECT_EQ(ConversionOpenData(kText, "x.fscript", ReadMemory, &input), nullptr);
  EXPECT_EQ(ErrorText(), "No such file or directory");
}

TEST(ComfilterThreads, InitialisationFollowsTheThreadsModel) {
  std::thread([] {
    // Another model on this thread first: the adapter cannot take it.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    // The adapter asks for the multithreaded model, so on a thread already set to
    // apartment-threaded it is refused with 2003.
    EXPECT_EQ(InitializeAdapter(), 2003);
    char text[256];
    EXPECT_EQ(GetLastConversionError(text, sizeof text), 2003);
    EXPECT_STREQ(text,
                 "A previous call to CoInitializeEx specified a different concurrency model for the calling thread.");
    UninitializeAdapter();
    CoUninitialize();
  }).join();
  std::thread([] {
    // The adapter's initialisation is counted once and released once.
    EXPECT_EQ(InitializeAdapter(), 0);
    // S_FALSE shows the thread already runs the multithreaded model from InitializeAdapter;
    // CoUninitialize balances this extra call.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    CoUninitialize();
    EXPECT_EQ(UninitializeAdapter(), 0);
    // The second call must not release COM again. S_OK below shows the thread ends with no
    // initialisation left.
    EXPECT_EQ(UninitializeAdapter(), 0);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  }).join();
}

}  // namespace
}  // namespace comfiltertest
