// Runs suitefilter in a process of its own and prints "<result>|<error text>":
//   suitefilter_probe init
//   suitefilter_probe convert <work dir> <input> <output> [hit words...]
// or, as a converter's helper, holds a listening Unix socket until killed:
//   suitefilter_probe listen <socket path>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "adaptercommon/contract_exports.h"

namespace {

int Report(int rc) {
  char error[1024] = "";
  GetLastConversionError(error, sizeof error);
  printf("%d|%s\n", rc, error);
  return 0;
}

}  // namespace

int Listen(const char* path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) return 1;
  for (;;) pause();
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "init") == 0) return Report(InitializeAdapter());
  if (argc == 3 && strcmp(argv[1], "listen") == 0) return Listen(argv[2]);
  if (argc < 5 || strcmp(argv[1], "convert") != 0) {
    fprintf(stderr, "usage: suitefilter_probe init | convert <work dir> <input> <output> [words...]\n");
    return 2;
  }
  if (int rc = InitializeAdapter(); rc != 0) return Report(rc);
  SetAdapterProperty("WorkDir", argv[2]);
  ConversionHandle handle = ConversionOpenFile(2, argv[3]);
  if (handle == nullptr) return Report(-1);
  std::vector<HitWord> words;
  for (int i = 5; i < argc; ++i) words.push_back({argv[i], static_cast<int32_t>(strlen(argv[i]))});
  HitInfo info{1,           0, 0, nullptr, static_cast<int32_t>(words.size()), static_cast<int32_t>(words.size() * 16),
               words.data()};
  SetHitInfo(handle, &info);
  int rc = Convert(handle, argv[4]);
  Report(rc);
  ConversionClose(handle);
  return 0;
}
