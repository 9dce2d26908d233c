// restfilter sends a document only to this installation's own server: a
// listener on the server's port that is anything else gets nothing, not even
// a status request, whatever it answers; and the monitor's lock of another
// installation neither holds back nor replaces this installation's monitor.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adaptercommon/contract_exports.h"
#include "baselib/namedlock.h"
#include "baselib/process.h"
#include "baselib_internal/text_server_identity.h"
#include "fake_tika_server.h"
#include "test_support.h"

namespace {

// The fake server of this process plays the installation's own server.
[[maybe_unused]] const int g_playsServer = faketika::PlayInstallationServer();

void onLog(void* user, int level, int code, const char* text) {
  static_cast<std::vector<std::string>*>(user)->push_back(std::to_string(level) + "/" + std::to_string(code) + " " +
                                                          text);
}

int readText(unsigned char* buffer, int size, void* user) {
  auto* left = static_cast<std::string*>(user);
  if (buffer == nullptr) return size == -1 ? static_cast<int>(left->size()) : 0;
  int n = std::min(size, static_cast<int>(left->size()));
  left->copy(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
  left->erase(0, static_cast<size_t>(n));
  return n;
}

std::string ThisInstallation() {
  std::string installation;
  EXPECT_TRUE(baselib::ThisInstallation(&installation));
  return installation;
}

// restfilter_plain_listener in a process of its own.
class PlainListener {
public:
  PlainListener(const testsupport::TempDir& dir, const std::string& name, int port,
                const std::vector<std::string>& extra) {
    portFile_ = dir.file(name + ".port");
    record_ = dir.file(name + ".record");
    std::vector<std::string> args = {testsupport::testBinDir() + "/restfilter_plain_listener", portFile_, record_,
                                     std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    if (KvoExecArgv(argv.data(), 0, -1, -1, -1, &pid_) != 0) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    struct stat st;
    while (stat(portFile_.c_str(), &st) != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string text = testsupport::readFile(portFile_);
    port_ = text.empty() ? 0 : std::stoi(text);
  }
  ~PlainListener() {
    if (pid_ == 0) return;
    KvoKillProcess(pid_);
    KvoWaitProcess(pid_, 10000, nullptr);
  }
  int port() const { return port_; }
  uint32_t pid() const { return pid_; }
  std::string received() const { return testsupport::readFile(record_); }

private:
  std::string portFile_;
  std::string record_;
  uint32_t pid_ = 0;
  int port_ = 0;
};

class ListenerProofTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(InitializeAdapter(), 0);
    SetLogCallback(onLog, 5, &log);
  }
  void TearDown() override {
    SetLogCallback(nullptr, 0, nullptr);
    UninitializeAdapter();
    KvoNamedLockRelease(lock);
  }

  void holdLock(const std::string& installation) {
    KvoNamedLockRelease(lock);
    lock = nullptr;
    ASSERT_EQ(KvoNamedLockAcquire(baselib::MonitorLockName(installation).c_str(), &lock), 0);
  }

  int convert(int port) {
    log.clear();
    SetAdapterProperty("TikaServerPort", std::to_string(port).c_str());
    std::string text = "secret document";
    ConversionHandle h = ConversionOpenData(1, "a.txt", readText, &text);
    int rc = Convert(h, nullptr);
    char buffer[1024] = "";
    GetLastConversionError(buffer, sizeof buffer);
    error = buffer;
    ConversionClose(h);
    return rc;
  }

  bool logged(const std::string& part) const {
    for (const std::string& line : log)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  testsupport::TempDir dir;
  testsupport::ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path()};
  KvoNamedLock* lock = nullptr;
  std::vector<std::string> log;
  std::string error;
};

// Whatever listens there and whoever started it, with or without a running
// monitor: not ours, so nothing is sent and the error says why at once.
TEST_F(ListenerProofTest, ListenerThatIsNotThisInstallationsServerGetsNothing) {
  const std::string ownJar = baselib::TextServerJar(ThisInstallation());
  const std::string otherJar = baselib::TextServerJar(dir.path() + "/other") + ":" + dir.path() + "/other/x.jar";
  struct Case {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"a plain listener", {}},
      {"the server of another installation", {"-cp", otherJar, "Main"}},
      {"our jar, but not first on the class path", {"-cp", dir.path() + "/x.jar:" + ownJar, "Main"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (bool monitorRuns : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (monitorRuns ? ", monitor runs" : ", no monitor"));
      if (monitorRuns) holdLock(ThisInstallation());
      else {
        KvoNamedLockRelease(lock);
        lock = nullptr;
      }
      PlainListener listener(dir, "l" + std::to_string(++n), 0, c.args);
      ASSERT_NE(listener.port(), 0);
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(convert(listener.port()), 2020);
      EXPECT_EQ(error, "The document was not sent: process " + std::to_string(listener.pid()) +
                           ", which listens on 127.0.0.1:" + std::to_string(listener.port()) +
                           ", is not the Tika server of this installation (" + ThisInstallation() + ")");
      EXPECT_EQ(listener.received(), "");
      EXPECT_FALSE(logged("Waiting..."));
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    }
  }
}

// The proof belongs to the socket: once our server has gone, a listener
// that took its port is proven anew, and refused.
TEST_F(ListenerProofTest, ListenerTakingTheProvenServersPortIsProvenAgain) {
  holdLock(ThisInstallation());
  int port = 0;
  {
    faketika::FakeTikaServer own([](const faketika::Request&) {
      faketika::Response r;
      r.headers.push_back("X-ZODEZOD-DONE: 1");
      return r;
    });
    ASSERT_TRUE(own.ok());
    port = own.port();
    ASSERT_EQ(convert(port), 0) << error;
    ASSERT_EQ(own.requests().size(), 1u);
  }
  PlainListener listener(dir, "taker", port, {});
  ASSERT_EQ(listener.port(), port) << "the port was taken by something else meanwhile";
  EXPECT_EQ(convert(port), 2020);
  EXPECT_NE(error.find("is not the Tika server of this installation"), std::string::npos) << error;
  EXPECT_EQ(listener.received(), "");
}

// Another installation's monitor holds its own lock: this installation
// still starts its own monitor (none beside the tests here) instead of
// waiting for a server that is not its own.
TEST_F(ListenerProofTest, AnotherInstallationsMonitorLockIsNotOurs) {
  holdLock(dir.path() + "/other");
  int port = 0;
  {
    faketika::FakeTikaServer closed([](const faketika::Request&) { return faketika::Response(); });
    ASSERT_TRUE(closed.ok());
    port = closed.port();
  }
  EXPECT_EQ(convert(port), 2020);
  EXPECT_TRUE(logged("tikaserver/startserver/access: File not found: ")) << ::testing::PrintToString(log);
  EXPECT_TRUE(logged("tikaserver/Convert: No Tika server listens on 127.0.0.1:" + std::to_string(port)));
  EXPECT_FALSE(logged("Waiting..."));
  EXPECT_EQ(KvoNamedLockIsHeld(baselib::MonitorLockName(ThisInstallation()).c_str()), 0);
}

}  // namespace
