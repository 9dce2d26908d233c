// The filter bridge through its contract, with real Java classes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "filterhub/adapter_contract.h"

namespace {

// Resolves exports by name; a missing export gives a null function pointer.
struct Bridge {
  void* lib = nullptr;
  template <typename F>
  F get(const char* name) {
    return reinterpret_cast<F>(dlsym(lib, name));
  }
};

struct Sink {
  std::string text;
  std::vector<std::pair<std::string, std::string>> chunks;  // mime, bytes
  std::vector<std::pair<std::string, int>> properties;      // "name=value", name length
  std::vector<std::pair<std::string, int>> logs;            // text, code
  std::string input;
  size_t at = 0;
};

// Keeps each chunk with its mime type and also appends it to text, which the echo tests compare
// with the input.
void OnChunk(const char* mime, const char*, const unsigned char* data, int length, void* user) {
  auto* sink = static_cast<Sink*>(user);
  sink->chunks.emplace_back(mime, std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)));
  sink->text.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}
// Records "name=value" together with the name's byte length as passed by the bridge.
void OnProperty(const char* name, int nameLength, const char* value, int, void* user) {
  static_cast<Sink*>(user)->properties.emplace_back(std::string(name) + "=" + value, nameLength);
}
void OnLog(void* user, int, int code, const char* text) {
  static_cast<Sink*>(user)->logs.emplace_back(text, code);
}
// Hands out the next part of input, at most size bytes, and answers 0 once all of it has been
// read.
int OnRead(unsigned char* buffer, int size, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = std::min(static_cast<size_t>(size), sink->input.size() - sink->at);
  std::copy_n(sink->input.data() + sink->at, n, buffer);
  sink->at += n;
  return static_cast<int>(n);
}

class JavaFilterContract : public ::testing::Test {
protected:
  void SetUp() override {
    // Opens the library with RTLD_LOCAL for each test. The log callback, up to level 5, is set
    // before any load, so load failures are logged to the sink.
    bridge_.lib = dlopen(JVMFILTER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(bridge_.lib, nullptr) << dlerror();
    ASSERT_EQ(bridge_.get<SetLogCallbackFn>("SetLogCallback")(OnLog, 5, &sink_), 0);
  }
  int Load(const char* className) {
    // The paths come from build definitions.
    return bridge_.get<LoadJavaFilterFn>("LoadJavaFilter")(JVM_LIBRARY, JAVA_JAR_DIR, ORVOQEL_BIN, TEST_JAR, className);
  }
  // Loads and initializes the probe in a mode, with the sink's callbacks.
  void Start(const char* mode) {
    ASSERT_EQ(Load("orvotest.ProbeFilter"), 0) << Error();
    ASSERT_EQ(bridge_.get<InitializeAdapterFn>("InitializeAdapter")(), 0) << Error();
    // The probe's behaviour is chosen through the "Mode" property. The callbacks are set after
    // initialization.
    ASSERT_EQ(bridge_.get<SetAdapterPropertyFn>("SetAdapterProperty")("Mode", mode), 0) << Error();
    bridge_.get<SetConversionCallbackFn>("SetConversionCallback")(OnChunk, &sink_);
    bridge_.get<SetPropertyCallbackFn>("SetPropertyCallback")(OnProperty, &sink_);
  }
  ConversionHandle OpenData(const std::string& input) {
    sink_.input = input;
    sink_.at = 0;
    // Output type 1, which is "Text" in the bridge's table, with the name "in.txt" that error
    // texts echo.
    return bridge_.get<ConversionOpenDataFn>("ConversionOpenData")(1, "in.txt", OnRead, &sink_);
  }
  int Convert(ConversionHandle handle) { return bridge_.get<ConvertFn>("Convert")(handle, nullptr); }
  int Close(ConversionHandle handle) { return bridge_.get<ConversionCloseFn>("ConversionClose")(handle); }
  int Check() { return bridge_.get<CheckConversionFn>("CheckConversion")(1, "/x/in.txt"); }
  std::string Error() {
    char text[2048] = "";
    bridge_.get<GetLastConversionErrorFn>("GetLastConversionError")(text, sizeof(text));
    return text;
  }
  Bridge bridge_;
  Sink sink_;
};

TEST_F(JavaFilterContract, DataConversionCarriesUtf8BothWays) {
  Start("echo");
  // Mixes a two-byte and a four-byte UTF-8 sequence. The logged count of 16 is the input's UTF-16
  // length, 3+1+1+2+9, because the emoji takes two Java chars.
  const std::string input = "caf\xC3\xA9 \xF0\x9F\x98\x80 and more";
  ConversionHandle handle = OpenData(input);
  ASSERT_NE(handle, nullptr) << Error();
  EXPECT_EQ(Convert(handle), 0) << Error();
  EXPECT_EQ(Close(handle), 0);
  EXPECT_EQ(sink_.text, input);
  ASSERT_EQ(sink_.properties.size(), 1u);
  EXPECT_EQ(sink_.properties[0].first, "TITLE=Probe \xC3\xA9 \xF0\x9F\x98\x80");
  bool logged = false;
  for (const auto& [text, code] : sink_.logs)
    logged |= text == "Probe read 16 characters \xF0\x9F\x98\x80" && code == 7;
  EXPECT_TRUE(logged);
}

TEST_F(JavaFilterContract, OutputKindsAndLengths) {
  Start("kinds");
  ConversionHandle handle = OpenData("x");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(Convert(handle), 0) << Error();
  ASSERT_EQ(sink_.chunks.size(), 3u);  // the Integer delivers nothing
  // "ab" came with no mime type and got the default text/plain.
  EXPECT_EQ(sink_.chunks[0], (std::pair<std::string, std::string>{"text/plain", "ab"}));
  EXPECT_EQ(sink_.chunks[1], (std::pair<std::string, std::string>{"application/octet-stream", "\x01\x02\x03"}));
  EXPECT_EQ(sink_.chunks[2].second, "xy");
  ASSERT_EQ(sink_.properties.size(), 1u);
  // "Näme" is 5 UTF-8 bytes, and its value arrives empty.
  EXPECT_EQ(sink_.properties[0], (std::pair<std::string, int>{"N\xC3\xA4me=", 5}));
  EXPECT_EQ(Close(handle), 0);
}

TEST_F(JavaFilterContract, ExceptionsBecomeCodesAndTexts) {
  struct Case {
    const char* mode;
    int code;
    const char* text;
  } cases[] = {
      {"throw-code", 2011, "ag.pellam.orvo.filefilter.FileFilterException: Probe cannot read"},
      {"throw-subclass", 2999, "orvotest.ProbeFilter$OwnException: own exception"},
      {"throw-runtime", 2999, "java.lang.IllegalArgumentException: runtime trouble"},
  };
  Start("echo");
  auto setMode = bridge_.get<SetAdapterPropertyFn>("SetAdapterProperty");
  for (const Case& c : cases) {
    ASSERT_EQ(setMode("Mode", c.mode), 0);
    ConversionHandle handle = OpenData("x");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(Convert(handle), c.code) << c.mode;
    // rfind at 0 returning 0 means the error text starts with the expected one.
    EXPECT_EQ(Error().rfind(c.text, 0), 0u) << c.mode << ": " << Error();
    EXPECT_EQ(Close(handle), 0);
  }
  ASSERT_EQ(setMode("Mode", "open-throws"), 0);
  // An exception in openConversion gives no handle, and its text reaches the error slot.
  EXPECT_EQ(OpenData("x"), nullptr);
  EXPECT_NE(Error().find("cannot open in.txt"), std::string::npos) << Error();
  ASSERT_EQ(setMode("Mode", "check-throws"), 0);
  EXPECT_EQ(Check(), -1);
  EXPECT_NE(Error().find("java.lang.IllegalStateException: check refused /x/in.txt"), std::string::npos);
  ASSERT_EQ(setMode("Mode", "null"), 0);
  // A null ConvertAbility answer also yields -1.
  EXPECT_EQ(Check(), -1);
  ASSERT_EQ(setMode("Mode", "echo"), 0);
  EXPECT_EQ(Check(), 0);

  // Hit words: each goes to Java even when the first throws.
  ASSERT_EQ(setMode("Mode", "words"), 0);
  ConversionHandle handle = OpenData("x");
  HitWord words[] = {{"alpha", 5}, {"beta", 4}, {"gamma", 3}};
  HitInfo info{1, 0, 0, nullptr, 3, 48, words};
  // The first word's exception code comes back, yet all three words reach Java.
  EXPECT_EQ(bridge_.get<SetHitInfoFn>("SetHitInfo")(handle, &info), 2021);
  EXPECT_EQ(Convert(handle), 0);
  // "gamma" is cut to "gam" by its length of 3.
  EXPECT_EQ(sink_.text, "alpha,beta,gam");
  EXPECT_EQ(Close(handle), 0);
}

TEST_F(JavaFilterContract, HandlesAndThreadsAreChecked) {
  Start("echo");
  EXPECT_EQ(Convert(nullptr), 2001);
  EXPECT_EQ(Error(), "Convert called with null handle");
  int local = 0;
  // The address of a local was never handed out, so it is refused just like null.
  EXPECT_EQ(Convert(&local), 2001);
  EXPECT_EQ(Close(&local), 2001);
  EXPECT_EQ(Close(nullptr), 2001);
  ConversionHandle handle = OpenData("x");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(Close(handle), 0);
  EXPECT_EQ(Convert(handle), 2001);  // closed: no longer known

  int fromThread = 0, release = 0, load = 0, init = 0;
  // Every call from another thread is refused with 2030, and the release there does not take
  // effect: the main thread still checks fine afterwards.
  std::thread([&] {
    fromThread = Check();
    release = bridge_.get<UninitializeAdapterFn>("UninitializeAdapter")();
    load = Load("orvotest.BrokenFilter");
    init = bridge_.get<InitializeAdapterFn>("InitializeAdapter")();
  }).join();
  EXPECT_EQ(fromThread, 2030);
  EXPECT_EQ(release, 2030);
  EXPECT_EQ(load, 2030);
  EXPECT_EQ(init, 2030);
  EXPECT_EQ(Check(), 0);
}

TEST_F(JavaFilterContract, ClassesAreFoundByEitherNameForm) {
  ASSERT_EQ(Load("orvotest.ProbeFilter"), 0);
  ASSERT_EQ(bridge_.get<InitializeAdapterFn>("InitializeAdapter")(), 0);
  // The slash form selects the same, initialized record.
  ASSERT_EQ(Load("orvotest/ProbeFilter"), 0);
  EXPECT_EQ(Check(), 0);
  // Another class becomes current; it has no instance yet.
  ASSERT_EQ(Load("ag.pellam.orvo.examples.XmlTextFilter"), 0) << Error();
  // Gives -1 because the new current class has no instance yet.
  EXPECT_EQ(Check(), -1);
  ASSERT_EQ(bridge_.get<InitializeAdapterFn>("InitializeAdapter")(), 0);
  EXPECT_EQ(bridge_.get<CheckConversionFn>("CheckConversion")(1, "a.XML"), 0);
  // A missing class fails with 52004, and the InitializeAdapter that follows still succeeds.
  EXPECT_EQ(Load("orvotest.NoSuchFilter"), 52004);
  EXPECT_EQ(Error(), "Could not load Java Nopa adapter class orvotest.NoSuchFilter");
  EXPECT_EQ(bridge_.get<InitializeAdapterFn>("InitializeAdapter")(), 0);
  // A class that is no filter: refused at initialization, nothing called.
  ASSERT_EQ(Load("java.lang.Object"), 0);
  EXPECT_EQ(bridge_.get<InitializeAdapterFn>("InitializeAdapter")(), 2003);
  EXPECT_EQ(Error(), "The Java class java/lang/Object is not a filter adapter class.");
  EXPECT_EQ(Check(), -1);
  EXPECT_EQ(Load("orvotest.BrokenFilter"), 0);
  EXPECT_EQ(bridge_.get<InitializeAdapterFn>("InitializeAdapter")(), 2003);
  EXPECT_NE(Error().find("BrokenFilter cannot start"), std::string::npos) << Error();
}

TEST_F(JavaFilterContract, ReleaseKeepsTheVmForTheNextLoad) {
  Start("echo");
  EXPECT_EQ(bridge_.get<UninitializeAdapterFn>("UninitializeAdapter")(), 0);
  // After release, entries report that the library is not loaded, 2003.
  EXPECT_EQ(Check(), 2003);
  EXPECT_EQ(Error(), "The Java adapter library is not loaded.");
  // Unloading the library and loading it again: the same VM serves.
  dlclose(bridge_.lib);
  bridge_.lib = dlopen(JVMFILTER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(bridge_.lib, nullptr);
  Start("echo");
  ConversionHandle handle = OpenData("again");
  ASSERT_NE(handle, nullptr) << Error();
  EXPECT_EQ(Convert(handle), 0) << Error();
  EXPECT_EQ(sink_.text, "again");
  EXPECT_EQ(Close(handle), 0);
  // A load after the release from another thread makes that thread the one served.
  EXPECT_EQ(bridge_.get<UninitializeAdapterFn>("UninitializeAdapter")(), 0);
  int loaded = -1, checked = -1;
  std::thread([&] {
    loaded = Load("orvotest.ProbeFilter");
    if (loaded == 0) bridge_.get<InitializeAdapterFn>("InitializeAdapter")();
    checked = Check();
  }).join();
  EXPECT_EQ(loaded, 0);
  EXPECT_EQ(checked, 0);
  // The thread that loaded after the release is now the one served, so the main thread gets 2030.
  EXPECT_EQ(Check(), 2030);
}

TEST_F(JavaFilterContract, VersionWithoutVmAndUnloadedAnswers) {
  EXPECT_EQ(bridge_.get<GetAdapterApiVersionFn>("GetAdapterApiVersion")(), 1);
  // Without a load, the version still answers, while Check reports 2003.
  EXPECT_EQ(Check(), 2003);
  // A configured VM that fails to load: an installed one is found and the
  // class lookup is what fails.
  EXPECT_EQ(bridge_.get<LoadJavaFilterFn>("LoadJavaFilter")("/no/such/libjvm.so", "", "", "", "x.Y"), 52004);
  EXPECT_EQ(Error(), "Could not load Java Nopa adapter class x.Y");
  bool failedFirst = false;
  for (const auto& [text, code] : sink_.logs)
    failedFirst |= text.rfind("Error loading JVM \"/no/such/libjvm.so\".", 0) == 0;
  EXPECT_TRUE(failedFirst);
}

}  // namespace
