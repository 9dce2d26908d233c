// The conversion calls: lookup, working directory, paths, callbacks and the
// composition of adapter errors.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "hub_fixture.h"

namespace hubtest {
namespace {

namespace fs = std::filesystem;

// Sets up three adapters. t is loaded and initialized, supports highlighting and runs in its own
// WorkDir. plain is registered but not loaded. later uses the minimal library, which cannot be
// initialized.
class ConversionCallsTest : public HubTest {
protected:
  void SetUp() override {
    HubTest::SetUp();
    fs::create_directories(Dir() + "/work");
    // Canonical, so it compares equal to the working directory the adapter logs.
    workDir_ = fs::canonical(Dir() + "/work").string();
    ASSERT_EQ(Init("[t]\nEnable=yes\nSupportsHighlighting=yes\nWorkDir=" + workDir_ + "\nConvLib=" + Lib() +
                   "\n[plain]\nEnable=yes\nConvLib=" + Lib("testadapter_v0") +
                   "\n[later]\nEnable=yes\nConvLib=" + Lib("testadapter_minimal") + "\n"),
              0);
    ASSERT_EQ(NopaLoadAdapter("t", 1), 0);
  }

  // Opens a script document (relative to the private directory) and converts it.
  int Run(const std::string& script, Captured* out, const char* id = "t") {
    // Writes the script as doc.txt, routes chunks and properties into out, then opens, converts
    // and closes. Returns Convert's result and expects Close to give 0.
    std::string doc = Write("doc.txt", script);
    EXPECT_EQ(NopaSetConversionCallback(id, CaptureChunk, out), 0);
    EXPECT_EQ(NopaSetPropertyCallback(id, CaptureProperty, out), 0);
    ConversionHandle handle = NopaOpenFile(id, 1, doc.c_str());
    EXPECT_NE(handle, nullptr) << LastError().second;
    int result = NopaConvert(id, handle, nullptr);
    EXPECT_EQ(NopaClose(id, handle), 0);
    return result;
  }

  std::string workDir_;
};

TEST_F(ConversionCallsTest, UnknownIdsAreReportedByEveryCall) {
  // Checks both the 52005 result and its fixed text.
  const auto expect52005 = [this](int result) {
    EXPECT_EQ(result, NopaErrorUnknownAdapter);
    EXPECT_EQ(LastError(), std::make_pair(52005, std::string("Could not find specified adapter.")));
  };
  expect52005(NopaInitializeAdapter("x"));
  expect52005(NopaUninitializeAdapter("x"));
  expect52005(NopaSetTextEncoding("x", "UTF-8"));
  expect52005(NopaSetConversionCallback("x", CaptureChunk, nullptr));
  expect52005(NopaSetPropertyCallback("x", CaptureProperty, nullptr));
  expect52005(NopaSetHitInfo("x", nullptr, nullptr));
  expect52005(NopaClose("x", nullptr));
  // CheckConversion answers -1 and the open calls answer null, each leaving 52005 as the last
  // error.
  EXPECT_EQ(NopaCheckConversion("x", 1, "a.txt"), -1);
  EXPECT_EQ(LastError().first, 52005);
  EXPECT_EQ(NopaOpenFile("x", 1, "a.txt"), nullptr);
  EXPECT_EQ(LastError().first, 52005);
  EXPECT_EQ(NopaOpenData("x", 1, "a.txt", nullptr, nullptr), nullptr);
  EXPECT_EQ(LastError().first, 52005);
  // Convert keeps the lookup's own error.
  EXPECT_EQ(NopaConvert("x", nullptr, nullptr), NopaErrorUnknownAdapter);
  EXPECT_EQ(LastError(), std::make_pair(52002, std::string("Cannot find adapter \"x\"")));
}

TEST_F(ConversionCallsTest, RegisteredButUnloadedAdapterIsNeverCalled) {
  // An adapter that is registered but not loaded is refused with 52007 before any call into it.
  EXPECT_EQ(NopaSetConversionCallback("plain", CaptureChunk, nullptr), NopaErrorNotSupported);
  EXPECT_EQ(LastError(), std::make_pair(52007, std::string("Adapter \"plain\" is not loaded.")));
  EXPECT_EQ(NopaOpenFile("plain", 1, "a.txt"), nullptr);
  EXPECT_EQ(NopaConvert("plain", nullptr, ""), NopaErrorNotSupported);
  EXPECT_EQ(NopaClose("plain", nullptr), NopaErrorNotSupported);
  EXPECT_EQ(NopaSetTextEncoding("plain", "UTF-8"), NopaErrorNotSupported);
  EXPECT_EQ(NopaInitializeAdapter("plain"), NopaErrorNotSupported);
  EXPECT_EQ(NopaUninitializeAdapter("plain"), 0);  // nothing to undo
}

TEST_F(ConversionCallsTest, CheckConversionLoadsAndPassesPathsAsDocumented) {
  // CheckConversion loads plain on demand. The test adapter answers 0 for .txt, 1 for .maybe and
  // -1 for .pdf, and a missing file keeps its path as written.
  EXPECT_EQ(NopaCheckConversion("plain", 2, "missing.txt"), 0);
  EXPECT_TRUE(Logged("CheckConversion: type=2 path=missing.txt"));
  EXPECT_EQ(NopaCheckConversion("plain", 1, "doc.maybe"), 1);
  EXPECT_EQ(NopaCheckConversion("plain", 1, "doc.pdf"), -1);
  EXPECT_EQ(LastError().first, 0);

  // An existing relative file is made absolute.
  Write("rel.txt", "x");
  // The process returns to startDir_ before any check, so a failed expectation cannot leave it in
  // another directory.
  ASSERT_EQ(chdir(Dir().c_str()), 0);
  int result = NopaCheckConversion("t", 1, "rel.txt");
  ASSERT_EQ(chdir(startDir_.c_str()), 0);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(Logged("CheckConversion: type=1 path=" + fs::canonical(Dir()).string() + "/rel.txt cwd=" + workDir_));

  // A load failure answers -1 and keeps the load's error.
  EXPECT_EQ(NopaCheckConversion("later", 1, "a.txt"), -1);
  EXPECT_EQ(LastError().first, NopaErrorFunctionLoad);
}

TEST_F(ConversionCallsTest, CallsRunInTheWorkDirAndReturnAfterwards) {
  Captured out;
  // Relative document and output paths resolve against the caller's directory, while the adapter
  // runs in workDir_. The caller's directory is back after each call.
  Write("doc.txt", "chunk hello\n");
  ASSERT_EQ(chdir(Dir().c_str()), 0);
  ASSERT_EQ(NopaSetConversionCallback("t", CaptureChunk, &out), 0);
  ConversionHandle handle = NopaOpenFile("t", 1, "doc.txt");
  std::string afterOpen = CurrentDir();
  int result = NopaConvert("t", handle, "out.txt");
  NopaClose("t", handle);
  std::string afterAll = CurrentDir();
  ASSERT_EQ(chdir(startDir_.c_str()), 0);

  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(result, 0);
  std::string dir = fs::canonical(Dir()).string();
  EXPECT_EQ(afterOpen, dir);
  EXPECT_EQ(afterAll, dir);
  EXPECT_TRUE(Logged("ConversionOpenFile: type=1 path=" + dir + "/doc.txt cwd=" + workDir_));
  EXPECT_TRUE(Logged("Convert: out=[" + dir + "/out.txt] cwd=" + workDir_));
  EXPECT_EQ(CwdOf("ConversionClose"), workDir_);
  // The adapter wrote the chunk to the absolute output path.
  EXPECT_EQ(testsupport::readFile(Dir() + "/out.txt"), "hello");
}

TEST_F(ConversionCallsTest, ReturnsToADirectoryWithALongOrChangedPath) {
  std::string deep = Dir() + "/deep";
  // Twelve 100-character components make a path of more than 1200 bytes below Dir().
  for (int i = 0; i < 12; ++i) deep += "/" + std::string(100, static_cast<char>('a' + i));
  fs::create_directories(deep);
  std::string base = fs::canonical(Dir()).string();
  // The part below "/deep", used to build the expected directories after the rename.
  std::string below = deep.substr(Dir().size() + strlen("/deep"));
  ASSERT_EQ(chdir(deep.c_str()), 0);
  int supported = NopaCheckConversion("t", 1, "x.txt");
  std::string afterLong = CurrentDir();
  // The directory moves while the process stands in it.
  fs::rename(Dir() + "/deep", Dir() + "/moved");
  Captured out;
  // The failure script still returns 2020, and the process still returns to the renamed directory.
  int failed = Run("fail 2020 2020 no", &out);
  std::string afterMove = CurrentDir();
  ASSERT_EQ(chdir(startDir_.c_str()), 0);

  EXPECT_EQ(supported, 0);
  EXPECT_EQ(CwdOf("CheckConversion"), workDir_);
  // The long path is restored exactly.
  EXPECT_EQ(afterLong, base + "/deep" + below);
  EXPECT_EQ(failed, 2020);
  EXPECT_EQ(afterMove, base + "/moved" + below);
}

TEST_F(ConversionCallsTest, WorkDirThatCannotBeEnteredLeavesTheDirectoryAlone) {
  // Reinitialized with a WorkDir that does not exist, so the call runs in the starting directory.
  NopaShutdown();
  ASSERT_EQ(Init("[t]\nEnable=yes\nWorkDir=/no/such/dir\nConvLib=" + Lib() + "\n"), 0);
  EXPECT_EQ(NopaCheckConversion("t", 1, "x.txt"), 0);
  EXPECT_EQ(CwdOf("CheckConversion"), startDir_);
}

TEST_F(ConversionCallsTest, OutputChunksAndPropertiesReachTheCaller) {
  Captured out;
  EXPECT_EQ(
      Run("property Author=Ann\nproperty Title=\nsleep 20\nchunk Hello, \nmime text/html\nchunk <b>w</b>\n", &out), 0);
  EXPECT_EQ(out.chunks, (std::vector<std::string>{"Hello, ", "<b>w</b>"}));
  EXPECT_EQ(out.mimes, (std::vector<std::string>{"text/plain", "text/html"}));
  EXPECT_EQ(out.properties, (std::vector<std::pair<std::string, std::string>>{{"Author", "Ann"}, {"Title", ""}}));
  EXPECT_TRUE(Logged("Convert: out=[] cwd="));  // a null output path arrives empty
  EXPECT_EQ(LastError().first, 0);
}

TEST_F(ConversionCallsTest, ConvertFailuresAreComposedFromTheAdaptersError) {
  struct Case {
    const char* script;
    int result;
    int code;
    const char* text;
  };
  // Each case gives Convert's result and the last error built from the adapter's own code and
  // text. An adapter code of 0, or a hub code such as 52005, becomes 52999 with "Unknown error
  // #N"; 2999 is kept, and printf directives in the text are copied literally.
  const Case cases[] = {
      {"fail 2020 2020 Server said no", 2020, 2020, "Error when calling t.Convert: Server said no"},
      {"fail 2020 0", 2020, 52999, "Unknown error #0 when calling t.Convert"},
      {"fail 7 52005", 7, 52999, "Unknown error #52005 when calling t.Convert"},
      {"fail 2020 2999 100%s %d left", 2020, 2999, "Error when calling t.Convert: 100%s %d left"},
  };
  for (const Case& c : cases) {
    Captured out;
    // Cleared so that each case checks only its own log line.
    logs_.clear();
    EXPECT_EQ(Run(c.script, &out), c.result) << c.script;
    EXPECT_EQ(LastError(), std::make_pair(c.code, std::string(c.text))) << c.script;
    ASSERT_FALSE(logs_.empty());
    EXPECT_TRUE(Logged(c.text));
  }
}

TEST_F(ConversionCallsTest, RefusedOpensAreComposedUnlessTheAdapterSetTheHubError) {
  Write("doc.txt", "refuse 2011 Cannot read it\n");
  EXPECT_EQ(NopaOpenFile("t", 1, (Dir() + "/doc.txt").c_str()), nullptr);
  // The refusal is composed from the adapter's code 2011 and its text.
  EXPECT_EQ(LastError(), std::make_pair(2011, std::string("Error when calling t.ConversionOpenFile: Cannot read it")));

  // A missing file also ends with 2011.
  EXPECT_EQ(NopaOpenFile("t", 1, (Dir() + "/absent.txt").c_str()), nullptr);
  EXPECT_EQ(LastError().first, 2011);

  // hubfail makes the adapter set the hub's last error itself, and that error is kept instead of a
  // composed one.
  Write("doc.txt", "hubfail 2020 The bridge reported this\n");
  EXPECT_EQ(NopaOpenFile("t", 1, (Dir() + "/doc.txt").c_str()), nullptr);
  EXPECT_EQ(LastError(), std::make_pair(2020, std::string("The bridge reported this")));

  // A null reader is refused by the adapter, and the error is composed from its text.
  EXPECT_EQ(NopaOpenData("t", 1, "doc.txt", nullptr, nullptr), nullptr);
  EXPECT_EQ(LastError().second, "Error when calling t.ConversionOpenData: No reader supplied to ConversionOpenData()");
}

// The reader protocol as the test adapter uses it: (null, -1) asks for the size, (null, 0)
// rewinds, and any other call copies up to size bytes from the offset.
struct MemoryReader {
  std::string data;
  size_t offset = 0;
  static int Read(unsigned char* buffer, int size, void* user) {
    auto* reader = static_cast<MemoryReader*>(user);
    if (buffer == nullptr && size == -1) return static_cast<int>(reader->data.size());
    if (buffer == nullptr && size == 0) {
      reader->offset = 0;
      return 0;
    }
    size_t n = std::min(static_cast<size_t>(size), reader->data.size() - reader->offset);
    memcpy(buffer, reader->data.data() + reader->offset, n);
    reader->offset += n;
    return static_cast<int>(n);
  }
};

TEST_F(ConversionCallsTest, DataConversionReadsThroughTheCallersReader) {
  // The offset starts at 5. The full 20-byte size and the whole text "from a stream" show that the
  // reader was asked for its size and rewound.
  MemoryReader reader{"chunk from a stream\n", 5};
  Captured out;
  ASSERT_EQ(NopaSetConversionCallback("t", CaptureChunk, &out), 0);
  ConversionHandle handle = NopaOpenData("t", 1, "name.txt", MemoryReader::Read, &reader);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(Logged("ConversionOpenData: type=1 name=name.txt size=20"));
  EXPECT_EQ(NopaConvert("t", handle, ""), 0);
  EXPECT_EQ(NopaClose("t", handle), 0);
  EXPECT_EQ(out.joined(), "from a stream");
}

TEST_F(ConversionCallsTest, HitInfoNeedsHighlightingAndTheExport) {
  Write("doc.txt", "chunk x\n");
  ConversionHandle handle = NopaOpenFile("t", 2, (Dir() + "/doc.txt").c_str());
  ASSERT_NE(handle, nullptr);
  // Two hit words with their lengths, passed on to the adapter's SetHitInfo.
  HitWord words[] = {{"alpha", 5}, {"beta", 4}};
  HitInfo info = {1, 0, 0, nullptr, 2, 32, words};
  EXPECT_EQ(NopaSetHitInfo("t", handle, &info), 0);
  EXPECT_TRUE(Logged("SetHitInfo: 2 words: alpha,beta"));
  // A null handle is refused by the adapter with 2001, and the error is composed.
  EXPECT_EQ(NopaSetHitInfo("t", nullptr, &info), 2001);
  EXPECT_EQ(LastError().second, "Error when calling t.SetHitInfo: NULL conversion handle supplied to SetHitInfo()");
  NopaClose("t", handle);

  // Without SupportsHighlighting even an adapter exporting SetHitInfo is refused.
  ASSERT_EQ(NopaLoadAdapter("plain", 1), 0);
  EXPECT_EQ(NopaSetHitInfo("plain", handle, &info), NopaErrorNoHighlighting);
  EXPECT_EQ(LastError().second, "The specified adapter does not support hit highlighting.");

  NopaShutdown();
  ASSERT_EQ(Init("[min]\nEnable=yes\nSupportsHighlighting=1\nConvLib=" + Lib("testadapter_minimal") + "\n"), 0);
  ASSERT_EQ(NopaLoadAdapter("min", 0), 0);
  // min has the highlighting flag but no SetHitInfo export, so the call is not supported.
  EXPECT_EQ(NopaSetHitInfo("min", handle, &info), NopaErrorNotSupported);
}

TEST_F(ConversionCallsTest, CloseReturnsTheAdaptersResultUntouched) {
  Write("doc.txt", "closefail 2020\n");
  ConversionHandle handle = NopaOpenFile("t", 1, (Dir() + "/doc.txt").c_str());
  ASSERT_NE(handle, nullptr);
  // Sets a known last error before Close. The adapter's failing code 2020 comes back as the
  // result, but the last error is untouched.
  NopaSetLastError(52999, "before close");
  EXPECT_EQ(NopaClose("t", handle), 2020);
  EXPECT_EQ(LastError(), std::make_pair(52999, std::string("before close")));
}

TEST_F(ConversionCallsTest, InitializeAndUninitializeAdapter) {
  EXPECT_EQ(NopaInitializeAdapter("t"), 0);  // already initialized
  // Only one InitializeAdapter call has been logged, the one from the fixture's load.
  EXPECT_EQ(CountLogged("testadapter/InitializeAdapter"), 1);
  EXPECT_EQ(NopaUninitializeAdapter("t"), 0);
  // A second uninitialization does nothing, and the first ran in workDir_.
  EXPECT_EQ(NopaUninitializeAdapter("t"), 0);
  EXPECT_EQ(CountLogged("testadapter/UninitializeAdapter"), 1);
  EXPECT_EQ(CwdOf("UninitializeAdapter"), workDir_);
  // After uninitializing, a new initialization calls the adapter again.
  EXPECT_EQ(NopaInitializeAdapter("t"), 0);
  EXPECT_EQ(CountLogged("testadapter/InitializeAdapter"), 2);

  NopaShutdown();
  ASSERT_EQ(Init("[f]\nEnable=yes\nFailUninitialize=2999\nConvLib=" + Lib() + "\n"), 0);
  ASSERT_EQ(NopaLoadAdapter("f", 1), 0);
  // A refused uninitialization returns the adapter's code with a composed error, and the next call
  // does nothing.
  EXPECT_EQ(NopaUninitializeAdapter("f"), 2999);
  EXPECT_EQ(LastError().second,
            "Error when calling f.UninitializeAdapter: UninitializeAdapter refused by the test script");
  EXPECT_EQ(NopaUninitializeAdapter("f"), 0);  // the flag was cleared anyway
}

TEST_F(ConversionCallsTest, ShutdownUninitializesLoadedAdapters) {
  logs_.clear();
  NopaShutdown();
  // Shutdown uninitializes t, the only initialized adapter, exactly once.
  EXPECT_EQ(CountLogged("testadapter/UninitializeAdapter"), 1);
}

TEST_F(ConversionCallsTest, TextEncodingGoesToTheAdapter) {
  EXPECT_EQ(NopaSetTextEncoding("t", "UTF-16"), 0);
  // An encoding the adapter rejects gives its code 2001 and a composed error.
  EXPECT_EQ(NopaSetTextEncoding("t", "latin1"), 2001);
  EXPECT_EQ(LastError(), std::make_pair(2001, std::string("Error when calling t.SetConvertTextEncoding: Encoding "
                                                          "\"latin1\" is not supported by this adapter.")));
}

TEST_F(ConversionCallsTest, EnumerationAndInfo) {
  int index = 0;
  char small[5];
  NopaShutdown();
  // One adapter with no library, so its information comes from the section alone.
  ASSERT_EQ(Init("[ifilter]\nLabel=IFilter\nPriority=3\nEnable=1\n"), 0);
  NopaSetLastError(52999, "untouched");
  // Five bytes cannot hold "ifilter" and its terminator, so the index stays 0. Eight bytes fit
  // exactly and advance the index to 1.
  EXPECT_EQ(NopaEnumerateAdapters(&index, small, sizeof(small)), NopaErrorBufferTooSmall);
  EXPECT_EQ(index, 0);
  char id[8];
  EXPECT_EQ(NopaEnumerateAdapters(&index, id, sizeof(id)), 0);
  EXPECT_STREQ(id, "ifilter");
  EXPECT_EQ(index, 1);
  // Running past the end, a negative index and null arguments all fail without touching the last
  // error.
  EXPECT_EQ(NopaEnumerateAdapters(&index, id, sizeof(id)), NopaErrorAdapterNotFound);
  index = -1;
  EXPECT_EQ(NopaEnumerateAdapters(&index, id, sizeof(id)), NopaErrorAdapterNotFound);
  EXPECT_EQ(NopaEnumerateAdapters(nullptr, id, sizeof(id)), NopaErrorInvalidArgument);
  EXPECT_EQ(NopaEnumerateAdapters(&index, nullptr, sizeof(id)), NopaErrorInvalidArgument);
  EXPECT_EQ(LastError().second, "untouched");

  unsigned int value = 99;
  char text[16] = "junk";
  // For an unloaded adapter the API version is 0 and the text is emptied.
  EXPECT_EQ(NopaAdapterInfo("ifilter", AdapterInfoApiVersion, text, &value), 0);
  EXPECT_EQ(value, 0u);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(LastError().first, 0);
  EXPECT_EQ(Info("ifilter", AdapterInfoPriority), 3u);
  // Label gives 7, the length of "IFilter", and an unset Manufacturer gives 0.
  EXPECT_EQ(Info("ifilter", AdapterInfoLabel), 7u);
  EXPECT_EQ(Info("ifilter", AdapterInfoManufacturer), 0u);
  // An unknown info kind answers -1. An unknown adapter returns NopaErrorInvalidArgument but
  // leaves NopaErrorAdapterNotFound as the last error.
  EXPECT_EQ(NopaAdapterInfo("ifilter", 6, text, &value), -1);
  EXPECT_EQ(NopaAdapterInfo("nothere", AdapterInfoLabel, text, &value), NopaErrorInvalidArgument);
  EXPECT_EQ(LastError().first, NopaErrorAdapterNotFound);
}

}  // namespace
}  // namespace hubtest
