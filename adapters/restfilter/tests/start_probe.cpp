// Runs one conversion through restfilter with a fake Tika server that comes
// up only once the file "started" appears in the directory given (the
// watchsvc beside this program, or the server it starts, makes it). Prints
// the log lines, the number of status requests, the result and the error
// text. A second argument is the log level; 0 sets no log callback.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <string>

#include "adaptercommon/contract_exports.h"
#include "fake_tika_server.h"

namespace {

void printLine(void*, int level, int code, const char* text) {
  printf("%d/%d %s\n", level, code, text);
}

int readText(unsigned char* buffer, int size, void* user) {
  auto* left = static_cast<std::string*>(user);
  if (buffer == nullptr) return size == -1 ? static_cast<int>(left->size()) : 0;
  int n = std::min(size, static_cast<int>(left->size()));
  left->copy(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
  left->erase(0, static_cast<size_t>(n));
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  argc = faketika::PlayInstallationServer(argc);
  if (argc < 2) return 2;
  std::string started = std::string(argv[1]) + "/started";
  // A fake monitor records its arguments when it starts; the first status
  // request after that is answered "not up" however fast the fake came up,
  // so the wait is always seen, on a busy machine too.
  std::string monitorArgs = std::string(argv[1]) + "/watchsvc.args";
  std::atomic<int> downAfterStart{0};
  faketika::FakeTikaServer server([&](const faketika::Request& r) {
    faketika::Response answer;
    struct stat st;
    bool up = stat(started.c_str(), &st) == 0;
    if (r.path == "/status" && stat(monitorArgs.c_str(), &st) == 0 && downAfterStart == 0) {
      up = false;
      ++downAfterStart;
    }
    if (r.path == "/status") answer.status = up ? 200 : 503;
    else answer.headers.push_back("X-ZODEZOD-DONE: 1");
    return answer;
  });
  if (!server.ok()) return 3;
  int level = argc > 2 ? atoi(argv[2]) : 5;
  InitializeAdapter();
  if (level > 0) SetLogCallback(printLine, level, nullptr);
  SetAdapterProperty("TikaServerPort", std::to_string(server.port()).c_str());
  std::string text = "hello";
  ConversionHandle h = ConversionOpenData(1, "a.txt", readText, &text);
  int rc = Convert(h, nullptr);
  char error[1024] = "";
  GetLastConversionError(error, sizeof error);
  ConversionClose(h);
  UninitializeAdapter();
  int probes = 0;
  for (const auto& r : server.requests()) probes += r.path == "/status" ? 1 : 0;
  printf("status requests=%d\nresult=%d\nerror=%s\n", probes, rc, error);
  return 0;
}
