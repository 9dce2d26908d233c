// restfilter against the fake Tika server: the request it sends, the answers
// it reads and the errors it reports.
#include <errno.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adaptercommon/contract_exports.h"
#include "baselib/namedlock.h"
#include "baselib_internal/text_server_identity.h"
#include "fake_tika_server.h"
#include "filetype/signatures.h"
#include "test_support.h"

namespace {

// The fake servers of these tests play the installation's own server.
[[maybe_unused]] const int g_playsServer = faketika::PlayInstallationServer();

using faketika::FakeTikaServer;
using faketika::Request;
using faketika::Response;

// Output type that the tests expect to be sent with Accept: text/plain; types 2 and 5 are answered
// as text/html and text/xml, and type 4 is refused with 2001 (see
// OutputTypeChoosesAcceptOrIsRefused).
constexpr int kText = 1;

// Everything the adapter's log, output and property callbacks deliver during one test; each
// callback gets a pointer to it as its user data.
struct Captured {
  std::vector<std::string> log;
  std::string output;
  std::vector<std::string> mimeTypes;
  std::vector<std::pair<std::string, std::string>> properties;
};

// Each line reads "level/code text", e.g. level 4 and code 2003 give "4/2003 tikaserver/Convert:
// ...", which is the form logged() searches for by substring.
void onLog(void* user, int level, int code, const char* text) {
  static_cast<Captured*>(user)->log.push_back(std::to_string(level) + "/" + std::to_string(code) + " " + text);
}

// Chunks are appended, so several deliveries join into one text; the MIME type of every chunk is
// kept so a test can check each one, and the second argument is ignored.
void onOutput(const char* mime, const char*, const unsigned char* data, int length, void* user) {
  auto* c = static_cast<Captured*>(user);
  c->mimeTypes.emplace_back(mime);
  c->output.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}

// Name and value arrive with explicit lengths, so they are copied by length rather than read up to
// a terminating zero.
void onProperty(const char* name, int nameLength, const char* value, int valueLength, void* user) {
  static_cast<Captured*>(user)->properties.emplace_back(std::string(name, static_cast<size_t>(nameLength)),
                                                        std::string(value, static_cast<size_t>(valueLength)));
}

// A memory document served through the data-mode reader; length < 0 makes
// the length request fail, failAfter > 0 makes reading fail after that many bytes.
struct MemoryInput {
  std::string data;
  // The sentinel -2 reports data.size(); 0 and -1 are passed on as they are, and the adapter then
  // treats the length as unknown and sends the body chunked.
  int reportedLength = -2;  // -2: the true length
  // Zero means reading never fails.
  size_t failAfter = 0;
  // Read offset into data; a rewind request sets it back to 0.
  size_t position = 0;
};

// The reader protocol: (null, -1) asks for the length, (null, 0) rewinds, and any other call
// copies up to size bytes and returns how many, 0 at the end. With 100000 bytes and failAfter
// 70000, reads stop at exactly 70000 and the next call returns -1.
int readMemory(unsigned char* buffer, int size, void* user) {
  auto* in = static_cast<MemoryInput*>(user);
  if (buffer == nullptr && size == -1)
    return in->reportedLength == -2 ? static_cast<int>(in->data.size()) : in->reportedLength;
  if (buffer == nullptr && size == 0) {
    in->position = 0;
    return 0;
  }
  if (in->failAfter > 0 && in->position >= in->failAfter) return -1;
  // data.size() - position cannot wrap, because position only ever grows by n, which is at most
  // what remains.
  size_t n = std::min(static_cast<size_t>(size), in->data.size() - in->position);
  // Clamps the last read to the failure point, so the failing call comes only after exactly
  // failAfter bytes have been delivered.
  if (in->failAfter > 0) n = std::min(n, in->failAfter - in->position);
  memcpy(buffer, in->data.data() + in->position, n);
  in->position += n;
  return static_cast<int>(n);
}

// The done header goes after any extra headers; an answer without "X-ZODEZOD-DONE: 1" is reported
// as failed extraction (see AnswerWithoutSuccessfulDoneFlagFails).
Response textAnswer(const std::string& body, std::vector<std::string> extraHeaders = {}) {
  Response r;
  r.headers = std::move(extraHeaders);
  r.headers.push_back("X-ZODEZOD-DONE: 1");
  r.body = body;
  return r;
}

class RestfilterTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Most tests play a running monitor, so nothing is started.
    std::string installation;
    ASSERT_TRUE(baselib::ThisInstallation(&installation));
    // Holding the installation's monitor lock makes the adapter believe a monitor is running, so
    // it starts no watchsvc; the lock is taken before InitializeAdapter.
    ASSERT_EQ(KvoNamedLockAcquire(baselib::MonitorLockName(installation).c_str(), &monitorLock), 0);
    ASSERT_EQ(InitializeAdapter(), 0);
    SetLogCallback(onLog, 5, &captured);
    SetConversionCallback(onOutput, &captured);
  }
  // Undoes SetUp in reverse order: callbacks are cleared before the adapter is uninitialized, and
  // the lock is released last.
  void TearDown() override {
    SetPropertyCallback(nullptr, nullptr);
    SetConversionCallback(nullptr, nullptr);
    SetLogCallback(nullptr, 0, nullptr);
    UninitializeAdapter();
    KvoNamedLockRelease(monitorLock);
  }

  // The status request is answered "up"; the test's handler answers the rest.
  void serve(FakeTikaServer::Handler handler) {
    // The handler is copied into the wrapper so that it outlives the parameter. Each call replaces
    // the previous server and points the adapter at the new port.
    server = std::make_unique<FakeTikaServer>(
        [handler](const Request& r) { return r.path == "/status" ? Response() : handler(r); });
    ASSERT_TRUE(server->ok());
    SetAdapterProperty("TikaServerPort", std::to_string(server->port()).c_str());
  }

  // The requests after the status checks.
  std::vector<Request> uploads() const {
    // Status checks are left out, so counts reflect only the documents sent.
    std::vector<Request> result;
    for (const Request& r : server->requests())
      if (r.path != "/status") result.push_back(r);
    return result;
  }

  // The error text is read before ConversionClose, because closing clears the last error
  // (FailedAnswerJoinsTheServersTextToTheError checks this).
  int convertData(MemoryInput& input, const char* name, int type = kText) {
    ConversionHandle h = ConversionOpenData(type, name, readMemory, &input);
    EXPECT_NE(h, nullptr);
    int rc = Convert(h, "/unused");
    lastError = errorText();
    ConversionClose(h);
    return rc;
  }

  std::string errorText() {
    char buffer[1024];
    GetLastConversionError(buffer, sizeof buffer);
    return buffer;
  }

  bool logged(const std::string& part) const {
    for (const std::string& line : captured.log)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  testsupport::TempDir dir;
  // Declared after dir, so dir is constructed first and its path already exists when this is
  // initialized.
  testsupport::ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path()};
  // A request routed through this proxy would not reach the fake server, so passing tests show
  // that the adapter connects to it directly.
  testsupport::ScopedEnv proxy{"http_proxy", "http://127.0.0.1:9/"};
  KvoNamedLock* monitorLock = nullptr;
  Captured captured;
  std::unique_ptr<FakeTikaServer> server;
  std::string lastError;
};

// Expected results: 0 for known extensions regardless of case and judged only on the last path
// component, 1 for unknown, missing or null names, and -1 for output types 2 and 5.
TEST(RestfilterCheck, ExtensionsAndOutputTypes) {
  struct Case {
    int type;
    const char* name;
    int expected;
  } cases[] = {
      {kText, "photo.WEBP", 0}, {kText, "a.b/report.Pdf", 0}, {kText, "README", 1},  {kText, "x.zzz", 1},
      {kText, nullptr, 1},      {2, "report.pdf", -1},        {5, "report.pdf", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckConversion(c.type, c.name), c.expected) << (c.name ? c.name : "null");
}

TEST_F(RestfilterTest, FileIsUploadedWithItsHeadersAndTheTextDelivered) {
  serve([](const Request&) { return textAnswer("extracted text"); });
  std::string content(5000, 'p');  // large enough for Expect: 100-continue
  std::string path = dir.write("my report.pdf", content);
  ConversionHandle h = ConversionOpenFile(kText, path.c_str());
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Convert(h, nullptr), 0) << errorText();
  EXPECT_EQ(ConversionClose(h), 0);

  // With a monitor running the document goes at once, in one request.
  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  const Request& r = requests[0];
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.path, "/text");
  EXPECT_EQ(r.body, content);
  EXPECT_EQ(r.header("Content-Length"), "5000");
  EXPECT_FALSE(r.hasHeader("Transfer-Encoding"));
  EXPECT_EQ(r.header("Accept"), "text/plain");
  // The expected Content-Type is the first ".pdf" row of SignatureTable, so the test follows that
  // table rather than a fixed string.
  std::string pdfMime;
  for (const SignatureRecord& row : SignatureTable)
    if (pdfMime.empty() && std::string(row.extension) == ".pdf") pdfMime = row.mimeType;
  ASSERT_FALSE(pdfMime.empty());
  EXPECT_EQ(r.header("Content-Type"), pdfMime);
  // The whole path, escaped: no byte of the name can end the quoted value.
  std::string escapedDir;
  // Only '/' is escaped in the directory part of the name, while the space in the file name
  // becomes %20; "/tmp/x" gives "%2Ftmp%2Fx".
  for (char ch : dir.path()) escapedDir += ch == '/' ? std::string("%2F") : std::string(1, ch);
  EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=\"" + escapedDir + "%2Fmy%20report.pdf\"");

  EXPECT_EQ(captured.output, "extracted text");
  for (const std::string& mime : captured.mimeTypes) EXPECT_EQ(mime, "text/plain");
}

TEST_F(RestfilterTest, PropertiesAskForTextPlusMetaAndAreSplitAtTheFirstEquals) {
  serve([](const Request&) {
    // The second header is in lower case, to show header names are matched regardless of case;
    // "dc:title=a=b" splits at the first '=' into "dc:title" and "a=b", and "noequals" yields no
    // property.
    return textAnswer("body", {"X-ZODEZOD-PROPERTY: dc:title=a=b", "x-zodezod-property: Content-Type=text/plain",
                               "X-ZODEZOD-PROPERTY: noequals"});
  });
  SetPropertyCallback(onProperty, &captured);
  MemoryInput input{"<html>hi</html>"};
  ASSERT_EQ(convertData(input, "page.html"), 0) << lastError;
  ASSERT_EQ(uploads().size(), 1u);
  // A property callback being set switches the request to /text+meta.
  EXPECT_EQ(uploads()[0].path, "/text+meta");
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(captured.properties, (std::vector<P>{{"dc:title", "a=b"}, {"Content-Type", "text/plain"}}));
}

TEST_F(RestfilterTest, OutputTypeChoosesAcceptOrIsRefused) {
  serve([](const Request&) { return textAnswer("x"); });
  MemoryInput html{"a"};
  ASSERT_EQ(convertData(html, "a.txt", 2), 0);
  MemoryInput xml{"a"};
  ASSERT_EQ(convertData(xml, "a.txt", 5), 0);
  auto requests = uploads();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Accept"), "text/html");
  EXPECT_EQ(requests[1].header("Accept"), "text/xml");

  MemoryInput pdf{"a"};
  // Type 4 is refused before anything is sent, so the upload count stays at 2.
  EXPECT_EQ(convertData(pdf, "a.txt", 4), 2001);
  EXPECT_EQ(lastError, "Invalid output content type specified");
  EXPECT_EQ(uploads().size(), 2u);
}

TEST_F(RestfilterTest, UnknownLengthIsSentChunkedWithoutContentLength) {
  serve([](const Request&) { return textAnswer("ok"); });
  // Reported lengths 0 and -1 both count as unknown: the 3003 bytes go chunked, with no
  // Content-Length.
  for (int reported : {0, -1}) {
    MemoryInput input{std::string(3000, 'c') + "end", reported};
    ASSERT_EQ(convertData(input, "noext"), 0) << lastError;
  }
  auto requests = uploads();
  ASSERT_EQ(requests.size(), 2u);
  for (const Request& r : requests) {
    EXPECT_FALSE(r.hasHeader("Content-Length"));
    EXPECT_EQ(r.header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(r.body, std::string(3000, 'c') + "end");
    EXPECT_FALSE(r.hasHeader("Content-Type"));  // no extension
  }
}

TEST_F(RestfilterTest, FailedAnswerJoinsTheServersTextToTheError) {
  serve([](const Request&) {
    Response r;
    r.status = 500;
    r.body = "parser exploded";
    return r;
  });
  MemoryInput input{"data"};
  EXPECT_EQ(convertData(input, "a.doc"), 2020);
  EXPECT_EQ(lastError, "CURL upload to Tika server failed: parser exploded");
  EXPECT_EQ(captured.output, "");
  // The HTTP status is only logged; the error text carries the server's body instead.
  EXPECT_TRUE(logged("HTTP status: 500"));
  // Closing after the failure clears it.
  char buffer[64];
  EXPECT_EQ(GetLastConversionError(buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
}

TEST_F(RestfilterTest, AnswerWithoutSuccessfulDoneFlagFails) {
  struct Case {
    std::vector<std::string> headers;
    const char* expected;
  } cases[] = {
      {{"X-ZODEZOD-DONE: 0", "X-ZODEZOD-MESSAGE: encrypted document"}, "Text extraction failed - encrypted document"},
      {{}, "Text extraction failed - see server log for details"},
  };
  for (const Case& c : cases) {
    // The lambda captures c by reference, which is fine because c stays alive through convertData
    // in the same iteration.
    serve([&](const Request&) {
      Response r;
      r.headers = c.headers;
      r.body = "partial";
      return r;
    });
    captured.output.clear();
    MemoryInput input{"data"};
    EXPECT_EQ(convertData(input, "a.pdf"), 2020);
    EXPECT_EQ(lastError, c.expected);
    // The body reaches the output callback even though the result is a failure.
    EXPECT_EQ(captured.output, "partial");  // delivered before the headers could be judged
  }
}

TEST_F(RestfilterTest, TruncatedAnswerIsAFailureDespiteStatus200) {
  serve([](const Request&) {
    Response r = textAnswer("half of the te");
    // With extraAnnounced set, the answer falls short of what it announces; curl reports an error
    // even though the status is 200.
    r.extraAnnounced = 100;
    return r;
  });
  MemoryInput input{"data"};
  EXPECT_EQ(convertData(input, "a.pdf"), 2020);
  EXPECT_EQ(lastError, "CURL upload to Tika server failed");
  EXPECT_TRUE(logged("tikaserver/CURL: "));
}

TEST_F(RestfilterTest, ReadFailuresAbortTheUpload) {
  serve([](const Request&) { return textAnswer("never"); });
  MemoryInput input{std::string(100000, 'x')};
  // Reading fails after 70000 of the 100000 bytes; readMemory's -1 makes curl abort the transfer,
  // which it logs as "aborted by callback".
  input.failAfter = 70000;
  EXPECT_EQ(convertData(input, "a.pdf"), 2020);
  EXPECT_EQ(lastError, "CURL upload to Tika server failed");
  EXPECT_TRUE(logged("aborted by callback"));
  EXPECT_EQ(captured.output, "");
}

TEST_F(RestfilterTest, OpenAndHandleErrors) {
  std::string missing = dir.file("missing.pdf");
  EXPECT_EQ(ConversionOpenFile(kText, missing.c_str()), nullptr);
  EXPECT_EQ(errorText(), "Unable to open file \"" + missing + "\"");
  // A directory fails to open just as a missing file does.
  EXPECT_EQ(ConversionOpenFile(kText, dir.path().c_str()), nullptr);
  EXPECT_EQ(Convert(nullptr, nullptr), 2001);
  EXPECT_EQ(errorText(), "NULL conversion handle supplied to Convert()");
}

// A port nothing listens on (a moment ago something did).
int closedPort() {
  // The server is destroyed when the function returns, so its port is free again; 0 means it could
  // not listen at all.
  FakeTikaServer closed([](const Request&) { return Response(); });
  return closed.ok() ? closed.port() : 0;
}

TEST_F(RestfilterTest, NoServerListeningFails) {
  int port = closedPort();
  ASSERT_NE(port, 0);
  // No monitor and none to start beside the tests: nothing to wait for.
  KvoNamedLockRelease(monitorLock);
  monitorLock = nullptr;
  SetAdapterProperty("tikaserverport", std::to_string(port).c_str());
  MemoryInput input{"data"};
  EXPECT_EQ(convertData(input, "a.pdf"), 2020);
  EXPECT_EQ(lastError, "CURL upload to Tika server failed");
}

// Runs body in a child process with a network of its own (its own loopback
// interface), so that a fixed port is free whatever this machine runs. The
// child's exit code: 0 body succeeded, 1 it failed, 77 no network of its own.
int runInOwnNetwork(const std::function<bool()>& body) {
  pid_t child = fork();
  // 77 marks "no network of its own", the same code the child uses, so the caller falls back.
  if (child < 0) return 77;
  if (child == 0) {
    if (unshare(CLONE_NEWNET) != 0) {
      // Without the right to a network namespace: one inside a user
      // namespace that maps this user onto itself.
      uid_t uid = geteuid();
      gid_t gid = getegid();
      if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) _exit(77);
      // An unprivileged process must deny setgroups before it may write gid_map; both maps give a
      // range of 1 that maps the id onto itself.
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << uid << " " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << gid << " " << gid << " 1";
    }
    // A new network namespace starts with its loopback down: the flags are read and then written
    // back with IFF_UP added.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq request {};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (!up) _exit(77);
    close(fd);
    // _exit leaves the child without running the parent's exit handlers or flushing its copied
    // stdio buffers.
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  // waitpid is retried when a signal interrupts it; a child killed by a signal counts as failure
  // (1).
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

TEST_F(RestfilterTest, PortBelowOneMeansTheDefaultPort) {
  auto check = [this] {
    auto local = std::make_unique<FakeTikaServer>([](const Request&) { return textAnswer("default port"); }, 9998);
    if (!local->ok()) return false;
    bool ok = true;
    // "0", "-4" and the non-number "none" must each make the adapter use the default port 9998,
    // where the local server answers.
    for (const char* value : {"0", "-4", "none"}) {
      SetAdapterProperty("TikaServerPort", value);
      captured.output.clear();
      MemoryInput input{"data"};
      int rc = convertData(input, "a.pdf");
      if (rc != 0 || captured.output != "default port") {
        fprintf(stderr, "%s: rc=%d output=\"%s\" %s\n", value, rc, captured.output.c_str(), lastError.c_str());
        ok = false;
      }
    }
    return ok;
  };
  int result = runInOwnNetwork(check);
  // Fallback: listen on 9998 briefly to prove the machine's port is free, release it, then run the
  // check in this process.
  if (result == 77) {
    // No network of its own here: the machine's port 9998 must be free.
    server = std::make_unique<FakeTikaServer>([](const Request&) { return Response(); }, 9998);
    ASSERT_TRUE(server->ok()) << "port 9998 is taken and no private network can be made";
    server.reset();
    EXPECT_TRUE(check());
  } else {
    EXPECT_EQ(result, 0);
  }
}

// With a monitor running, the document goes at once: one connection, no
// status request. Only while the monitor that another conversion started is
// still bringing its server up (nothing listens yet) does the conversion
// wait for the status answer, and then sends the document.
TEST_F(RestfilterTest, HeldLockSendsAtOnceAndWaitsOnlyWhenRefused) {
  for (bool listensLate : {false, true}) {
    SCOPED_TRACE(listensLate ? "nothing listens yet" : "the server runs");
    // Reset per round, so the logged() checks see only this round's lines.
    captured = Captured();
    auto handler = [](const Request& r) { return r.path == "/status" ? Response() : textAnswer("there"); };
    std::thread starting;
    if (listensLate) {
      // Late case: the adapter gets a port that is refused for 500 ms until a thread starts the
      // server on that port, so the conversion must poll /status and then send.
      int port = closedPort();
      ASSERT_NE(port, 0);
      SetAdapterProperty("TikaServerPort", std::to_string(port).c_str());
      server.reset();
      starting = std::thread([this, port, handler] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        server = std::make_unique<FakeTikaServer>(handler, port);
      });
    } else {
      server = std::make_unique<FakeTikaServer>(handler);
      ASSERT_TRUE(server->ok());
      SetAdapterProperty("TikaServerPort", std::to_string(server->port()).c_str());
    }
    MemoryInput input{"data"};
    int rc = convertData(input, "a.pdf");
    // Joined before server is read, because the thread assigns it.
    if (starting.joinable()) starting.join();
    ASSERT_TRUE(server && server->ok());
    EXPECT_EQ(rc, 0) << lastError;
    EXPECT_EQ(captured.output, "there");
    EXPECT_FALSE(logged("tikaserver/startserver"));  // the running monitor is not started again
    EXPECT_FALSE(logged("CURL upload to Tika server failed"));
    // The waiting message is expected only in the late round.
    EXPECT_EQ(logged("4/2003 tikaserver/Convert: The Tika server is not yet up and running. Waiting..."), listensLate);
    std::vector<std::string> paths;
    for (const Request& r : server->requests()) paths.push_back(r.path);
    if (listensLate) {
      ASSERT_GE(paths.size(), 2u);
      EXPECT_EQ(paths.front(), "/status");
    } else {
      EXPECT_EQ(paths.size(), 1u);
    }
    EXPECT_EQ(paths.back(), "/text");
    EXPECT_EQ(uploads().size(), 1u);
    EXPECT_EQ(uploads().back().body, "data");
  }
}

}  // namespace
