/*
 * Tests the file-based registry: each test writes kFixture to a temporary file and points the
 * registry variable at it. It then reads through GetRegistryString and GetRegistryInt and changes
 * the file with the set and delete calls. A read path is "key\value", split at the last backslash.
 * A trailing backslash names the default value "@", and key and value names match without regard
 * to case. Writes are checked by comparing the whole file text, so the tests also pin down where
 * new lines go.
 */
#include "baselib/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;

constexpr KvoRootKey HKLM = KVO_HKEY_LOCAL_MACHINE;

// "dword:" values are numbers and the others are text. Negative, TooBig and Broken cover a sign, a
// value of 2^32 and trailing characters. The lower-case header repeats the first key, and since
// only the first matching section is searched, Shadowed is never found.
const char* const kFixture =
    "# registry fixture\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Pellam\\Orvoqel]\n"
    "@=default text\n"
    "InstallDir=/opt/orvoqel\n"
    "Count=dword:42\n"
    "Hex=dword:0x1F\n"
    "Negative=dword:-1\n"
    "TooBig=dword:4294967296\n"
    "Broken=dword:12x\n"
    "Empty=\n"
    "[hkey_local_machine\\software\\pellam\\orvoqel]\n"
    "Shadowed=never seen\n"
    "[HKEY_CURRENT_USER\\SOFTWARE\\Pellam\\Orvoqel]\n"
    "InstallDir=/home/user\n";

// The members start in declaration order: dir, then the file written into it, then the variable
// naming that file. Reordering them would use an empty path.
class RegistryTest : public ::testing::Test {
protected:
  TempDir dir;
  std::string file = dir.write("registry.conf", kFixture);
  ScopedEnv env{"ORVOQEL_REGISTRY", file};

  // GetRegistryString into a buffer prefilled with 'X'; returns (result, text).
  std::pair<int, std::string> readString(const char* path, int size = 64, KvoRootKey root = HKLM) {
    std::vector<char> buffer(static_cast<size_t>(size) + 1, 'X');
    int rc = GetRegistryString(root, path, buffer.data(), size);
    return {rc, std::string(buffer.data(), static_cast<size_t>(size))};
  }
  static std::string zeros(int n) { return std::string(static_cast<size_t>(n), '\0'); }
  // For example, padded("dflt", 64) is the 4 letters followed by 60 NULs. A successful read
  // zero-fills the rest of the buffer.
  static std::string padded(const std::string& text, int n) { return text + zeros(n - static_cast<int>(text.size())); }
};

TEST_F(RegistryTest, ReadsTextValues) {
  struct Case {
    const char* path;
    KvoRootKey root;
    const char* text;
  } cases[] = {
      {"SOFTWARE\\Pellam\\Orvoqel\\InstallDir", HKLM, "/opt/orvoqel"},
      {"software\\PELLAM\\orvoqel\\installdir", HKLM, "/opt/orvoqel"},
      {"SOFTWARE\\Pellam\\Orvoqel\\", HKLM, "default text"},
      {"SOFTWARE\\Pellam\\Orvoqel\\Empty", HKLM, ""},
      {"SOFTWARE\\Pellam\\Orvoqel\\InstallDir", KVO_HKEY_CURRENT_USER, "/home/user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto [rc, text] = readString(c.path, 32, c.root);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(text, padded(c.text, 32));
  }
}

// When the key or a usable path is missing, or the root is unknown like 0x1234, the buffer keeps
// its 'X's. Once the key is found, any failure zero-fills the buffer.
TEST_F(RegistryTest, MissingKeyLeavesBufferAloneOtherFailuresZeroFill) {
  // No key (or no usable path): the buffer is untouched.
  for (const char* path : {"SOFTWARE\\Missing\\InstallDir", "NoBackslash", ""}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(readString(path, 8), std::make_pair(0, std::string(8, 'X')));
  }
  EXPECT_EQ(readString("SOFTWARE\\Pellam\\Orvoqel\\InstallDir", 8, 0x1234), std::make_pair(0, std::string(8, 'X')));
  // Key found: missing value, number value, value that does not fit.
  for (const char* path : {"SOFTWARE\\Pellam\\Orvoqel\\Missing", "SOFTWARE\\Pellam\\Orvoqel\\Count",
                           "SOFTWARE\\Pellam\\Orvoqel\\Shadowed"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(readString(path, 16), std::make_pair(0, zeros(16)));
  }
  // "/opt/orvoqel" needs 13 bytes with its NUL.
  EXPECT_EQ(readString("SOFTWARE\\Pellam\\Orvoqel\\InstallDir", 12), std::make_pair(0, zeros(12)));
  EXPECT_EQ(readString("SOFTWARE\\Pellam\\Orvoqel\\InstallDir", 13).first, 1);
  EXPECT_EQ(GetRegistryString(HKLM, "SOFTWARE\\Pellam\\Orvoqel\\InstallDir", nullptr, 64), 0);
}

// The 1105-character path is refused before any lookup. A 900-character key in the file still
// reads, and on refusal neither the buffer nor out changes.
TEST_F(RegistryTest, PathLongerThanWorkingBufferIsRefused) {
  std::string longKey(1100, 'k');
  std::string path = longKey + "\\Name";
  {
    // Even when the file holds that key.
    std::string text = std::string("[HKEY_LOCAL_MACHINE\\") + longKey.substr(0, 900) + "]\nName=x\n";
    dir.write("registry.conf", text);
  }
  EXPECT_EQ(readString((longKey.substr(0, 900) + "\\Name").c_str()).first, 1);
  EXPECT_EQ(readString(path.c_str()), std::make_pair(0, std::string(64, 'X')));
  int out = 7;
  EXPECT_EQ(GetRegistryInt(HKLM, path.c_str(), &out), 0);
  EXPECT_EQ(out, 7);
}

// 0x1F reads as 31, and -1 is accepted. 4294967296 does not fit in 32 bits and "12x" has trailing
// text, so both are refused, as are text and missing values. On refusal out keeps its 7.
TEST_F(RegistryTest, ReadsNumbersOnlyOfNumberType) {
  struct Case {
    const char* name;
    int rc;
    int value;
  } cases[] = {
      {"Count", 1, 42}, {"Hex", 1, 31},       {"Negative", 1, -1}, {"TooBig", 0, 7},
      {"Broken", 0, 7}, {"InstallDir", 0, 7}, {"Missing", 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int out = 7;
    std::string path = std::string("SOFTWARE\\Pellam\\Orvoqel\\") + c.name;
    EXPECT_EQ(GetRegistryInt(HKLM, path.c_str(), &out), c.rc);
    EXPECT_EQ(out, c.value);
  }
  EXPECT_EQ(GetRegistryInt(HKLM, "SOFTWARE\\Pellam\\Orvoqel\\Count", nullptr), 0);
  EXPECT_EQ(GetRegistryInt(HKLM, "Count", nullptr), 0);
}

TEST_F(RegistryTest, FileLocation) {
  char buffer[4096];
  ASSERT_NE(KvoRegistryGetFilePath(buffer, sizeof buffer), nullptr);
  EXPECT_EQ(std::string(buffer), file);
  // A size equal to the path length leaves no room for the NUL, so nullptr comes back.
  EXPECT_EQ(KvoRegistryGetFilePath(buffer, static_cast<int>(file.size())), nullptr);
  {
    ScopedEnv unset("ORVOQEL_REGISTRY", std::nullopt);
    ASSERT_NE(KvoRegistryGetFilePath(buffer, sizeof buffer), nullptr);
    std::string path = buffer;
    EXPECT_TRUE(path == "/etc/orvoqel/registry.conf" || path.ends_with("/conf/registry.conf")) << path;
  }
}

// installdir matches InstallDir, and the line is replaced in place with its stored spelling. Added
// goes to the end of the first matching section, before the lower-case duplicate header. A new key
// is appended after a blank line, with "@" for a null name. 4294967295 reads back as -1 because it
// has the same 32 bits.
TEST_F(RegistryTest, WritesKeepTheRestOfTheFile) {
  EXPECT_EQ(KvoRegistrySetString(HKLM, "SOFTWARE\\Pellam\\Orvoqel", "installdir", "/srv/o"), 0);
  EXPECT_EQ(KvoRegistrySetInt(HKLM, "SOFTWARE\\Pellam\\Orvoqel", "Added", 4294967295u), 0);
  EXPECT_EQ(KvoRegistrySetString(HKLM, "SOFTWARE\\New\\Key", nullptr, "dflt"), 0);
  std::string expected = kFixture;
  expected.replace(expected.find("InstallDir=/opt/orvoqel"), 23, "InstallDir=/srv/o");
  expected.insert(expected.find("[hkey_local_machine"), "Added=dword:4294967295\n");
  expected += "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\New\\Key]\n@=dflt\n";
  EXPECT_EQ(readFile(file), expected);

  int out = 0;
  EXPECT_EQ(GetRegistryInt(HKLM, "SOFTWARE\\Pellam\\Orvoqel\\Added", &out), 1);
  EXPECT_EQ(out, -1);
  EXPECT_EQ(readString("SOFTWARE\\New\\Key\\").second, padded("dflt", 64));
  // No temporary files stay behind.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  // The lock file stays next to the registry, but no temporary file may be left.
  EXPECT_EQ(names, (std::vector<std::string>{"registry.conf", "registry.conf.lock"}));
}

// A missing file is created holding just the header and the value. Rewriting an existing file
// keeps its permission bits, here 0640.
TEST_F(RegistryTest, WriteCreatesMissingFileAndKeepsMode) {
  std::string fresh = dir.file("fresh.conf");
  {
    ScopedEnv other("ORVOQEL_REGISTRY", fresh);
    EXPECT_EQ(KvoRegistrySetInt(HKLM, "SOFTWARE\\A", "N", 5), 0);
    int out = 0;
    EXPECT_EQ(GetRegistryInt(HKLM, "SOFTWARE\\A\\N", &out), 1);
    EXPECT_EQ(out, 5);
    EXPECT_EQ(readFile(fresh), "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\nN=dword:5\n");
  }
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  EXPECT_EQ(KvoRegistrySetString(HKLM, "SOFTWARE\\Pellam\\Orvoqel", "x", "y"), 0);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Each call runs in the array initializer, and the file must then still match kFixture. Values
// that would read back as something else are refused: a line break, outer blanks, text like
// "dword:" in any case, or a name with '=' or starting with '#' or '['.
TEST_F(RegistryTest, RefusesWhatTheFileCannotHoldAndChangesNothing) {
  std::string key = "SOFTWARE\\Pellam\\Orvoqel";
  struct Case {
    const char* what;
    int rc;
    int expected;
  } cases[] = {
      {"value too long", KvoRegistrySetString(HKLM, key.c_str(), "N", std::string(1100, 'v').c_str()), E2BIG},
      {"key too long", KvoRegistrySetInt(HKLM, std::string(1100, 'k').c_str(), "N", 1), ENAMETOOLONG},
      {"line break", KvoRegistrySetString(HKLM, key.c_str(), "N", "a\nb"), EINVAL},
      {"outer blanks", KvoRegistrySetString(HKLM, key.c_str(), "N", " a"), EINVAL},
      {"number look-alike", KvoRegistrySetString(HKLM, key.c_str(), "N", "DWORD:1"), EINVAL},
      {"name with =", KvoRegistrySetString(HKLM, key.c_str(), "a=b", "v"), EINVAL},
      {"comment name", KvoRegistrySetString(HKLM, key.c_str(), "#n", "v"), EINVAL},
      {"header name", KvoRegistrySetString(HKLM, key.c_str(), "[n", "v"), EINVAL},
      {"unknown root", KvoRegistrySetString(0x42, key.c_str(), "N", "v"), EINVAL},
      {"null value", KvoRegistrySetString(HKLM, key.c_str(), "N", nullptr), EINVAL},
      {"null key", KvoRegistrySetString(HKLM, nullptr, "N", "v"), EINVAL},
      {"delete root", KvoRegistryDeleteKey(HKLM, ""), EINVAL},
      {"delete missing value", KvoRegistryDeleteValue(HKLM, key.c_str(), "Missing"), ENOENT},
      {"delete missing key", KvoRegistryDeleteKey(HKLM, "SOFTWARE\\Missing"), ENOENT},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rc, c.expected) << c.what;
  EXPECT_EQ(readFile(file), kFixture);
  // The longest line that fits is stored whole.
  std::string longest(1023 - 2, 'v');
  EXPECT_EQ(KvoRegistrySetString(HKLM, key.c_str(), "N", longest.c_str()), 0);
  std::vector<char> buffer(1100);
  EXPECT_EQ(GetRegistryString(HKLM, (key + "\\N").c_str(), buffer.data(), 1100), 1);
  EXPECT_EQ(std::string(buffer.data()), longest);
}

TEST_F(RegistryTest, DeletesValuesAndKeysWithSubKeys) {
  dir.write("registry.conf",
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\P]\nA=1\nB=2\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\P\\Sub]\nC=3\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\P\\Sub\\Deeper]\nD=4\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\PX]\nE=5\n"
            "[HKEY_CURRENT_USER\\SOFTWARE\\P]\nF=6\n");
  // Names match in any case. Deleting SOFTWARE\P also removes Sub and Sub\Deeper, but not PX,
  // whose name only starts the same, and not the same path under HKEY_CURRENT_USER.
  EXPECT_EQ(KvoRegistryDeleteValue(HKLM, "software\\p", "a"), 0);
  EXPECT_EQ(readString("SOFTWARE\\P\\A").first, 0);
  EXPECT_EQ(readString("SOFTWARE\\P\\B").first, 1);
  EXPECT_EQ(KvoRegistryDeleteKey(HKLM, "SOFTWARE\\p"), 0);
  EXPECT_EQ(readFile(file),
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\PX]\nE=5\n"
            "[HKEY_CURRENT_USER\\SOFTWARE\\P]\nF=6\n");
}

// Four threads write ten values each to one key. A writer that read the file before another write
// landed would drop that value, so all 40 must read back.
TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kWrites = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kWrites; ++i) {
        std::string name = "V" + std::to_string(t) + "_" + std::to_string(i);
        KvoRegistrySetInt(KVO_HKEY_LOCAL_MACHINE, "SOFTWARE\\Race", name.c_str(), static_cast<uint32_t>(t * 100 + i));
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kWrites; ++i) {
      std::string path = "SOFTWARE\\Race\\V" + std::to_string(t) + "_" + std::to_string(i);
      int out = -1;
      EXPECT_EQ(GetRegistryInt(HKLM, path.c_str(), &out), 1) << path;
      EXPECT_EQ(out, t * 100 + i);
    }
  }
}

}  // namespace
