// Registration of adapters from nopa.conf and its adapter directory.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hub_fixture.h"

namespace hubtest {
namespace {

namespace fs = std::filesystem;

class FilterConfigTest : public HubTest {
protected:
  // fs::canonical resolves symlinks and dot segments and throws when the path does not exist.
  // Expected directories then match the getcwd text that the adapter logs, even when the scratch
  // directory lies behind a symlink.
  std::string Real(const std::string& path) const { return fs::canonical(path).string(); }
};

// Root keys before the first section form no entry, while [Nopa] does, and it stays disabled
// because it has no Enable key. AdapterConfigDir names a missing directory, so no adapter file
// adds entries.
TEST_F(FilterConfigTest, EveryNamedSectionBecomesAnEntryNopaIncluded) {
  ASSERT_EQ(Init("AdapterConfigDir=./none\n[Nopa]\n[tikaserver]\nEnable=yes\n"), 0);
  EXPECT_EQ(Enumerate(), (std::vector<std::string>{"Nopa", "tikaserver"}));
  EXPECT_EQ(Info("Nopa", AdapterInfoEnabled), 0u);
  // Lookup ignores case: TIKASERVER finds the section written tikaserver.
  EXPECT_EQ(Info("TIKASERVER", AdapterInfoEnabled), 1u);
  EXPECT_TRUE(Logged("NopaInitialize: Attempting to register adapter 'tikaserver'"));
  EXPECT_TRUE(Logged("NopaInitialize: Adapter Nopa is disabled"));
  // Without a Priority key an adapter gets priority 10.
  EXPECT_TRUE(Logged("NopaInitialize: Adapter tikaserver is available at priority 10\n"));
}

// Expected order is ascending priority with ties in file order: d(1), b(5), then a, c and e at 10.
// Here ten is not a number and falls back to 10, and e was registered last.
TEST_F(FilterConfigTest, EntriesFollowPriorityThenRegistrationOrder) {
  ASSERT_EQ(Init("[a]\nPriority=10\n[b]\nPriority=5\n[c]\nPriority=10\n[d]\nPriority=1\n[e]\nPriority=ten\n"), 0);
  EXPECT_EQ(Enumerate(), (std::vector<std::string>{"d", "b", "a", "c", "e"}));
}

TEST_F(FilterConfigTest, PriorityAndBooleanValues) {
  struct PriorityCase {
    const char* value;  // null: key absent
    unsigned int expected;
  };
  // Blanks among digits are dropped, so "1 5" gives 15 and " 7" gives 7. A sign, a trailing
  // letter, an empty value, a missing key or the 11-digit value each fall back to 10, while 0 is
  // kept.
  const PriorityCase priorities[] = {{"1 5", 15}, {"-3", 10},  {"", 10},      {" 7", 7},
                                     {"0", 0},    {"12a", 10}, {nullptr, 10}, {"99999999999", 10}};
  struct EnableCase {
    const char* value;
    unsigned int expected;
  };
  // TRUE, y, Yes and 1 enable regardless of case. on, 0, enabled and an absent key leave the
  // adapter disabled.
  const EnableCase enables[] = {{"TRUE", 1}, {"y", 1}, {"Yes", 1},     {"1", 1},
                                {"on", 0},   {"0", 0}, {"enabled", 0}, {nullptr, 0}};
  std::string conf;
  // One configuration holds every case as sections p0 to p7 and e0 to e7, and a null value leaves
  // the key out so the default shows.
  for (size_t i = 0; i < std::size(priorities); ++i) {
    conf += "[p" + std::to_string(i) + "]\n";
    if (priorities[i].value != nullptr) conf += std::string("Priority=") + priorities[i].value + "\n";
  }
  for (size_t i = 0; i < std::size(enables); ++i) {
    conf += "[e" + std::to_string(i) + "]\n";
    if (enables[i].value != nullptr) conf += std::string("Enable=") + enables[i].value + "\n";
  }
  ASSERT_EQ(Init(conf), 0);
  for (size_t i = 0; i < std::size(priorities); ++i) {
    std::string id = "p" + std::to_string(i);
    EXPECT_EQ(Info(id.c_str(), AdapterInfoPriority), priorities[i].expected) << (priorities[i].value ?: "absent");
  }
  for (size_t i = 0; i < std::size(enables); ++i) {
    std::string id = "e" + std::to_string(i);
    EXPECT_EQ(Info(id.c_str(), AdapterInfoEnabled), enables[i].expected) << (enables[i].value ?: "absent");
  }
}

// [a] has no ConvLib and inherits the root's relative one, which resolves against nopa.conf's
// directory. The same text in nopa.d/b.conf resolves against nopa.d, which has no lib directory,
// so b fails to load.
TEST_F(FilterConfigTest, DotPathsResolveAgainstTheirSectionsDirectory) {
  // The library lies below nopa.conf's directory only, under a name the
  // program's own directory does not hold.
  fs::create_directories(Dir() + "/lib");
  fs::copy_file(Lib(), Dir() + "/lib/libcopied.so");
  Write("nopa.d/b.conf", "[b]\nEnable=yes\nConvLib=./lib/libcopied.so\n");
  ASSERT_EQ(Init("ConvLib=./lib/libcopied.so\n[a]\nEnable=yes\n"), 0);

  EXPECT_EQ(NopaLoadAdapter("a", 0), 0) << LastError().second;
  EXPECT_EQ(NopaLoadAdapter("b", 0), NopaErrorLibraryLoad);
  // The logged path is the file's directory joined with the value as written, keeping the ./
  // segment.
  EXPECT_TRUE(Logged("Could not load b adapter library \"" + Dir() + "/nopa.d/./lib/libcopied.so\""));
}

// CwdOf reads the cwd= field that the test adapter logs from CheckConversion. a should run in the
// root WorkDir under nopa.conf's directory, and b in its own WorkDir under nopa.d.
TEST_F(FilterConfigTest, WorkDirOfRootAndAdapterSections) {
  fs::create_directories(Dir() + "/rootwork");
  fs::create_directories(Dir() + "/nopa.d/work");
  Write("nopa.d/b.conf", "[b]\nEnable=yes\nWorkDir=./work\nConvLib=" + Lib("testadapter_v0") + "\n");
  ASSERT_EQ(Init("WorkDir=./rootwork\n[a]\nEnable=yes\nConvLib=" + Lib() + "\n"), 0);

  EXPECT_EQ(NopaCheckConversion("a", 1, "doc.txt"), 0);
  EXPECT_EQ(CwdOf("CheckConversion"), Real(Dir() + "/rootwork"));
  EXPECT_EQ(NopaCheckConversion("b", 1, "doc.txt"), 0);
  EXPECT_EQ(CwdOf("CheckConversion"), Real(Dir() + "/nopa.d/work"));
}

// The process's current directory while every log line was sent.
void RecordCwd(void* user, int, int, const char*) {
  static_cast<std::vector<std::string>*>(user)->push_back(CurrentDir());
}

// RecordCwd replaces the fixture's callback, so logs_ stops filling and only each line's directory
// is checked. The root ConvLib names a missing library, so a fails while b loads with its own
// ConvLib; no section sets a WorkDir.
TEST_F(FilterConfigTest, InitializingAndLoadingLeaveTheCurrentDirectoryAlone) {
  Write("nopa.d/b.conf", "[b]\nEnable=yes\nConvLib=" + Lib() + "\nHTMLExportDir=./out\n");
  std::vector<std::string> cwds;
  NopaSetLogCallback(RecordCwd, 5, &cwds);
  ASSERT_EQ(Init("ConvLib=./lib/libnone.so\n[a]\nEnable=yes\n"), 0);
  EXPECT_EQ(NopaLoadAdapter("b", 1), 0);
  EXPECT_EQ(NopaLoadAdapter("a", 1), NopaErrorLibraryLoad);
  NopaShutdown();  // the loaded adapter logs to cwds until it is unloaded
  // Registration, library loads and calls into an adapter without a WorkDir
  // all ran where the process was.
  ASSERT_GE(cwds.size(), 6u);
  // Six or more lines are required first, so this loop cannot pass on an empty vector.
  for (const std::string& cwd : cwds) EXPECT_EQ(cwd, startDir_);
  EXPECT_EQ(CurrentDir(), startDir_);
}

// Changes the process's current directory for one scope.
class ScopedCwd {
public:
  // The directory is saved before it is changed. Failures use EXPECT because gtest's ASSERT macros
  // cannot be used in constructors or destructors.
  explicit ScopedCwd(const std::string& dir) : saved_(CurrentDir()) { EXPECT_EQ(chdir(dir.c_str()), 0) << dir; }
  ~ScopedCwd() { EXPECT_EQ(chdir(saved_.c_str()), 0); }

private:
  std::string saved_;
};

// The configuration path is relative and is given while the process sits in the scratch directory.
// The later checks run after ScopedCwd has moved back, so they pass only if each base directory
// was fixed at initialization.
TEST_F(FilterConfigTest, DotPathsOfARelativeConfigurationPathResolveAgainstItsDirectory) {
  fs::create_directories(Dir() + "/site/rootwork");
  fs::create_directories(Dir() + "/site/adapters/work");
  Write("site/nopa.conf", "AdapterConfigDir=./adapters\nWorkDir=./rootwork\n[a]\nEnable=yes\nConvLib=" + Lib() + "\n");
  Write("site/adapters/b.conf", "[b]\nEnable=yes\nConvLib=" + Lib() + "\nWorkDir=./work\nHTMLExportDir=../out\n");
  {
    ScopedCwd inScratch(Dir());
    ASSERT_EQ(NopaInitialize("site/nopa.conf"), 0);
    EXPECT_EQ(CurrentDir(), Dir());
  }
  // The root section's values below nopa.conf's directory, the adapter
  // files' below the adapter configuration directory, wherever the process is.
  EXPECT_EQ(NopaCheckConversion("a", 1, "doc.txt"), 0);
  EXPECT_EQ(CwdOf("CheckConversion"), Real(Dir() + "/site/rootwork"));
  EXPECT_EQ(NopaCheckConversion("b", 1, "doc.txt"), 0);
  EXPECT_EQ(CwdOf("CheckConversion"), Real(Dir() + "/site/adapters/work"));
  // The ../ segment stays in the property text, joined after the adapter configuration directory.
  EXPECT_TRUE(Logged("SetAdapterProperty: HTMLExportDir=" + Dir() + "/site/adapters/../out cwd="));
  // Shut down first, because a second initialization appends to the table rather than replacing
  // it.
  NopaShutdown();

  // An absolute adapter configuration directory elsewhere is the base of its files.
  fs::create_directories(Dir() + "/elsewhere/work");
  Write("elsewhere/c.conf", "[c]\nEnable=yes\nConvLib=" + Lib() + "\nWorkDir=./work\n");
  Write("site/nopa.conf", "AdapterConfigDir=" + Dir() + "/elsewhere\n");
  ASSERT_EQ(NopaInitialize((Dir() + "/site/nopa.conf").c_str()), 0);
  EXPECT_EQ(NopaCheckConversion("c", 1, "doc.txt"), 0);
  EXPECT_EQ(CwdOf("CheckConversion"), Real(Dir() + "/elsewhere/work"));
}

// Only keys ending in Dir, matched with case, get their ./ value prefixed with the adapter file's
// directory. Output and logdir pass through as written, and the absolute ConvLib is unchanged.
TEST_F(FilterConfigTest, DotValuesOfDirKeysBecomeAbsoluteProperties) {
  Write("nopa.d/c.conf", "[c]\nEnable=yes\nConvLib=" + Lib() + "\nHTMLExportDir=./out\nOutput=./out\nlogdir=./x\n");
  ASSERT_EQ(Init("LogLevel=4\n"), 0);
  ASSERT_EQ(NopaLoadAdapter("c", 0), 0);
  EXPECT_TRUE(Logged("SetAdapterProperty: HTMLExportDir=" + Dir() + "/nopa.d/./out cwd="));
  EXPECT_TRUE(Logged("SetAdapterProperty: Output=./out cwd="));
  EXPECT_TRUE(Logged("SetAdapterProperty: logdir=./x cwd="));  // "Dir" is matched with its case
  EXPECT_TRUE(Logged("SetAdapterProperty: ConvLib=" + Lib() + " cwd="));
}

// a.conf's [A] merges into the root's [a] regardless of case. Its Label replaces Old, Priority 5
// and Manufacturer survive, and z at priority 1 sorts first.
TEST_F(FilterConfigTest, AdapterFilesMergeIntoSectionsOfTheSameName) {
  Write("nopa.d/a.conf", "[A]\nLabel=New label\n[z]\nPriority=1\n");
  ASSERT_EQ(Init("[a]\nPriority=5\nLabel=Old\nManufacturer=Maker\n"), 0);
  EXPECT_EQ(Enumerate(), (std::vector<std::string>{"z", "a"}));
  unsigned int length = 0;
  // With a null buffer the call reports only the text length, 9 for New label, excluding the
  // terminator.
  ASSERT_EQ(NopaAdapterInfo("a", AdapterInfoLabel, nullptr, &length), 0);
  std::string label(length + 1, '#');
  // A buffer of length + 1 = 10 receives the nine characters and the terminating zero, filling all
  // of it.
  ASSERT_EQ(NopaAdapterInfo("a", AdapterInfoLabel, label.data(), &length), 0);
  EXPECT_EQ(label, std::string("New label\0", 10));
  // Info passes a null buffer as well, so for a text item it yields the length: 5 for Maker.
  EXPECT_EQ(Info("a", AdapterInfoManufacturer), 5u);
}

// Three cases: the default ./nopa.d, a [Nopa] section's AdapterConfigDir, and a missing directory,
// which keeps only nopa.conf's own sections without failing.
TEST_F(FilterConfigTest, AdapterDirectoryFromNopaSectionOrDefault) {
  Write("nopa.d/x.conf", "[x]\n");
  Write("other/y.conf", "[y]\n");
  ASSERT_EQ(Init("[a]\n"), 0);  // no AdapterConfigDir anywhere: ./nopa.d
  EXPECT_EQ(Enumerate(), (std::vector<std::string>{"a", "x"}));
  NopaShutdown();

  ASSERT_EQ(Init("[Nopa]\nAdapterConfigDir=./other\n"), 0);
  EXPECT_EQ(Enumerate(), (std::vector<std::string>{"Nopa", "y"}));
  NopaShutdown();

  ASSERT_EQ(Init("AdapterConfigDir=./missing\n[a]\n"), 0);
  EXPECT_EQ(Enumerate(), (std::vector<std::string>{"a"}));
}

// A null path and a missing file both return -1 and register nothing. The earlier 52002 error ends
// up cleared to code 0 and empty text, and the failure is reported only as a level-1 log line with
// NopaErrorUnknown.
TEST_F(FilterConfigTest, UnreadableConfigurationRegistersNothing) {
  NopaSetLastError(52002, "earlier");
  EXPECT_EQ(NopaInitialize(nullptr), -1);
  EXPECT_EQ(NopaInitialize((Dir() + "/absent.conf").c_str()), -1);
  EXPECT_TRUE(Enumerate().empty());
  EXPECT_EQ(LastError(), std::make_pair(0, std::string()));
  int index = LogIndex("NopaInitialize: Could not open configuration file \"" + Dir() + "/absent.conf\"");
  ASSERT_GE(index, 0);
  EXPECT_EQ(logs_[index].level, 1);
  EXPECT_EQ(logs_[index].code, NopaErrorUnknown);
}

// A second Init without NopaShutdown appends, so the same two sections appear twice.
TEST_F(FilterConfigTest, ShutdownEmptiesTheTableAndSecondInitAddsAgain) {
  ASSERT_EQ(Init("[a]\n[b]\n"), 0);
  ASSERT_EQ(Init("[a]\n[b]\n"), 0);
  EXPECT_EQ(Enumerate(), (std::vector<std::string>{"a", "b", "a", "b"}));
  EXPECT_EQ(NopaShutdown(), 0);
  EXPECT_TRUE(Enumerate().empty());
  ASSERT_EQ(Init("[c]\n"), 0);
  EXPECT_EQ(Enumerate(), (std::vector<std::string>{"c"}));
}

// j expects an empty VM, the program directory's parent plus /lib/java in place of its missing
// JavaJarDir, the program directory plus /../bin for libraries, and the root class path. k's own
// directories, VM and class path win, and its absent JavaClass logs as empty.
TEST_F(FilterConfigTest, JavaSettingsWithTheirDefaults) {
  std::string programDir = Real(BinDir());
  std::string parent = fs::path(programDir).parent_path().string();
  ASSERT_EQ(Init("JavaClassPath=a.jar:b.jar\n"
                 "[j]\nEnable=yes\nIsJava=yes\nConvLib=" +
                 Lib() +
                 "\nJavaJarDir=/no/such/dir\nJavaClass=demo/Filter\n"
                 "[k]\nEnable=yes\nIsJava=yes\nConvLib=" +
                 Lib("testadapter_v0") + "\nJavaJarDir=" + Dir() + "\nJavaLibDir=" + Dir() +
                 "\nJavaVM=/opt/jvm/libjvm.so\nJavaClassPath=own.jar\n"),
            0);
  ASSERT_EQ(NopaLoadAdapter("j", 0), 0);
  EXPECT_TRUE(Logged("LoadJavaFilter: vm= jars=" + parent + "/lib/java libs=" + programDir +
                     "/../bin cp=a.jar:b.jar class=demo/Filter"));
  ASSERT_EQ(NopaLoadAdapter("k", 0), 0);
  EXPECT_TRUE(Logged("LoadJavaFilter: vm=/opt/jvm/libjvm.so jars=" + Dir() + " libs=" + Dir() + " cp=own.jar class="));
}

}  // namespace
}  // namespace hubtest
