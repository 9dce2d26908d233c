// An in-process HTTP/1.1 server on 127.0.0.1 that plays the Tika server:
// it records every request and answers with what the test's handler says.
#ifndef RESTFILTER_TESTS_FAKE_TIKA_SERVER_H
#define RESTFILTER_TESTS_FAKE_TIKA_SERVER_H

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace faketika {

// restfilter sends only to a listener whose process is a program named
// "java" that runs a class path beginning with the installation's server
// jar. A program that plays that server in its own process calls this
// first: unless it is so already, it starts again as "java" (a link of it
// in <installation>/<its name>.java/, or itself when named so) with
// "-cp <jar>:fake-tika-server" after its arguments, and returns the count of
// its own arguments (argc without the pair). Its process name is then
// "fake-tika", so that no monitor takes it for a running server.
int PlayInstallationServer(int argc = 0);

struct Request {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The value of the first header of that name (any case); "" when absent.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
};

struct Response {
  int status = 200;
  std::vector<std::string> headers;  // whole lines without CRLF
  std::string body;
  // Announce more body than is sent, then close: a truncated answer.
  size_t extraAnnounced = 0;
};

class FakeTikaServer {
public:
  using Handler = std::function<Response(const Request&)>;
  // port 0: one the system assigns. ok() tells whether the port could be bound.
  explicit FakeTikaServer(Handler handler, int port = 0);
  ~FakeTikaServer();
  FakeTikaServer(const FakeTikaServer&) = delete;
  FakeTikaServer& operator=(const FakeTikaServer&) = delete;

  bool ok() const { return listener_ >= 0; }
  int port() const { return port_; }
  std::vector<Request> requests() const;

private:
  void serve();
  void handle(int fd);

  Handler handler_;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex lock_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace faketika

#endif
