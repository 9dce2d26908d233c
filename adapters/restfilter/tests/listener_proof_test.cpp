// restfilter sends a document only to this installation's own server: a
// listener on the server's port that is anything else gets nothing, not even
// a status request, whatever it answers; and the monitor's lock of another
// installation neither holds back nor replaces this installation's monitor.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adaptercommon/contract_exports.h"
#include "baselib/namedlock.h"
#include "baselib/process.h"
#include "baselib_internal/socket_owner.h"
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

// A child process of this one, ended and reaped when this goes.
class Child {
public:
  explicit Child(pid_t pid = -1) : pid_(pid) {}
  ~Child() { end(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  uint32_t pid() const { return static_cast<uint32_t>(pid_); }
  void adopt(pid_t pid) {
    end();
    pid_ = pid;
  }
  void end() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

private:
  pid_t pid_;
};

// The descriptor of this process that is the socket of the inode; -1 if none.
int DescriptorOf(uint64_t inode) {
  const std::string target = "socket:[" + std::to_string(inode) + "]";
  for (int fd = 3; fd < 1024; ++fd) {
    char link[64];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
    if (n > 0 && std::string(link, static_cast<size_t>(n)) == target) return fd;
  }
  return -1;
}

// /bin/sleep holding a copy of this process's listening socket on port:
// another holder of the same listener, not the Java program.
pid_t SleeperHolding(int port) {
  uint64_t inode = 0;
  uint32_t uid = 0;
  if (KvoFindLoopbackListener(port, &inode, &uid) != 0) return -1;
  int fd = DescriptorOf(inode);
  int shared = fd < 0 ? -1 : fcntl(fd, F_DUPFD, 3);  // kept across exec
  if (shared < 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(shared);
  // Holding it is not enough: the program must be sleep by then.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (pid > 0 && std::chrono::steady_clock::now() < deadline) {
    char exe[4096];
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
    if (n > 0 && std::string(exe, static_cast<size_t>(n)).ends_with("/sleep") &&
        KvoProcessHoldsSocket(static_cast<uint32_t>(pid), inode) == 1)
      return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (pid > 0) Child ended(pid);
  return -1;
}

// A listener on 127.0.0.1 (port chosen by the system) in a child that runs
// as the user uid; its port in *port.
pid_t ListenerOfUser(uid_t uid, int* port) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(1);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      _exit(2);
    int chosen = ntohs(a.sin_port);
    if (write(ends[1], &chosen, sizeof chosen) != static_cast<ssize_t>(sizeof chosen)) _exit(3);
    for (;;) pause();
  }
  close(ends[1]);
  pollfd p{ends[0], POLLIN, 0};
  int chosen = 0;
  bool got = pid > 0 && poll(&p, 1, 120000) == 1 &&
             read(ends[0], &chosen, sizeof chosen) == static_cast<ssize_t>(sizeof chosen);
  close(ends[0]);
  if (!got) {
    if (pid > 0) Child ended(pid);
    return -1;
  }
  *port = chosen;
  return pid;
}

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
      {"our jar first, but a program not named java", {"-cp", ownJar + ":x", "Main"}},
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
      // Refused before a monitor would have been started for the port.
      EXPECT_FALSE(logged("tikaserver/startserver")) << ::testing::PrintToString(log);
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

// The monitor's record names the server: that process is the one looked at,
// so a recorded holder of the listener that is not the Java program is
// refused although this process (which plays the server) holds it too. A
// record of a process that does not hold the listener is passed over.
TEST_F(ListenerProofTest, RecordedServerIsTheProcessLookedAt) {
  holdLock(ThisInstallation());
  Child gone(fork());
  if (gone.pid() == 0) _exit(0);
  const uint32_t ended = gone.pid();
  gone.end();
  Child idle(fork());
  if (idle.pid() == 0) {
    execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    _exit(127);
  }
  enum class Record { OtherHolder, Self, Idle, Ended };
  for (Record record : {Record::OtherHolder, Record::Self, Record::Idle, Record::Ended}) {
    SCOPED_TRACE(static_cast<int>(record));
    // A new listener each time: a proven one is not proven again.
    faketika::FakeTikaServer own([](const faketika::Request&) {
      faketika::Response r;
      r.headers.push_back("X-ZODEZOD-DONE: 1");
      return r;
    });
    ASSERT_TRUE(own.ok());
    Child sleeper;
    uint32_t recorded = 0;
    switch (record) {
      case Record::OtherHolder: {
        pid_t pid = SleeperHolding(own.port());
        ASSERT_GT(pid, 0);
        sleeper.adopt(pid);
        recorded = static_cast<uint32_t>(pid);
        break;
      }
      case Record::Self:
        recorded = static_cast<uint32_t>(getpid());
        break;
      case Record::Idle:
        recorded = idle.pid();
        break;
      case Record::Ended:
        recorded = ended;
        break;
    }
    ASSERT_TRUE(baselib::WriteTextServerRecord(ThisInstallation(), recorded));
    if (record == Record::OtherHolder) {
      EXPECT_EQ(convert(own.port()), 2020);
      EXPECT_EQ(error, "The document was not sent: process " + std::to_string(recorded) +
                           ", which listens on 127.0.0.1:" + std::to_string(own.port()) +
                           ", is not the Tika server of this installation (" + ThisInstallation() + ")");
      EXPECT_TRUE(own.requests().empty());
    } else {
      EXPECT_EQ(convert(own.port()), 0) << error;
      EXPECT_EQ(own.requests().size(), 1u);
    }
  }
  baselib::RemoveTextServerRecord(ThisInstallation());
}

// Another user's process on the port: refused at once, with or without a
// running monitor, and no monitor is started for a port it could not have;
// the text says whose it is and which setting gives this installation a
// port of its own.
TEST_F(ListenerProofTest, AnotherUsersListenerIsRefusedWithTheSettingToChange) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can listen as another user here";
  const uid_t nobody = 65534;
  int port = 0;
  Child other(ListenerOfUser(nobody, &port));
  ASSERT_GT(static_cast<int>(other.pid()), 0);
  for (bool monitorRuns : {false, true}) {
    SCOPED_TRACE(monitorRuns ? "monitor runs" : "no monitor");
    if (monitorRuns) holdLock(ThisInstallation());
    EXPECT_EQ(convert(port), 2020);
    EXPECT_EQ(error,
              "The document was not sent: a process of user id 65534 listens on 127.0.0.1:" + std::to_string(port) +
                  ", the Tika server's port; give this installation a port of its own with TikaServerPort in " +
                  ThisInstallation() + "/conf/nopa.d/tikaserver.conf");
    EXPECT_FALSE(logged("tikaserver/startserver")) << ::testing::PrintToString(log);
    EXPECT_FALSE(logged("Waiting..."));
  }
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
