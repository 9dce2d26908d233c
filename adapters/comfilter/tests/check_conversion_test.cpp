// CheckConversion's walk through the registered persistent handlers.
#include "comfilter_fixture.h"

namespace comfiltertest {
namespace {

// The registry file uses reg-style key headers under this root.
constexpr char kRoot[] = "HKEY_CLASSES_ROOT\\";
// The sub key name under which the null filter's add-in is registered.
constexpr char kFilterAddin[] = "{89BCB740-6119-101A-BCB7-00DD010655AF}";

// Key("a", "b") gives "[HKEY_CLASSES_ROOT\a]\n@=b\n"; with no value the key has no default value.
std::string Key(const std::string& path, const std::string& value = "") {
  return "[" + std::string(kRoot) + path + "]\n" + (value.empty() ? "" : "@=" + value + "\n");
}

std::string Handler(const std::string& extension, const std::string& handler) {
  return Key(extension + "\\PersistentHandler", handler);
}

std::string Addin(const std::string& handler, const std::string& subKey, const std::string& classId) {
  return Key("CLSID\\" + handler + "\\PersistentAddinsRegistered\\" + subKey, classId);
}

std::string FilterName(const std::string& classId, const std::string& name) {
  return Key("CLSID\\" + classId, name);
}

TEST(CheckConversion, WalksTheRegisteredHandlers) {
  // A 300-character sub key name, longer than the 255 limit used for values; it sorts after
  // "B-good".
  const std::string tooLong(300, 'Z');
  const std::string registry =
      ScriptRegistry() +
      // A handler key without its value.
      Key(".novalue\\PersistentHandler") + Key(".novalue\\PersistentHandler\\Below", "x") +
      // A handler without add-ins.
      Handler(".noaddins", "{00000000-0000-0000-0000-0000000000B0}") +
      // Only the null filter.
      Handler(".null", "{00000000-0000-0000-0000-0000000000C0}") +
      Addin("{00000000-0000-0000-0000-0000000000C0}", kFilterAddin, "{00000000-0000-0000-0000-0000000000C1}") +
      FilterName("{00000000-0000-0000-0000-0000000000C1}", "Null Filter") +
      // Empty, unregistered and null-named filters only.
      Handler(".nameless", "{00000000-0000-0000-0000-0000000000D0}") +
      Addin("{00000000-0000-0000-0000-0000000000D0}", "{1}", "{00000000-0000-0000-0000-0000000000D1}") +
      Addin("{00000000-0000-0000-0000-0000000000D0}", "{2}", "{00000000-0000-0000-0000-0000000000D2}") +
      Addin("{00000000-0000-0000-0000-0000000000D0}", "{3}", "{00000000-0000-0000-0000-0000000000D3}") +
      Key("CLSID\\{00000000-0000-0000-0000-0000000000D1}\\InprocServer32", "lib.so") +
      FilterName("{00000000-0000-0000-0000-0000000000D3}", "NULL FILTER") +
      // Add-ins that cannot be opened or read come before a real filter.
      Handler(".mixed", "{00000000-0000-0000-0000-0000000000E0}") +
      Key("CLSID\\{00000000-0000-0000-0000-0000000000E0}\\PersistentAddinsRegistered\\A-unreadable") +
      Key("CLSID\\{00000000-0000-0000-0000-0000000000E0}\\PersistentAddinsRegistered\\A-unreadable\\Below", "x") +
      Addin("{00000000-0000-0000-0000-0000000000E0}", "B-good", "{00000000-0000-0000-0000-0000000000E1}") +
      Addin("{00000000-0000-0000-0000-0000000000E0}", tooLong, "{00000000-0000-0000-0000-0000000000E1}") +
      FilterName("{00000000-0000-0000-0000-0000000000E1}", "Real filter");
  testsupport::TempDir dir;
  // The environment variable names the written registry file, which CheckConversion then reads.
  testsupport::ScopedEnv env("ORVOQEL_REGISTRY", dir.write("registry.conf", registry));

  // Expected results are 0 Supported, 1 Maybe and -1 NotSupported. Error 2999 comes from
  // AdapterErrorUnknown and 2011 from AdapterErrorOpenFailed, as the messages show. For ".mixed",
  // one add-in fails to be read and one fails to open, yet "B-good" still makes the result
  // Supported.
  struct Case {
    int type;
    const char* name;
    int expected;
    int error;         // last error code after the check
    const char* text;  // its text, or a log line part when error is 0
  } cases[] = {
      {2, "doc.fscript", -1, 0, "3/0 IFILTER.CheckConversion: The IFilter adapter only supports conversions to TEXT."},
      {1, nullptr, 1, 0, "3/0 IFILTER.CheckConversion: No filename specified - \"maybe\" is all we can say."},
      {1, "/dir.d/README", 1, 0,
       "3/0 IFILTER.CheckConversion: Specified filename lacks extension- \"maybe\" is all we can say."},
      {1, "/docs/report.FSCRIPT", 0, 0, nullptr},
      {1, "x.unregistered", 1, 2999, "Unknown file extension \".unregistered\"."},
      {1, "x.novalue", -1, 2999,
       "Error querying registry for persistent handler to file extension \".novalue\". (Error code: 2)"},
      {1, "x.noaddins", -1, 2999, "Error checking for persistent addins to file extension \".noaddins\"."},
      {1, "x.null", -1, 0, nullptr},
      {1, "x.nameless", -1, 0, nullptr},
      {1, "x.mixed", 0, 2011, "Error checking persistent addin for file extension \".mixed\"."},
  };
  // Collects each log line as "level/code text", so cases can match a part of it.
  Captured captured;
  SetLogCallback(
      [](void* user, int level, int code, const char* text) {
        static_cast<Captured*>(user)->log.push_back(std::to_string(level) + "/" + std::to_string(code) + " " + text);
      },
      5, &captured);
  for (const Case& c : cases) {
    const std::string what = c.name != nullptr ? c.name : "(null)";
    SetConversionCallback(nullptr, nullptr);  // clears the error
    // ".nameless" gives -1: D1 has no default name, D2 is not registered, and D3 is the null
    // filter in capitals.
    EXPECT_EQ(CheckConversion(c.type, c.name), c.expected) << what;
    char text[1024];
    EXPECT_EQ(GetLastConversionError(text, sizeof text), c.error) << what;
    // A non-zero code is checked against the stored text; otherwise the expected text must appear
    // among the log lines.
    if (c.error != 0) {
      EXPECT_STREQ(text, c.text) << what;
    } else if (c.text != nullptr) {
      EXPECT_TRUE(captured.Logged(c.text)) << what;
    }
  }
  // The unreadable add-in was reported too, and the walk went on.
  EXPECT_TRUE(
      captured.Logged("2/2011 IFILTER: Error getting info about persistent addin for file extension \".mixed\"."));
  // Removes the callback so later tests do not write into the local captured.
  SetLogCallback(nullptr, 0, nullptr);
}

}  // namespace
}  // namespace comfiltertest
