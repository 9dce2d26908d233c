/*
 * Plays the caller of one worker run over local sockets. RunWorker listens on a dynamic port and
 * starts the worker with "-port N". It accepts an input connection (only when the document is
 * streamed), then an output connection. A writer thread feeds the input while the calling thread
 * decodes packets from the output until the handshake (type 5), the end of the stream or a decode
 * failure. The worker is then waited for or killed; a shared stop flag ends the writer's sends,
 * and it is joined before the sockets close.
 */
#include "linkpeer/link_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "baselib/process.h"
#include "baselib/sockets.h"
#include "workerlink/packet_reader.h"

namespace linkpeer {

namespace {

using Clock = std::chrono::steady_clock;

// Four bytes, lowest first, of the two's complement form: 258 gives 02 01 00 00 and -1 gives FF FF
// FF FF.
std::string Int32(int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  return bytes;
}

// Polls in 100 ms slices and probes the worker between them, so a worker that ends before
// connecting is reported at once rather than after the whole timeout; its code is kept in result
// so RunWorker does not wait for it again.
SOCKET AcceptFrom(SOCKET listener, uint32_t pid, int seconds, PeerResult* result) {
  const auto limit = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < limit) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) return KvoAccept(listener, nullptr, nullptr);
    uint32_t code = 0;
    if (KvoWaitProcess(pid, 0, &code) != 0) {
      result->exitCode = static_cast<int>(code);
      result->failure = "Orvoqel worker process exited prematurely with code #" + std::to_string(code) + ".";
      return INVALID_SOCKET;
    }
  }
  result->failure = "Timed out waiting for worker process to connect.";
  return INVALID_SOCKET;
}

// Sends bytes in slices, so a stop request is seen; false when the socket
// failed or a stop came first.
bool SendAll(SOCKET socket, const char* bytes, size_t size, const std::atomic<bool>* stop) {
  size_t sent = 0;
  while (sent < size) {
    if (stop->load()) return false;
    pollfd p{socket, POLLOUT, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    // MSG_NOSIGNAL makes a send on a connection the worker closed fail with an error instead of
    // raising SIGPIPE here.
    ssize_t n = send(socket, bytes + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Sends a file's bytes by the kernel, from the page cache to the socket, in
// slices so that a stop request is seen.
void SendFile(SOCKET socket, const std::string& path, const std::atomic<bool>* stop) {
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return;
  for (;;) {
    if (stop->load()) break;
    pollfd p{socket, POLLOUT, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    // A null offset makes sendfile use and advance the file's own position, at most 1 MiB per
    // call; 0 at end of file ends the loop.
    ssize_t n = sendfile(socket, file, nullptr, 1 << 20);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
  }
  close(file);
}

// Sends the hit list, then the document straight from the request (no copy
// of it); closing the socket ends the worker's input.
void WriteInput(SOCKET socket, const PeerRequest& request, const std::atomic<bool>* stop) {
  std::string hitList;
  // Layout: hit count, position and length per hit, word count, then each word's byte length and
  // bytes; one hit (3,5) and the word "ab" make 4+8+4+4+2 = 22 bytes.
  if (request.sendHitList) {
    hitList += Int32(static_cast<int32_t>(request.hits.size()));
    for (const auto& [position, length] : request.hits) hitList += Int32(position) + Int32(length);
    hitList += Int32(static_cast<int32_t>(request.words.size()));
    for (const std::string& word : request.words) hitList += Int32(static_cast<int32_t>(word.size())) + word;
  }
  // An empty hit list sends nothing and returns true, so the document follows at once; a failed
  // hit list skips the document.
  if (SendAll(socket, hitList.data(), hitList.size(), stop)) {
    if (request.documentFile.empty()) {
      SendAll(socket, request.document.data(), request.document.size(), stop);
    } else {
      SendFile(socket, request.documentFile, stop);
    }
  }
  // Reached even after a failed send, so the worker always sees the end of its input.
  shutdown(socket, SHUT_WR);
}

}  // namespace

// Cleared first so a caller that gets 0 or -1 sees no fields left from an earlier packet.
int DecodePacket(int socket, int seconds, bool legacy, Packet* packet, std::string* error) {
  *packet = Packet{};
  error->clear();
  char message[256] = "";
  int code = 0;
  workerlink::DecodeEnd end = workerlink::DecodeFailed;
  // The peer checks the workers: a count that does not match the elements fails.
  const workerlink::DecodeRules rules{-1, legacy, true};
  std::unique_ptr<workerlink::DecodedPacket> decoded(
      workerlink::QelDecodeFromSocket(socket, seconds, nullptr, message, sizeof message, &code, &end, rules));
  // Null with DecodeEndOfStream is a close between packets (0); any other null result copies the
  // reader's message into error (-1).
  if (decoded == nullptr) {
    if (end == workerlink::DecodeEndOfStream) return 0;
    *error = message;
    return -1;
  }
  packet->type = decoded->type;
  packet->text = std::move(decoded->data);
  packet->name = std::move(decoded->name);
  packet->value = std::move(decoded->value);
  return 1;
}

std::string PeerResult::Text() const {
  std::string all;
  for (const Packet& packet : packets) {
    if (packet.type == 1) all += packet.text;
  }
  return all;
}

std::vector<std::string> PeerResult::Errors() const {
  std::vector<std::string> errors;
  for (const Packet& packet : packets) {
    if (packet.type == -1) errors.push_back(packet.text);
  }
  return errors;
}

std::vector<std::pair<std::string, std::string>> PeerResult::Properties() const {
  std::vector<std::pair<std::string, std::string>> properties;
  for (const Packet& packet : packets) {
    if (packet.type == 2) properties.emplace_back(packet.name, packet.value);
  }
  return properties;
}

PeerResult RunWorker(const PeerRequest& request) {
  PeerResult result;
  SOCKET listener = INVALID_SOCKET;
  int port = 0;
  if (KvoCreateDynamicListenSocket(&listener, &port) != 0) {
    result.failure = "Cannot listen";
    return result;
  }
  // The worker learns where to connect only from the appended "-port N"; argv points into args,
  // which must outlive the exec call.
  std::vector<std::string> args = request.argv;
  args.push_back("-port");
  args.push_back(std::to_string(port));
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  uint32_t pid = 0;
  if (KvoExecArgv(argv.data(), 0, -1, -1, -1, &pid) != 0 || pid == 0) {
    result.failure = "Cannot start the worker";
    KvoCloseSocket(listener);
    return result;
  }
  result.started = true;

  SOCKET input = INVALID_SOCKET;
  SOCKET output = INVALID_SOCKET;
  std::atomic<bool> stop{false};
  std::thread writer;
  // Without streaming only the output is accepted; with it the first connection taken is the input
  // and the second the output, and a failed first accept skips the second.
  if (request.streamDocument) input = AcceptFrom(listener, pid, request.ioTimeoutSeconds, &result);
  if (!request.streamDocument || input != INVALID_SOCKET) {
    output = AcceptFrom(listener, pid, request.ioTimeoutSeconds, &result);
  }
  if (input != INVALID_SOCKET && output != INVALID_SOCKET) {
    // request is passed by reference, which holds because the thread is joined before returning.
    writer = std::thread(WriteInput, input, std::cref(request), &stop);
  }
  if (output != INVALID_SOCKET && !request.closeOutputOnceExists.empty()) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(request.ioTimeoutSeconds);
    // The wait ends at the deadline even if the path never appears; the output is closed either
    // way.
    while (access(request.closeOutputOnceExists.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (output != INVALID_SOCKET && (request.closeOutputAtOnce || !request.closeOutputOnceExists.empty())) {
    KvoCloseSocket(output);
    output = INVALID_SOCKET;
  }
  if (output != INVALID_SOCKET) {
    for (;;) {
      Packet packet;
      std::string error;
      int rc = DecodePacket(output, request.ioTimeoutSeconds, request.legacy, &packet, &error);
      if (rc == 0) {
        result.endOfStream = true;
        break;
      }
      if (rc < 0) {
        result.failure = error;
        break;
      }
      result.packets.push_back(packet);
      if (packet.type == 5) {
        result.handshake = true;
        // The reply passes 0 for legacy framing and 1 otherwise; reading stops here either way.
        if (request.replyHandshake) workerlink::TerminationHandshakeReply(output, request.legacy ? 0 : 1);
        break;
      }
    }
  }
  uint32_t code = 0;
  // Skipped when AcceptFrom already stored an exit code. The wait allows the I/O timeout plus 25 s
  // (300 gives 325000 ms); 1 is taken as ended, 0 as still running, which is killed with its tree
  // and leaves exitCode at -1.
  if (result.exitCode < 0) {
    int waited = KvoWaitProcess(pid, (request.ioTimeoutSeconds + 25) * 1000, &code);
    if (waited == 1) {
      result.exitCode = static_cast<int>(code);
    } else if (waited == 0) {
      KvoKillProcessTree(pid);
      KvoWaitProcess(pid, 5000, &code);
      if (result.failure.empty()) result.failure = "The worker did not end and was killed.";
    }
  }
  // Set once the worker has ended or been killed, so a writer still sending gives up; the join
  // comes before the closes so it never sends on a closed socket.
  stop = true;
  if (writer.joinable()) writer.join();
  KvoCloseSocket(input);
  KvoCloseSocket(output);
  KvoCloseSocket(listener);
  return result;
}

}  // namespace linkpeer
