/*
 * Runs a loopback HTTP/1.1 server on a thread of its own for tests, and lets a test process start
 * again as a program named java so that it passes for the installation's text server. The
 * constructor binds and listens, then starts serve, which polls the listener and a stop pipe and
 * handles one connection at a time. handle parses the head and reads the body, by chunks or by
 * Content-Length. It records the request under the lock, then writes the handler's answer before
 * the connection is closed. The destructor writes to the stop pipe and joins before closing
 * descriptors, so serve never polls a closed one.
 */
#include "fake_tika_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "baselib_internal/text_server_identity.h"

namespace faketika {

namespace {

std::string ProgramFile() {
  char path[4096];
  // readlink writes no terminator, so the returned length bounds the string; without its own path
  // the program cannot start again, hence the abort.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) abort();
  return std::string(path, static_cast<size_t>(n));
}

std::string NameOf(const std::string& path) {
  // With no '/', rfind gives npos, and npos + 1 wraps to 0, so the whole string comes back;
  // "/a/b/test" gives "test".
  return path.substr(path.rfind('/') + 1);
}

// This program under the name "java", in a directory of its own beside the
// program's directory: the installation (the directory above) and the
// libraries' run path stay those of the program. A new link each time, put
// in place in one step, so that runs side by side and a rebuilt program
// find it whole.
std::string JavaNamedProgram(const std::string& installation, const std::string& program) {
  const std::string dir = installation + "/" + NameOf(program) + ".java";
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) abort();
  const std::string java = dir + "/java";
  // The temporary name carries the pid so that concurrent runs never share it; the unlink clears
  // one left by an earlier process with the same pid.
  const std::string temp = java + "." + std::to_string(getpid());
  unlink(temp.c_str());
  // When no hard link can be made, a byte copy stands in, and it is made executable because a new
  // file lacks that mode.
  if (link(program.c_str(), temp.c_str()) != 0) {
    std::ifstream from(program, std::ios::binary);
    std::ofstream(temp, std::ios::binary) << from.rdbuf();
    if (chmod(temp.c_str(), 0755) != 0) abort();
  }
  // rename swaps the finished file in at once, so nobody sees a partly written java.
  if (rename(temp.c_str(), java.c_str()) != 0) abort();
  // A rename onto a link of the same file leaves both names.
  unlink(temp.c_str());
  return java;
}

}  // namespace

int PlayInstallationServer(int argc) {
  std::string installation;
  if (!baselib::ThisInstallation(&installation)) abort();
  const std::string jar = baselib::TextServerJar(installation);
  const std::string program = ProgramFile();
  std::vector<std::string> args = baselib::ProcessArguments(static_cast<uint32_t>(getpid()));
  const bool java = NameOf(program) == "java";
  if (java && args.size() >= 3 && args[args.size() - 2] == "-cp" && baselib::RunsTextServerJar(args, jar)) {
    // A monitor looks for its server by the process name "java": to a
    // monitor of the installation a player is not that server, to restfilter
    // (which looks at the program file) it is.
    prctl(PR_SET_NAME, "fake-tika");
    // Drops the trailing "-cp <jar>" pair: argc 5 returns 3. With argc below 2, as with the
    // default 0, it is returned unchanged.
    return argc >= 2 ? argc - 2 : argc;
  }
  // args[0] becomes argv[0] of the new program.
  if (args.empty()) abort();
  args.push_back("-cp");
  args.push_back(jar + ":fake-tika-server");
  std::vector<char*> argv;
  // The pointers stay valid because args is not changed again before execv.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // A program already named java needs no link: it runs itself again, and only its arguments
  // change.
  const std::string target = java ? std::string("/proc/self/exe") : JavaNamedProgram(installation, program);
  execv(target.c_str(), argv.data());
  // execv returns only on failure.
  abort();
}

namespace {

constexpr int kIoTimeoutMs = 5000;

// Buffered reads from one connection; false once it closes or stalls.
class Connection {
public:
  explicit Connection(int fd) : fd_(fd) {}

  // Returns the text before the delimiter and drops the delimiter; bytes after it stay buffered
  // for the body reads.
  bool readUntil(const std::string& delimiter, std::string& out) {
    for (;;) {
      size_t at = buffer_.find(delimiter);
      if (at != std::string::npos) {
        out = buffer_.substr(0, at);
        buffer_.erase(0, at + delimiter.size());
        return true;
      }
      if (!fill()) return false;
    }
  }

  bool readExactly(size_t n, std::string& out) {
    while (buffer_.size() < n)
      if (!fill()) return false;
    out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return true;
  }

  void send(const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      // MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE; any error just ends the
      // send.
      ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

private:
  bool fill() {
    struct pollfd p = {fd_, POLLIN, 0};
    // A timeout or error ends the read, so a stalled client holds the serving thread for at most 5
    // s per wait.
    if (poll(&p, 1, kIoTimeoutMs) <= 0) return false;
    char chunk[8192];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  std::string buffer_;
};

// Leading blanks are spaces and tabs, trailing ones also CR; an all-blank string gives "".
std::string trim(const std::string& s) {
  size_t begin = s.find_first_not_of(" \t");
  size_t end = s.find_last_not_of(" \t\r");
  return begin == std::string::npos ? std::string() : s.substr(begin, end - begin + 1);
}

bool readChunkedBody(Connection& c, std::string& body) {
  for (;;) {
    std::string line;
    if (!c.readUntil("\r\n", line)) return false;
    // The size is hex, and strtoul stops at any extension: "1a;x" gives 26. An unparseable line
    // also gives 0 and is taken as the last chunk.
    size_t size = std::strtoul(line.c_str(), nullptr, 16);
    if (size == 0) {
      // Trailer lines up to the empty one.
      do {
        if (!c.readUntil("\r\n", line)) return false;
      } while (!line.empty());
      return true;
    }
    std::string data;
    // The extra 2 bytes consume the CRLF after each chunk's data.
    if (!c.readExactly(size + 2, data)) return false;
    body += data.substr(0, size);
  }
}

}  // namespace

std::string Request::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  return "";
}

bool Request::hasHeader(const std::string& name) const {
  for (const auto& header : headers)
    if (strcasecmp(header.first.c_str(), name.c_str()) == 0) return true;
  return false;
}

FakeTikaServer::FakeTikaServer(Handler handler, int port) : handler_(std::move(handler)) {
  // On any failure listener_ stays -1, so ok() is false and no thread starts.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t length = sizeof address;
  // getsockname learns the real port when port 0 asked the system to choose.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || pipe2(stopPipe_, O_CLOEXEC) != 0) {
    close(fd);
    return;
  }
  listener_ = fd;
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

FakeTikaServer::~FakeTikaServer() {
  if (thread_.joinable()) {
    char stop = 1;
    (void)!write(stopPipe_[1], &stop, 1);
    thread_.join();
  }
  for (int fd : {listener_, stopPipe_[0], stopPipe_[1]})
    if (fd >= 0) close(fd);
}

std::vector<Request> FakeTikaServer::requests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

void FakeTikaServer::serve() {
  for (;;) {
    struct pollfd p[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    // No timeout: serve waits until a connection or the stop byte; a failed poll, such as one
    // interrupted, is retried.
    if (poll(p, 2, -1) < 0) continue;
    // The stop pipe is checked first, so pending connections are dropped at shutdown.
    if (p[1].revents != 0) return;
    if ((p[0].revents & POLLIN) == 0) continue;
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    handle(fd);
    close(fd);
  }
}

void FakeTikaServer::handle(int fd) {
  Connection c(fd);
  std::string head;
  if (!c.readUntil("\r\n\r\n", head)) return;
  Request request;
  size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  size_t sp1 = requestLine.find(' ');
  // "POST /tika HTTP/1.1" gives method "POST" and path "/tika".
  size_t sp2 = requestLine.find(' ', sp1 + 1);
  request.method = requestLine.substr(0, sp1);
  request.path = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t start = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (start < head.size()) {
    size_t end = head.find("\r\n", start);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(start, end - start);
    size_t colon = line.find(':');
    // Lines without a colon are skipped; values are trimmed, and duplicates are all kept in order.
    if (colon != std::string::npos) request.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
    start = end + 2;
  }
  // The interim answer goes out before the body is read, so a client waiting for it sends the
  // body.
  if (strcasecmp(request.header("Expect").c_str(), "100-continue") == 0) c.send("HTTP/1.1 100 Continue\r\n\r\n");
  // Chunked encoding wins over Content-Length when both are present.
  if (strcasecmp(request.header("Transfer-Encoding").c_str(), "chunked") == 0) {
    if (!readChunkedBody(c, request.body)) return;
  } else if (request.hasHeader("Content-Length")) {
    if (!c.readExactly(std::strtoul(request.header("Content-Length").c_str(), nullptr, 10), request.body)) return;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Only requests whose head and body arrived whole reach the record, and each is recorded
    // before the handler runs.
    requests_.push_back(request);
  }
  Response response = handler_(request);
  std::string answer = "HTTP/1.1 " + std::to_string(response.status) + " Fake\r\n";
  for (const std::string& line : response.headers) answer += line + "\r\n";
  // A 10-byte body with extraAnnounced 5 announces 15 and sends 10; the close then leaves the
  // client short.
  answer += "Content-Length: " + std::to_string(response.body.size() + response.extraAnnounced) + "\r\n";
  answer += "Connection: close\r\n\r\n" + response.body;
  c.send(answer);
}

}  // namespace faketika
