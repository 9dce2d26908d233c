// A scripted stand-in for textrunner, installed under that name in a test
// installation tree. It records its arguments and the document it received,
// and behaves as FAKE_WORKER_MODE says:
//   packets      connect, read the document, send FAKE_WORKER_PACKETS, then the
//                handshake, wait for its echo, exit with FAKE_WORKER_EXIT (0)
//   nohandshake  as packets, but close without the handshake
//   never        never connect
//   exit:N       exit with N at once
//   stall        connect, then send nothing
//   rogue        an unrelated process connects first and tries to read; then as packets
//   linger       as packets, then stay alive (pid in FAKE_WORKER_DIR/pid.txt)
// FAKE_WORKER_DIR receives args.txt, input.bin, rogue.bin and tmpdir.txt (its
// TMPDIR). Like a worker with its adapters, it writes into its TMPDIR:
//   FAKE_WORKER_SPOOL=1       a spool copy of the document, and a converter
//                             child in a session of its own that writes there
//                             too and waits to be killed (pid in converter.pid)
//   FAKE_WORKER_ARCHIVE=text  an archive, named in an ARCHIVE packet first
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "baselib/strbuf.h"
#include "workerlink/packets.h"

namespace {

std::string env(const char* name, const char* fallback = "") {
  const char* v = getenv(name);
  return v != nullptr ? v : fallback;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int connectTo(int port) {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    close(fd);
    usleep(10000);
  }
  return -1;
}

// The reads end when their bytes or the end of the stream come; the bounds
// stand far above what a busy machine needs.
constexpr int kReadBoundMs = 120000;

std::string readAll(int fd, int timeoutMs) {
  std::string bytes;
  char block[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) break;
    ssize_t n = recv(fd, block, sizeof block, 0);
    if (n <= 0) break;
    bytes.append(block, static_cast<size_t>(n));
  }
  return bytes;
}

std::string readN(int fd, size_t n, int timeoutMs) {
  std::string bytes;
  char block[64];
  while (bytes.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) break;
    ssize_t got = recv(fd, block, std::min(sizeof block, n - bytes.size()), 0);
    if (got <= 0) break;
    bytes.append(block, static_cast<size_t>(got));
  }
  return bytes;
}

void sendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// A process outside the worker's tree: forked twice, its parent gone.
void startRogue(int port, const std::string& dir) {
  int ready[2];
  if (pipe(ready) != 0) return;
  pid_t child = fork();
  if (child == 0) {
    const pid_t middle = getpid();
    if (fork() != 0) _exit(0);
    close(ready[0]);
    // Once the middle process has ended this one is no longer a descendant.
    for (int attempt = 0; attempt < 10000 && getppid() == middle; ++attempt) usleep(1000);
    int fd = connectTo(port);
    char one = 1;
    if (write(ready[1], &one, 1) < 0) _exit(1);
    close(ready[1]);
    std::string got = fd >= 0 ? readAll(fd, kReadBoundMs) : "no connection";
    writeFile(dir + "/rogue.bin", got);
    writeFile(dir + "/rogue.done", "1");
    _exit(0);
  }
  close(ready[1]);
  waitpid(child, nullptr, 0);
  char one;
  if (read(ready[0], &one, 1) < 0) return;
  close(ready[0]);
  // The worker's own connections come once the caller has dealt with the
  // rogue's (it closes it unread), so the check of the peer is what decides.
  const std::string done = dir + "/rogue.done";
  for (int attempt = 0; attempt < 120000 && access(done.c_str(), F_OK) != 0; ++attempt) usleep(1000);
}

// A converter the worker started: its own session, its own temporary file.
void startConverter(const std::string& tmp, const std::string& dir) {
  pid_t child = fork();
  if (child != 0) return;
  setsid();
  writeFile(tmp + "/converter.tmp", "converter work");
  writeFile(dir + "/converter.pid", std::to_string(getpid()));
  sleep(60);
  _exit(0);
}

std::string archivePacket(const std::string& path) {
  workerlink::PacketElement elements[] = {{workerlink::kStringCode, "ARCHIVE", 7},
                                          {workerlink::kStringCode, path.data(), path.size()}};
  strbuf* sb = strbuf_create(256, "");
  workerlink::BuildWorkerPacket(sb, 1, workerlink::PacketInfo, elements, 2);
  std::string bytes(strbuf_get(sb), static_cast<size_t>(strbuf_length(sb)));
  strbuf_destroy(sb);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = env("FAKE_WORKER_DIR", ".");
  std::string args;
  int port = 0;
  std::string in;
  for (int i = 1; i < argc; ++i) {
    args += std::string(argv[i]) + "\n";
    if (strcmp(argv[i], "-port") == 0 && i + 1 < argc) port = atoi(argv[i + 1]);
    if (strcmp(argv[i], "-in") == 0 && i + 1 < argc) in = argv[i + 1];
  }
  writeFile(dir + "/args.txt", args);
  const std::string tmp = env("TMPDIR", "/tmp");
  writeFile(dir + "/tmpdir.txt", tmp);
  if (!env("FAKE_WORKER_SPOOL").empty()) {
    writeFile(tmp + "/ff000001.pdf", "spooled document");
    startConverter(tmp, dir);
  }
  const std::string mode = env("FAKE_WORKER_MODE", "packets");
  if (mode.rfind("exit:", 0) == 0) return atoi(mode.c_str() + 5);
  if (mode == "never") {
    sleep(60);
    return 0;
  }
  if (mode == "rogue") startRogue(port, dir);
  int input = -1;
  if (in.empty()) input = connectTo(port);
  int output = connectTo(port);
  if ((in.empty() && input < 0) || output < 0) return 9;
  if (mode == "stall") {
    sleep(60);
    return 0;
  }
  writeFile(dir + "/input.bin", in.empty() ? readAll(input, kReadBoundMs) : readFile(in));
  if (input >= 0) close(input);
  if (const std::string archive = env("FAKE_WORKER_ARCHIVE"); !archive.empty()) {
    writeFile(tmp + "/doc.mht", archive);
    sendAll(output, archivePacket(tmp + "/doc.mht"));
  }
  sendAll(output, readFile(env("FAKE_WORKER_PACKETS")));
  if (mode != "nohandshake") {
    sendAll(output, std::string("\x05\x00\x00\x00\x49\x05\x00\x00\x00", 9));
    std::string echo = readN(output, 9, kReadBoundMs);
    writeFile(dir + "/echo.bin", echo);
  }
  if (mode == "linger") {
    writeFile(dir + "/pid.txt", std::to_string(getpid()));
    sleep(60);
  }
  close(output);
  return atoi(env("FAKE_WORKER_EXIT", "0").c_str());
}
