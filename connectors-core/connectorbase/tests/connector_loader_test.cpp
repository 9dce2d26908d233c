// Loading stub connectors and calling into them: binding, hooks, properties,
// working directory, error composition, log relay and the break event.
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "baselib/threads.h"
#include "framework_fixture.h"

namespace connectorbasetest {
namespace {

std::string CurrentDir() {
  // Returns an empty string if getcwd fails, for example when the path exceeds 4096 bytes.
  char buffer[4096] = "";
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

// Each test gets CONNSTUB_JOURNAL pointing at journal.txt in the fixture directory. The checks
// read the stub's calls as lines of that file.
class LoaderTest : public FrameworkTest {
protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    journal_ = path("journal.txt");
    env_.push_back(std::make_unique<testsupport::ScopedEnv>("CONNSTUB_JOURNAL", journal_));
  }
  void TearDown() override {
    FrameworkTest::TearDown();
    // The variables are dropped only after the base teardown, so they stay set while the framework
    // shuts down.
    env_.clear();
  }
  void setEnv(const std::string& name, const std::string& value) {
    // Each call adds a ScopedEnv, even for a name already set. All of them are undone together in
    // TearDown.
    env_.push_back(std::make_unique<testsupport::ScopedEnv>(name, value));
  }
  // One connector section "stub" for library variant, plus extra lines.
  int initializeStub(const std::string& variant, const std::string& extra = "") {
    // Registers one enabled connector named "stub" with the chosen stub library. The extra lines
    // are appended to its section.
    return initialize("[stub]\nType=ImportConnector\nEnable=1\nConnectorLib=" + stubLibrary(variant) + "\n" + extra);
  }
  std::vector<std::string> journal() const {
    std::vector<std::string> lines;
    std::ifstream in(journal_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  int count(const std::string& prefix) const {
    int n = 0;
    // rfind with position 0 checks only whether the line starts with the prefix.
    for (const std::string& line : journal()) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  std::string journal_;
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> env_;
};

TEST_F(LoaderTest, LoadsBindsSendsPropertiesAndRunsCallsInTheWorkDir) {
  write("work/.keep", "");
  captureLog();
  ASSERT_EQ(initializeStub("connstub", "WorkDir=" + path("work") + "\nRoot=/data\nregistrypass=secret\n"), 0);
  // The upper-case id still loads the [stub] section.
  ASSERT_EQ(VyrLoadConnector("STUB", 1), 0) << lastErrorText();
  ConnectorEntry* entry = VyrGetConnector("stub");
  EXPECT_EQ(entry->loaded, 1);
  EXPECT_EQ(entry->initialized, 1);
  EXPECT_NE(entry->entry.LoadItem, nullptr);
  // A connector without IsJava binds its item functions but not the Java hook.
  EXPECT_EQ(entry->entry.LoadJavaConnector, nullptr);
  // Section properties in order; the registry's login never reaches it.
  EXPECT_EQ(count("SetConnectorProperty Root=/data"), 1);
  // The section's registrypass line is not forwarded to the connector.
  EXPECT_EQ(count("SetConnectorProperty registrypass"), 0);
  // With initialization requested the stub receives the log callback twice, against once when it
  // is only loaded (see the next test).
  EXPECT_EQ(count("SetLogCallback level=5"), 2);
  EXPECT_TRUE(logged("stub connector log line"));
  // InitializeConnector runs inside the connector's WorkDir.
  EXPECT_EQ(count("InitializeConnector cwd=" + path("work")), 1);

  std::string before = CurrentDir();
  setEnv("CONNSTUB_ITEMS", "2");
  ConnectionHandle connection = VyrConnect("stub", 0);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(count("Connect cwd=" + path("work")), 1);
  // Connect ran in the work directory, yet the caller's directory is back afterwards.
  EXPECT_EQ(CurrentDir(), before);
  std::vector<std::string> ids;
  // FirstItem starts the walk and NextItem continues it until null. The caller deletes each item.
  for (VyrImportItem* item = VyrFirstItem("stub", connection); item != nullptr;
       item = VyrNextItem("stub", connection)) {
    EXPECT_EQ(VyrLoadItem("stub", connection, item), 0);
    EXPECT_TRUE(item->flags & VYR_ITEM_HAS_VALUES);
    ids.push_back(item->id);
    VyrImportItem_Delete(item);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"/item/1", "/item/2"}));
  EXPECT_EQ(VyrGetLastErrorCode(), 0);  // the plain end sets no error
  EXPECT_EQ(VyrDisconnect("stub", connection), 0);
  // Disconnect brings the connection count back to 0.
  EXPECT_EQ(entry->openConnections, 0);

  // Loading again loads nothing and initializes nothing a second time.
  ASSERT_EQ(VyrLoadConnector("stub", 1), 0);
  // Loading an already loaded connector does not call InitializeConnector again.
  EXPECT_EQ(count("InitializeConnector"), 1);
  EXPECT_EQ(VyrUninitializeConnector("stub"), 0);
  EXPECT_EQ(count("UninitializeConnector"), 1);
  // A second uninitialization does not reach the connector again.
  EXPECT_EQ(VyrUninitializeConnector("stub"), 0);
  EXPECT_EQ(count("UninitializeConnector"), 1);
}

TEST_F(LoaderTest, RegistryLoginNamesAreRefusedInAnyCase) {
  captureLog();
  ASSERT_EQ(initializeStub("connstub"), 0);
  ASSERT_EQ(VyrLoadConnector("stub", 0), 0);
  for (const char* name : {"RegistryPass", "registrypass", "REGISTRYUSER", "RegistryUser"}) {
    // Each spelling is refused with VyrErrorNotSupported but sets no last error. It never reaches
    // the stub, and its value is never logged.
    EXPECT_EQ(VyrSetConnectorProperty("stub", name, "s3cret-value"), VyrErrorNotSupported) << name;
    EXPECT_EQ(VyrGetLastErrorCode(), 0);
  }
  EXPECT_EQ(count("SetConnectorProperty Registry"), 0);
  EXPECT_EQ(count("SetConnectorProperty registry"), 0);
  EXPECT_FALSE(logged("s3cret-value"));
  // Other names pass through to the connector.
  EXPECT_EQ(VyrSetConnectorProperty("stub", "DataSource", "docs"), 0);
  EXPECT_EQ(count("SetConnectorProperty DataSource=docs"), 1);
}

TEST_F(LoaderTest, LogCallbackOnlyOnceWithoutInitializationAndNeverWithoutAHostSink) {
  ASSERT_EQ(initializeStub("connstub"), 0);
  ASSERT_EQ(VyrLoadConnector("stub", 0), 0);
  // Without a host sink and without initialization the stub gets no log callback.
  EXPECT_EQ(count("SetLogCallback"), 0);
  VyrUninitialize();
  captureLog(3);
  ASSERT_EQ(initializeStub("connstub"), 0);
  ASSERT_EQ(VyrLoadConnector("stub", 0), 0);
  // With a sink at level 3 it gets the callback once, and a load without initialization does not
  // initialize.
  EXPECT_EQ(count("SetLogCallback level=3"), 1);
  EXPECT_EQ(count("InitializeConnector"), 0);
}

TEST_F(LoaderTest, LoadFailuresKeepThePreciseError) {
  struct Case {
    const char* variant;
    const char* library;  // null: the variant's own path
    int initialize;
    int code;
    std::string text;
  } cases[] = {
      {"connstub_noloaditem", nullptr, 0, VyrErrorFunctionLoad,
       "Could not load function LoadItem from the stub connector."},
      {"connstub_noinit", nullptr, 1, VyrErrorFunctionLoad,
       "VyrLoadConnector: Failed to initialize connector \"stub\""},
      {"connstub", "libnosuchconnector.so", 0, VyrErrorLibraryLoad,
       "Could not load stub connector library libnosuchconnector.so."},
  };
  // Every failure leaves the connector unloaded, with no library handle and no bound functions,
  // whatever step failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    std::string library = c.library != nullptr ? c.library : stubLibrary(c.variant);
    ASSERT_EQ(initialize("[stub]\nType=ImportConnector\nEnable=1\nConnectorLib=" + library + "\n"), 0);
    EXPECT_EQ(VyrLoadConnector("stub", c.initialize), c.code);
    // rfind at position 0 requires the text to start with the expected message. Anything after it
    // is not checked.
    EXPECT_EQ(lastErrorText().rfind(c.text, 0), 0u) << lastErrorText();
    ConnectorEntry* entry = VyrGetConnector("stub");
    EXPECT_EQ(entry->loaded, 0);
    EXPECT_EQ(entry->library, nullptr);
    EXPECT_EQ(entry->entry.GetLastConnectorError, nullptr);
    // Uninitializing between cases lets the next initialize register [stub] from scratch.
    VyrUninitialize();
  }
  // Without InitializeConnector it still loads when no initialization is asked.
  ASSERT_EQ(initializeStub("connstub_noinit"), 0);
  EXPECT_EQ(VyrLoadConnector("stub", 0), 0);
  // Initializing later without the InitializeConnector hook is refused with VyrErrorNotSupported.
  EXPECT_EQ(VyrInitializeConnector("stub"), VyrErrorNotSupported);
}

TEST_F(LoaderTest, FailedInitializationComposesAndUnloads) {
  setEnv("CONNSTUB_INIT_RESULT", "5");
  ASSERT_EQ(initializeStub("connstub"), 0);
  // A nonzero init result with no connector error gives VyrErrorUnknown and the "Unknown error"
  // text, and the library is unloaded.
  EXPECT_EQ(VyrLoadConnector("stub", 1), VyrErrorUnknown);
  EXPECT_EQ(lastErrorText(), "Unknown error when calling stub.InitializeConnector");
  EXPECT_EQ(VyrGetConnector("stub")->loaded, 0);
  EXPECT_EQ(VyrGetConnector("stub")->library, nullptr);

  setEnv("CONNSTUB_ERROR_CODE", "3100");
  setEnv("CONNSTUB_ERROR_TEXT", "disk 100% full");
  // When the connector names an error, its code is returned and its text follows the call name.
  // The percent sign survives.
  EXPECT_EQ(VyrLoadConnector("stub", 1), 3100);
  EXPECT_EQ(lastErrorText(), "Error when calling stub.InitializeConnector: disk 100% full");
}

TEST_F(LoaderTest, RetriesBesideTheProgramAndRefusesDisabledOrUnknownIds) {
  ASSERT_EQ(initialize("[stub]\nType=ImportConnector\nEnable=1\nConnectorLib=/no/such/dir/libconnstub.so\n"
                       "[off]\nType=ImportConnector\nConnectorLib=" +
                       stubLibrary() + "\n"),
            0);
  // The library's directory does not exist, yet the test expects the load to succeed.
  EXPECT_EQ(VyrLoadConnector("stub", 0), 0) << lastErrorText();
  // The "off" section has no Enable line, so loading it is refused as disabled.
  EXPECT_EQ(VyrLoadConnector("off", 0), VyrErrorConnectorDisabled);
  EXPECT_EQ(lastErrorText(), "VyrLoadConnector: Connector \"off\" has been disabled in its config file");
  EXPECT_EQ(VyrLoadConnector("none", 0), VyrErrorNotFound);
  EXPECT_EQ(lastErrorText(), "VyrLoadConnector: Could not find connector \"none\"");
  // Calls on a registered connector that is not loaded reach nothing.
  EXPECT_EQ(VyrConnect("off", 0), nullptr);
  EXPECT_EQ(VyrGetLastErrorCode(), VyrErrorNotSupported);
  // An unknown id gives VyrErrorUnknownConnector with a fixed text. The item calls return -1 or
  // null.
  EXPECT_EQ(VyrDisconnect("none", nullptr), VyrErrorUnknownConnector);
  EXPECT_EQ(lastErrorText(), "Could not find specified connector.");
  EXPECT_EQ(VyrCheckItem("none", nullptr, nullptr), -1);
  EXPECT_EQ(VyrLoadItem("none", nullptr, nullptr), -1);
  EXPECT_EQ(VyrFirstItem("none", nullptr), nullptr);
}

TEST_F(LoaderTest, JavaConnectorGetsItsPropertiesOnlyAfterInitialization) {
  ASSERT_EQ(initializeStub("connstub_java", "IsJava=1\nJavaVM=/jvm/libjvm.so\nJavaClass=org.Stub\nRoot=/x\n"), 0);
  ASSERT_EQ(VyrLoadConnector("stub", 0), 0) << lastErrorText();
  // The Java hook receives JavaVM and JavaClass. No properties are sent while the connector is
  // only loaded.
  EXPECT_EQ(count("LoadJavaConnector vm=/jvm/libjvm.so class=org.Stub"), 1);
  EXPECT_EQ(count("SetConnectorProperty"), 0);
  ASSERT_EQ(VyrLoadConnector("stub", 1), 0);
  // This second call finds the connector already loaded, so it sends no properties either.
  EXPECT_EQ(count("SetConnectorProperty"), 0);  // not loaded from scratch in this call
  VyrUninitialize();
  ASSERT_EQ(initializeStub("connstub_java", "IsJava=1\nRoot=/x\n"), 0);
  ASSERT_EQ(VyrLoadConnector("stub", 1), 0);
  // A fresh load with initialization sends the section's properties.
  EXPECT_EQ(count("SetConnectorProperty Root=/x"), 1);
  // A plain stub lacks the Java hook: the load fails naming it.
  VyrUninitialize();
  ASSERT_EQ(initializeStub("connstub", "IsJava=1\n"), 0);
  // IsJava on a library without LoadJavaConnector fails the load, and the message names the hook.
  EXPECT_EQ(VyrLoadConnector("stub", 0), VyrErrorFunctionLoad);
  EXPECT_NE(lastErrorText().find("LoadJavaConnector"), std::string::npos);
}

TEST_F(LoaderTest, ItemCallErrors) {
  captureLog();
  ASSERT_EQ(initializeStub("connstub"), 0);
  ASSERT_EQ(VyrLoadConnector("stub", 1), 0);
  ConnectionHandle connection = VyrConnect("stub", 1);
  ASSERT_NE(connection, nullptr);

  // End of items reported with 3002: no error, a level-4 line.
  setEnv("CONNSTUB_ERROR_CODE", "3002");
  // Code 3002 ends the walk: the last error stays 0 and only a level-4 line is logged.
  EXPECT_EQ(VyrNextItem("stub", connection), nullptr);
  EXPECT_EQ(VyrGetLastErrorCode(), 0);
  EXPECT_TRUE(logged("stub.NextItem: No more items found"));
  // Another code is a failure.
  setEnv("CONNSTUB_ERROR_CODE", "7");
  setEnv("CONNSTUB_ERROR_TEXT", "share vanished");
  EXPECT_EQ(VyrNextItem("stub", connection), nullptr);
  EXPECT_EQ(VyrGetLastErrorCode(), 7);
  EXPECT_EQ(lastErrorText(), "Error when calling stub.NextItem: share vanished");
  // FirstItem without items always composes.
  EXPECT_EQ(VyrFirstItem("stub", connection), nullptr);
  EXPECT_EQ(lastErrorText(), "Error when calling stub.FirstItem: share vanished");
  // Stopped by a requested break, it has failed only when the connector
  // names a failure.
  KvoEvent stop = KvoCreateEvent();
  // The break event is set, so a null FirstItem counts as failed only when the connector reports a
  // code.
  VyrSetBreakHandle(stop);
  VyrSendBreak();
  EXPECT_EQ(VyrFirstItem("stub", connection), nullptr);
  EXPECT_EQ(VyrGetLastErrorCode(), 7);
  setEnv("CONNSTUB_ERROR_CODE", "0");
  setEnv("CONNSTUB_ERROR_TEXT", "");
  EXPECT_EQ(VyrFirstItem("stub", connection), nullptr);
  EXPECT_EQ(VyrGetLastErrorCode(), 0);
  EXPECT_FALSE(logged("Unknown error when calling stub.FirstItem"));
  // Once the break handle is cleared, a null FirstItem with no connector error becomes
  // VyrErrorUnknown.
  VyrSetBreakHandle(nullptr);
  KvoCloseEvent(stop);
  EXPECT_EQ(VyrFirstItem("stub", connection), nullptr);
  EXPECT_EQ(VyrGetLastErrorCode(), VyrErrorUnknown);
  EXPECT_TRUE(logged("Unknown error when calling stub.FirstItem"));
  // The error is set again so the CheckItem results below can show when it is taken over.
  setEnv("CONNSTUB_ERROR_CODE", "7");
  setEnv("CONNSTUB_ERROR_TEXT", "share vanished");

  setEnv("CONNSTUB_CHECK_RESULT", "2");
  // Result 2 leaves the last error at 0, while result 3 below takes over the connector's code 7.
  EXPECT_EQ(VyrCheckItem("stub", connection, nullptr), 2);
  EXPECT_EQ(VyrGetLastErrorCode(), 0);
  setEnv("CONNSTUB_CHECK_RESULT", "3");
  EXPECT_EQ(VyrCheckItem("stub", connection, nullptr), 3);
  EXPECT_EQ(VyrGetLastErrorCode(), 7);
  EXPECT_EQ(VyrDisconnect("stub", connection), 0);

  // A failed Connect with no connector error stores VyrErrorUnknown and the composed "Unknown
  // error" text.
  setEnv("CONNSTUB_CONNECT_FAIL", "1");
  setEnv("CONNSTUB_ERROR_CODE", "0");
  setEnv("CONNSTUB_ERROR_TEXT", "");
  EXPECT_EQ(VyrConnect("stub", 0), nullptr);
  EXPECT_EQ(VyrGetLastErrorCode(), VyrErrorUnknown);
  EXPECT_EQ(lastErrorText(), "Unknown error when calling stub.Connect");
}

TEST_F(LoaderTest, AnOpenConnectionKeepsTheLibraryMapped) {
  ASSERT_EQ(initializeStub("connstub"), 0);
  ASSERT_EQ(VyrLoadConnector("stub", 1), 0);
  ConnectionHandle connection = VyrConnect("stub", 0);
  ASSERT_NE(connection, nullptr);
  // The function pointer is kept before uninitializing.
  auto disconnect = VyrGetConnector("stub")->entry.Disconnect;
  EXPECT_EQ(VyrUninitialize(), 0);
  // The connector's code is still there for the connection it handed out.
  EXPECT_EQ(disconnect(connection), 0);
}

TEST_F(LoaderTest, LastErrorTextsAreStoredUnchanged) {
  captureLog();
  // The message goes through "%s", so its own percent signs are stored and logged literally.
  EXPECT_EQ(VyrSetLastError(3100, "%s", "100%s done %d"), 3100);
  EXPECT_EQ(lastErrorText(), "100%s done %d");
  EXPECT_TRUE(logged("100%s done %d"));
  EXPECT_EQ(VyrSetLastSysError(3101, ENOENT), 3101);
  // VyrSetLastSysError stores the system's text for the error number.
  EXPECT_EQ(lastErrorText(), strerror(ENOENT));
  log_.clear();
  EXPECT_EQ(VyrSetLastSysError(3102, 0x7fff), 3102);
  // This error number has no text, and nothing reaches the log.
  EXPECT_TRUE(log_.empty());
  char tiny[4];
  VyrSetLastError(3103, "abcdef");
  EXPECT_EQ(VyrGetLastError(tiny, sizeof tiny), 3103);
  // With a 4-byte buffer the call returns the code and the test expects "ab".
  EXPECT_STREQ(tiny, "ab");
}

std::atomic<int> g_signalled{0};
// VyrSendBreak is called from inside a signal handler. The atomic flag shows that the handler ran.
void OnSignal(int) {
  VyrSendBreak();
  g_signalled = 1;
}

TEST_F(LoaderTest, BreakEventFromAnotherThreadAndFromASignalHandler) {
  EXPECT_EQ(VyrCheckBreak(), 0);
  // With no break handle stored, the call changes nothing and VyrCheckBreak stays 0.
  VyrSendBreak();  // nothing stored: nothing happens
  KvoEvent event = KvoCreateEvent();
  ASSERT_NE(event, nullptr);
  VyrSetBreakHandle(event);
  EXPECT_EQ(VyrCheckBreak(), 0);
  std::thread sender([] { VyrSendBreak(); });
  sender.join();
  // A break sent from another thread is seen here. It stays set until the event is reset.
  EXPECT_EQ(VyrCheckBreak(), 1);
  KvoResetEvent(event);
  EXPECT_EQ(VyrCheckBreak(), 0);

  // Both structs start zeroed, and the previous handler is restored right after the signal.
  struct sigaction action {
  }, previous{};
  action.sa_handler = OnSignal;
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  raise(SIGUSR1);
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(g_signalled.load(), 1);
  EXPECT_EQ(VyrCheckBreak(), 1);
  VyrSetBreakHandle(nullptr);
  // Clearing the handle makes VyrCheckBreak return 0, even though the event itself is still set.
  EXPECT_EQ(VyrCheckBreak(), 0);
  KvoCloseEvent(event);
}

}  // namespace
}  // namespace connectorbasetest
