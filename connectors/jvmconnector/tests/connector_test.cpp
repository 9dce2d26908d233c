// The connector bridge with real Java classes, driven through the connector
// framework as the import engine drives it (the engine itself lives elsewhere).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "connectorbase/connector_api.h"
#include "test_support.h"

// posix_spawn in StopDuringMonitoring hands this process's environment to the child host, so the
// host runs with the same variables as the test.
extern char** environ;

namespace {

// Substring test for log lines and error texts, which carry more than the fragment a test looks
// for, such as an exception class name before the message.
bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every log line the framework reports, with its code. It is global because the callback is a
// plain function and ignores its user pointer and level, and SetUp clears it so each test sees
// only its own lines.
std::vector<std::pair<std::string, int>> logs;
void OnLog(void*, int, int code, const char* text) {
  logs.emplace_back(text, code);
}

// A vyr.conf with one Java connector section.
std::string WriteConf(const testsupport::TempDir& dir, const std::string& id, const std::string& javaClass,
                      const std::string& extra) {
  // The build paths are string literals, so the section is one literal up to JavaClass. The extra
  // properties are appended as given, so each must end with its own newline. The connector file is
  // written before vyr.conf, whose path is returned for Start.
  dir.write("vyr.connectors.d/java.conf", "[" + id +
                                              "]\nType=ImportConnector\nEnable=1\nConnectorLib=" JVMCONNECTOR_LIBRARY
                                              "\nIsJava=Yes\n"
                                              "JavaVM=" JVM_LIBRARY "\nJavaJarDir=" JAVA_JAR_DIR
                                              "\nJavaLibDir=" ORVOQEL_BIN "\nJavaClassPath=" TEST_JAR "\nJavaClass=" +
                                              javaClass + "\n" + extra);
  return dir.write("vyr.conf", "ConnectorConfigDir=./vyr.connectors.d\nDataSourceConfigDir=./vyr.importds.d\n");
}

// Each test starts the framework through Start, and TearDown always calls VyrUninitialize, so a
// test that stops at a failed ASSERT still leaves the framework uninitialized for the next one.
class JavaConnector : public ::testing::Test {
protected:
  void SetUp() override { logs.clear(); }
  void TearDown() override { VyrUninitialize(); }
  // The log callback is set before VyrInitialize so lines written while loading are captured.
  // Returns -1 when initialization fails, else the result of VyrLoadConnector, so a bad
  // configuration and a bad class give different values.
  int Start(const std::string& id, const std::string& javaClass, const std::string& extra = "") {
    VyrSetLogCallback(OnLog, 5, nullptr);
    if (VyrInitialize(WriteConf(dir_, id, javaClass, extra).c_str()) != 0) return -1;
    return VyrLoadConnector(id.c_str(), 1);
  }
  // The buffer starts empty, so a call that writes no text yields an empty string.
  std::string Error() {
    char text[2048] = "";
    VyrGetLastError(text, sizeof(text));
    return text;
  }
  // Uses the value's explicit size rather than reading a C string, so zero bytes inside the data
  // (the probe's second item) survive the comparison.
  static std::string Bytes(const VyrImportValue* value) {
    return std::string(value->data.bytes, static_cast<size_t>(value->size));
  }
  testsupport::TempDir dir_;
};

// b.txt is written before a.txt but a.txt comes first, and the file in the subdirectory never
// appears, so the connector returns only the directory's own files, in name order.
TEST_F(JavaConnector, ExampleConnectorDeliversTheDirectoryFiles) {
  const std::string source = dir_.path() + "/source";
  dir_.write("source/b.txt", "second \xF0\x9F\x98\x80");
  dir_.write("source/a.txt", "first");
  dir_.write("source/sub/c.txt", "not taken: a subdirectory");
  ASSERT_EQ(Start("javadir", "ag.pellam.orvo.examples.DirectoryConnector", "Directory=" + source + "\n"), 0) << Error();
  ConnectionHandle connection = VyrConnect("javadir", 0);
  ASSERT_NE(connection, nullptr) << Error();
  std::vector<std::pair<std::string, std::string>> items;
  for (VyrImportItem* item = VyrFirstItem("javadir", connection); item != nullptr;
       item = VyrNextItem("javadir", connection)) {
    ASSERT_NE(item->valueHead, nullptr);
    items.emplace_back(item->id, Bytes(item->valueHead));
    VyrImportItem_Delete(item);
  }
  // The loop ends on a null item; error code 0 tells that this null was the normal end and not a
  // failure.
  EXPECT_EQ(VyrGetLastErrorCode(), 0) << Error();
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{{source + "/a.txt", "first"},
                                                                     {source + "/b.txt", "second \xF0\x9F\x98\x80"}}));
  EXPECT_EQ(VyrDisconnect("javadir", connection), 0);

  // Not a directory: the connector's own code and message.
  ASSERT_EQ(VyrSetConnectorProperty("javadir", "Directory", (source + "/a.txt").c_str()), 0);
  // Directory now names a file, so the connect fails and the error code and text come from the
  // connector itself.
  EXPECT_EQ(VyrConnect("javadir", 0), nullptr);
  EXPECT_EQ(VyrGetLastErrorCode(), 3002);
  EXPECT_TRUE(Has(Error(), "is not a directory")) << Error();
}

TEST_F(JavaConnector, ItemsLogsAndForgedAddresses) {
  ASSERT_EQ(Start("probe", "orvotest.ProbeConnector"), 0) << Error();
  // The second argument 1 is logged by the probe as "connected monitor=true" with code 11, which
  // the check after the loop looks for.
  ConnectionHandle connection = VyrConnect("probe", 1);
  ASSERT_NE(connection, nullptr) << Error();
  VyrImportItem* text = VyrFirstItem("probe", connection);
  ASSERT_NE(text, nullptr) << Error();
  EXPECT_STREQ(text->id, "text-\xC3\xA9");
  ASSERT_NE(text->valueHead, nullptr);
  EXPECT_STREQ(text->valueHead->name, "content");
  EXPECT_EQ(Bytes(text->valueHead), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  ASSERT_NE(text->valueHead->extractedText, nullptr);
  EXPECT_EQ(text->timestamp.kind, VYR_TIME_SECONDS);
  EXPECT_EQ(text->timestamp.value.seconds, 1600000000u);
  VyrImportItem_Delete(text);
  VyrImportItem* bytes = VyrNextItem("probe", connection);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(Bytes(bytes->valueHead), std::string("\0\1\2", 3));
  VyrImportItem_Delete(bytes);
  VyrImportItem* number = VyrNextItem("probe", connection);
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(number->valueHead->data.intValue, 42);
  VyrImportItem_Delete(number);
  VyrImportItem* date = VyrNextItem("probe", connection);
  ASSERT_NE(date, nullptr);
  ASSERT_NE(date->valueHead, nullptr);
  EXPECT_EQ(date->valueHead->type, VYR_VALUE_DATETIME);
  EXPECT_EQ(date->valueHead->datetimeValue.seconds, 1700000000u);
  VyrImportItem_Delete(date);
  VyrImportItem* empty = VyrNextItem("probe", connection);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->valueHead, nullptr);
  EXPECT_EQ(empty->timestamp.kind, VYR_TIME_NONE);  // before 1970: no time
  VyrImportItem_Delete(empty);
  {
    // Monitoring: no item yet is not the end; only the break ends the wait.
    KvoEvent stop = KvoCreateEvent();
    // The break handle is registered before the waiting call so VyrSendBreak on the other thread
    // has an event to set, and it is cleared before the event is closed.
    VyrSetBreakHandle(stop);
    std::thread sender([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      VyrSendBreak();
    });
    // The 100 ms delay in the sender means this call must block until the break; it then returns
    // null with error code 0, so a break is not reported as an error.
    EXPECT_EQ(VyrNextItem("probe", connection), nullptr);
    sender.join();
    EXPECT_EQ(VyrGetLastErrorCode(), 0);
    VyrSetBreakHandle(nullptr);
    KvoCloseEvent(stop);
  }
  EXPECT_EQ(VyrDisconnect("probe", connection), 0);

  // After the normal run above, no log line may contain "forged", and the probe's connect line
  // must be present with code 11.
  bool connected = false, forged = false;
  for (const auto& [line, code] : logs) {
    connected |= Has(line, "connected monitor=true") && code == 11;
    forged |= Has(line, "forged");
  }
  EXPECT_TRUE(connected);
  EXPECT_FALSE(forged);
}

TEST_F(JavaConnector, AnExceptionInEachCallBecomesItsCodeAndText) {
  ASSERT_EQ(Start("probe", "orvotest.ProbeConnector"), 0) << Error();
  // setConnectorProperty
  EXPECT_EQ(VyrSetConnectorProperty("probe", "Throw", "property"), 3003);
  EXPECT_TRUE(Has(Error(), "ag.pellam.orvo.vyr.ConnectorException: property refused")) << Error();
  // connect
  ASSERT_EQ(VyrSetConnectorProperty("probe", "Throw", "connect"), 0);
  EXPECT_EQ(VyrConnect("probe", 0), nullptr);
  EXPECT_EQ(VyrGetLastErrorCode(), 3009);
  EXPECT_TRUE(Has(Error(), "connect refused")) << Error();
  // firstItem, nextItem (not a ConnectorException: 3999), disconnect
  struct Case {
    const char* call;
    int code;
    const char* text;
  } cases[] = {
      {"first", 3009, "first refused"},
      {"next", 3999, "java.lang.IllegalStateException: next broke \xC3\xA9 \xF0\x9F\x98\x80"},
      {"disconnect", 3009, "disconnect refused"},
  };
  for (const Case& c : cases) {
    // Throw is cleared before connecting so the connect does not throw with the previous case's
    // value.
    ASSERT_EQ(VyrSetConnectorProperty("probe", "Throw", ""), 0);
    ConnectionHandle connection = VyrConnect("probe", 0);
    ASSERT_NE(connection, nullptr) << Error();
    // Throw is set only after the connection exists, so only the call under test throws.
    ASSERT_EQ(VyrSetConnectorProperty("probe", "Throw", c.call), 0);
    // A failing disconnect is itself the case, so no second disconnect follows it.
    if (std::string(c.call) == "disconnect") {
      EXPECT_EQ(VyrDisconnect("probe", connection), c.code);
      EXPECT_TRUE(Has(Error(), c.text)) << c.call << ": " << Error();
    } else {
      VyrImportItem* item =
          std::string(c.call) == "first" ? VyrFirstItem("probe", connection) : VyrNextItem("probe", connection);
      EXPECT_EQ(item, nullptr);
      EXPECT_EQ(VyrGetLastErrorCode(), c.code) << c.call;
      EXPECT_TRUE(Has(Error(), c.text)) << c.call << ": " << Error();
      // Throw is cleared again so this cleanup disconnect succeeds and the next case starts from a
      // working connection.
      ASSERT_EQ(VyrSetConnectorProperty("probe", "Throw", ""), 0);
      EXPECT_EQ(VyrDisconnect("probe", connection), 0);
    }
  }
  // Unfinished item calls, and a connection the bridge never gave out.
  int local = 0;
  // Both calls return 3007 whatever their arguments, here null.
  EXPECT_EQ(VyrCheckItem("probe", nullptr, nullptr), 3007);
  EXPECT_EQ(VyrLoadItem("probe", nullptr, nullptr), 3007);
  // &local is an address the bridge never gave out; both the disconnect and the item call reject
  // it with 3001.
  EXPECT_EQ(VyrDisconnect("probe", &local), 3001);
  EXPECT_EQ(VyrNextItem("probe", &local), nullptr);
  EXPECT_EQ(VyrGetLastErrorCode(), 3001);
  // Another thread is refused.
  int fromThread = 0;
  // The thread is joined at once, so fromThread holds its result before the check; a call from a
  // thread other than the one that started the connector gets 3030.
  std::thread([&] { fromThread = VyrSetConnectorProperty("probe", "Throw", ""); }).join();
  EXPECT_EQ(fromThread, 3030);
}

TEST_F(JavaConnector, ClassesThatFailToLoadOrStart) {
  // The class is named in slash form here, and its start throws; the exception text must reach the
  // log callback.
  EXPECT_NE(Start("broken", "orvotest/BrokenConnector"), 0);
  bool logged = false;
  for (const auto& [line, code] : logs)
    logged |= Has(line, "java.lang.UnsupportedOperationException: BrokenConnector cannot start");
  EXPECT_TRUE(logged) << Error();
  // Uninitializes between the two Starts so the second one initializes the framework afresh;
  // TearDown uninitializes again at the end.
  VyrUninitialize();
  // A class that cannot be found makes VyrLoadConnector return 3004 with the class name in the
  // error.
  EXPECT_EQ(Start("missing", "orvotest.NoSuchConnector"), 3004);
  EXPECT_TRUE(Has(Error(), "Could not load Java connector class orvotest.NoSuchConnector")) << Error();
}

TEST_F(JavaConnector, ReleaseKeepsTheVmForTheNextLoad) {
  // The connector is released and the framework uninitialized, then loaded again in the same
  // process; the second load must still connect and deliver an item.
  ASSERT_EQ(Start("probe", "orvotest.ProbeConnector"), 0) << Error();
  EXPECT_EQ(VyrUninitializeConnector("probe"), 0);
  VyrUninitialize();
  ASSERT_EQ(Start("probe", "orvotest.ProbeConnector"), 0) << Error();
  ConnectionHandle connection = VyrConnect("probe", 0);
  ASSERT_NE(connection, nullptr) << Error();
  VyrImportItem* item = VyrFirstItem("probe", connection);
  ASSERT_NE(item, nullptr) << Error();
  VyrImportItem_Delete(item);
  EXPECT_EQ(VyrDisconnect("probe", connection), 0);
}

// The stop of a service while a Java connector monitors: the host's own
// handlers get SIGTERM and SIGINT (the VM runs with -Xrs).
TEST_F(JavaConnector, StopDuringMonitoring) {
  // Each signal gets its own temporary directory and host process, because the host's signal
  // handlers, not this test's, are what is checked.
  for (int signal : {SIGTERM, SIGINT}) {
    testsupport::TempDir dir;
    const std::string source = dir.path() + "/source";
    dir.write("source/first.txt", "one");
    const std::string conf = WriteConf(dir, "javadir", "ag.pellam.orvo.examples.DirectoryConnector",
                                       "Directory=" + source + "\nPollMillis=100\n");
    const std::string out = dir.file("host.out");
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // The child's standard output (descriptor 1) goes to host.out, truncated first, so the test
    // can poll the lines the host prints.
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Host binary, configuration path and connector id: the three arguments the host requires, or
    // it exits with 2.
    std::vector<std::string> argv = {STOPHOST_PATH, conf, "javadir"};
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, args[0], &files, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    // Polls host.out every 50 ms, up to 2400 times (about two minutes), and returns whether the
    // text is present in the last read.
    auto waitFor = [&](const std::string& text) {
      for (int i = 0; i < 2400 && !Has(testsupport::readFile(out), text); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return Has(testsupport::readFile(out), text);
    };
    EXPECT_TRUE(waitFor("item " + source + "/first.txt")) << testsupport::readFile(out);
    // A file that appears while monitoring is delivered too.
    dir.write("source/second.txt", "two");
    EXPECT_TRUE(waitFor("item " + source + "/second.txt")) << testsupport::readFile(out);
    // Sent after the second item is seen, so the signal reaches the host while it waits in
    // VyrNextItem.
    kill(pid, signal);
    int status = 0;
    // Waits up to 2400 × 50 ms for the host to exit without blocking on waitpid.
    for (int i = 0; i < 2400 && waitpid(pid, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A host still running is killed and reaped so no process outlives the test, and the next
    // signal is still tried.
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the host did not stop on signal " << signal;
      continue;
    }
    // Exit status 0 and "stopped N" show the host left its loop through its own handler for this
    // signal, then disconnected and uninitialized.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "signal " << signal << " status " << status;
    EXPECT_TRUE(Has(testsupport::readFile(out), "stopped " + std::to_string(signal))) << testsupport::readFile(out);
  }
}

}  // namespace
