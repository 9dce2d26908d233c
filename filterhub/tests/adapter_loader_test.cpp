// NopaLoadAdapter against the scripted test adapter and its variants.
#include <cstring>
#include <filesystem>
#include <string>

#include "hub_fixture.h"

namespace hubtest {
namespace {

using AdapterLoaderTest = HubTest;

// Builds an enabled adapter section for library lib; any extra lines follow ConvLib as written.
std::string Section(const std::string& id, const std::string& lib, const std::string& extra = "") {
  return "[" + id + "]\nEnable=yes\nConvLib=" + lib + "\n" + extra;
}

TEST_F(AdapterLoaderTest, LoadsBindsSendsPropertiesAndInitializesOnce) {
  std::filesystem::create_directories(Dir() + "/work");
  ASSERT_EQ(Init(Section("t", Lib(), "WorkDir=" + Dir() + "/work\nColour=blue\n")), 0);
  // Before loading, the API version reads 0; after the load it reads the library's 1.
  EXPECT_EQ(Info("t", AdapterInfoApiVersion), 0u);

  // The upper-case id finds section "t", and loading without initialization never calls
  // InitializeAdapter.
  ASSERT_EQ(NopaLoadAdapter("T", 0), 0);
  EXPECT_EQ(Info("t", AdapterInfoApiVersion), 1u);
  EXPECT_FALSE(Logged("InitializeAdapter"));
  // Properties in section order, each inside the adapter's working directory.
  int enable = LogIndex("SetAdapterProperty: Enable=yes");
  // Enable arrives too, because every key of the section is passed on as a property.
  int colour = LogIndex("SetAdapterProperty: Colour=blue");
  ASSERT_GE(enable, 0);
  EXPECT_GT(colour, enable);
  EXPECT_EQ(CwdOf("SetAdapterProperty: Colour"), std::filesystem::canonical(Dir() + "/work").string());

  // The second load asks only for initialization, and the third changes nothing.
  ASSERT_EQ(NopaLoadAdapter("t", 1), 0);
  ASSERT_EQ(NopaLoadAdapter("t", 1), 0);
  EXPECT_EQ(CountLogged("InitializeAdapter"), 1);
  EXPECT_EQ(CountLogged("SetAdapterProperty: Colour"), 1);  // not loaded again
  EXPECT_EQ(LastError(), std::make_pair(0, std::string()));
}

TEST_F(AdapterLoaderTest, UnknownAndDisabledAdapters) {
  ASSERT_EQ(Init("[off]\nEnable=no\nConvLib=" + Lib() + "\n"), 0);
  // An unknown id fails with 52002 and a text that names the id; a null id fails the same way.
  EXPECT_EQ(NopaLoadAdapter("nothere", 1), NopaErrorAdapterNotFound);
  EXPECT_EQ(LastError(), std::make_pair(52002, std::string("NopaLoadAdapter: Could not find adapter \"nothere\"")));
  // A section with Enable=no is refused with its own code and text.
  EXPECT_EQ(NopaLoadAdapter("off", 0), NopaErrorAdapterDisabled);
  EXPECT_EQ(LastError().second, "NopaLoadAdapter: Adapter \"off\" has been disabled in its config file");
  EXPECT_EQ(NopaLoadAdapter(nullptr, 0), NopaErrorAdapterNotFound);
}

TEST_F(AdapterLoaderTest, LibraryThatCannotBeLoaded) {
  // Three sections: a bare library name, an empty ConvLib, and a path into a missing directory.
  ASSERT_EQ(Init(Section("plain", "libnosuchadapter.so") + Section("empty", "") +
                 Section("moved", "/no/such/dir/libtestadapter.so")),
            0);
  EXPECT_EQ(NopaLoadAdapter("plain", 1), NopaErrorLibraryLoad);
  auto [code, text] = LastError();
  // The text starts with the hub sentence and the system's reason follows it, so the text is
  // longer than that sentence.
  EXPECT_EQ(text.rfind("Could not load plain adapter library \"libnosuchadapter.so\". ", 0), 0u) << text;
  EXPECT_GT(text.size(), strlen("Could not load plain adapter library \"libnosuchadapter.so\". "));
  EXPECT_FALSE(Logged("Could not load function"));  // nothing was bound

  // An empty library path also fails as a load error.
  EXPECT_EQ(NopaLoadAdapter("empty", 1), NopaErrorLibraryLoad);

  // A path whose directory does not hold the library falls back to the
  // program's own directory.
  EXPECT_EQ(NopaLoadAdapter("moved", 1), 0) << LastError().second;
}

TEST_F(AdapterLoaderTest, MissingRequiredExportFailsAfterNamingIt) {
  // This variant library lacks the Convert export.
  ASSERT_EQ(Init(Section("nc", Lib("testadapter_noconvert"))), 0);
  EXPECT_EQ(NopaLoadAdapter("nc", 0), NopaErrorFunctionLoad);
  // The last error ends as the general message, while the specific one was logged earlier with
  // NopaErrorFunctionLoad.
  EXPECT_EQ(LastError().second, "NopaLoadAdapter: Failed to initialize adapter \"nc\"");
  int named = LogIndex("Could not load function Convert from the nc adapter. ");
  int general = LogIndex("NopaLoadAdapter: Failed to initialize adapter \"nc\"");
  ASSERT_GE(named, 0);
  EXPECT_GT(general, named);
  EXPECT_EQ(logs_[named].code, NopaErrorFunctionLoad);
  // The entry stays registered and a later call tries again from scratch.
  EXPECT_EQ(NopaLoadAdapter("nc", 0), NopaErrorFunctionLoad);
  EXPECT_EQ(CountLogged("Could not load function Convert"), 2);
}

TEST_F(AdapterLoaderTest, InterfaceVersionAboveOneIsRefused) {
  ASSERT_EQ(Init(Section("v2", Lib("testadapter_v2")) + Section("v0", Lib("testadapter_v0"))), 0);
  // Version 2 is refused. AdapterInfoApiVersion still reports 2, and the adapter stays unloaded,
  // so opening a file fails.
  EXPECT_EQ(NopaLoadAdapter("v2", 1), NopaErrorApiVersion);
  EXPECT_EQ(LastError().second,
            "NopaLoadAdapter: Incompatible API version 2 specified for adapter \"v2\" - (current API version is 1)");
  EXPECT_EQ(Info("v2", AdapterInfoApiVersion), 2u);
  EXPECT_EQ(NopaOpenFile("v2", 1, "x.txt"), nullptr);  // not loaded
  // Version 0 is accepted.
  EXPECT_EQ(NopaLoadAdapter("v0", 1), 0);
}

TEST_F(AdapterLoaderTest, AdapterWithoutInitializeLoadsOnlyWithoutInitialization) {
  ASSERT_EQ(Init(Section("min", Lib("testadapter_minimal"), "SupportsHighlighting=yes\n")), 0);
  ASSERT_EQ(NopaLoadAdapter("min", 0), 0);
  // Without an InitializeAdapter export, initialization is not supported, and a load that asks for
  // it fails.
  EXPECT_EQ(NopaInitializeAdapter("min"), NopaErrorNotSupported);
  EXPECT_EQ(NopaLoadAdapter("min", 1), NopaErrorFunctionLoad);
  // The failure path unloaded it.
  EXPECT_EQ(NopaConvert("min", nullptr, ""), NopaErrorNotSupported);
}

TEST_F(AdapterLoaderTest, FailedInitializationUnloadsAndComposesTheAdapterError) {
  // FailInitialize makes the test adapter refuse InitializeAdapter with 2003. The composed error
  // is logged with that code, and the last error becomes the general message.
  ASSERT_EQ(Init(Section("t", Lib(), "FailInitialize=2003\n")), 0);
  EXPECT_EQ(NopaLoadAdapter("t", 1), NopaErrorFunctionLoad);
  int composed = LogIndex("Error when calling t.InitializeAdapter: InitializeAdapter refused by the test script");
  ASSERT_GE(composed, 0);
  EXPECT_EQ(logs_[composed].code, 2003);
  EXPECT_EQ(LastError().second, "NopaLoadAdapter: Failed to initialize adapter \"t\"");
}

TEST_F(AdapterLoaderTest, RefusedPropertyIsReportedAndTheLoadGoesOn) {
  // A refused property is logged as a composed error; the later After property still arrives, and
  // the last error stays 0.
  ASSERT_EQ(Init(Section("t", Lib(), "Reject=1\nAfter=2\n")), 0);
  EXPECT_EQ(NopaLoadAdapter("t", 1), 0);
  EXPECT_TRUE(Logged("Error when calling t.SetAdapterProperty: Property \"Reject\" is not accepted"));
  EXPECT_TRUE(Logged("SetAdapterProperty: After=2"));
  EXPECT_EQ(LastError().first, 0);
}

TEST_F(AdapterLoaderTest, JavaAdapterGetsItsPropertiesAfterInitialization) {
  const std::string java = "IsJava=yes\nJavaClass=demo/Filter\nColour=blue\n";
  ASSERT_EQ(Init(Section("j1", Lib(), java) + Section("j2", Lib("testadapter_v0"), java)), 0);

  ASSERT_EQ(NopaLoadAdapter("j1", 1), 0);
  // For a Java adapter the hook runs first, then InitializeAdapter, then the properties.
  int hook = LogIndex("LoadJavaFilter:");
  int init = LogIndex("InitializeAdapter");
  int property = LogIndex("SetAdapterProperty: Colour=blue");
  ASSERT_GE(hook, 0);
  EXPECT_GT(init, hook);
  EXPECT_GT(property, init);

  // Loaded first without initialization, it never receives them.
  logs_.clear();
  ASSERT_EQ(NopaLoadAdapter("j2", 0), 0);
  ASSERT_EQ(NopaLoadAdapter("j2", 1), 0);
  EXPECT_TRUE(Logged("InitializeAdapter"));
  EXPECT_FALSE(Logged("SetAdapterProperty"));
}

TEST_F(AdapterLoaderTest, FailingHooksEndTheLoad) {
  // Three failing cases: a Java class named Fail, a .NET class named Fail, and a Java section
  // whose library has no hook export.
  ASSERT_EQ(Init(Section("j", Lib(), "IsJava=yes\nJavaClass=Fail\n") +
                 Section("n", Lib("testadapter_v0"), "IsDotNet=yes\nDotNetClass=Fail\nDotNetAssembly=/a.dll\n") +
                 Section("jm", Lib("testadapter_minimal"), "IsJava=yes\n")),
            0);
  EXPECT_EQ(NopaLoadAdapter("j", 0), NopaErrorFunctionLoad);
  int failed = LogIndex("NopaLoadAdapter: Failed to initialize Java class for adapter \"j\"");
  ASSERT_GE(failed, 0);
  // The hook failure is logged with the adapter's code 2003.
  EXPECT_EQ(logs_[failed].code, 2003);
  EXPECT_TRUE(Logged("Error when calling j.LoadJavaFilter: Java class \"Fail\" cannot be loaded"));

  EXPECT_EQ(NopaLoadAdapter("n", 0), NopaErrorFunctionLoad);
  // The .NET hook receives the assembly path and the class from the section.
  EXPECT_TRUE(Logged("LoadDotnetFilter: /a.dll Fail"));
  EXPECT_TRUE(Logged("NopaLoadAdapter: Failed to initialize .NET assembly for adapter \"n\""));

  // A Java section needs the hook export.
  EXPECT_EQ(NopaLoadAdapter("jm", 0), NopaErrorFunctionLoad);
  EXPECT_TRUE(Logged("Could not load function LoadJavaFilter from the jm adapter."));
}

TEST_F(AdapterLoaderTest, AdapterLogsReachTheHostOnlyWhenItHasASink) {
  ASSERT_EQ(Init(Section("t", Lib())), 0);
  // With no callback set, nothing reaches the host, not even the adapter's own lines.
  NopaSetLogCallback(nullptr, 0, nullptr);
  logs_.clear();
  ASSERT_EQ(NopaLoadAdapter("t", 1), 0);
  EXPECT_TRUE(logs_.empty());
  NopaShutdown();

  HubTest::SetUp();  // the sink again
  ASSERT_EQ(Init(Section("t", Lib())), 0);
  ASSERT_EQ(NopaLoadAdapter("t", 1), 0);
  // With the sink restored, the adapter's own log lines reach the host.
  EXPECT_TRUE(Logged("testadapter/InitializeAdapter"));
}

}  // namespace
}  // namespace hubtest
