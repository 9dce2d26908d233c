#include "linkpeer/link_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "baselib/process.h"
#include "baselib/sockets.h"

namespace linkpeer {

namespace {

using Clock = std::chrono::steady_clock;

std::string Int32(int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  return bytes;
}

int32_t ToInt32(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

// Reads exactly n bytes into out (appending in blocks, so a claimed size
// costs nothing until its bytes arrive): 1 done, 0 end of stream, -1 failure.
int ReadBytes(int socket, int seconds, size_t n, std::string* out, std::string* error) {
  char block[65536];
  size_t got = 0;
  while (got < n) {
    pollfd p{socket, POLLIN, 0};
    int ready = poll(&p, 1, seconds * 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      *error = ready == 0 ? "Timeout while waiting for packet." : std::string("Error while reading data. ") + strerror(errno);
      return -1;
    }
    size_t want = n - got < sizeof block ? n - got : sizeof block;
    ssize_t r = recv(socket, block, want, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r < 0) *error = std::string("Error while reading packet. ") + strerror(errno);
      return r < 0 ? -1 : 0;
    }
    out->append(block, static_cast<size_t>(r));
    got += static_cast<size_t>(r);
  }
  return 1;
}

int ReadInt32(int socket, int seconds, int32_t* value, std::string* error) {
  std::string bytes;
  int rc = ReadBytes(socket, seconds, 4, &bytes, error);
  if (rc == 1) *value = ToInt32(bytes.data());
  return rc;
}

std::string DropTrailingNuls(std::string text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// One element of the current framing within the bytes left of the packet.
bool ReadElement(int socket, int seconds, char code, size_t* left, std::string* out, std::string* error) {
  if (*left < 5) {
    *error = "Unable to decode packet (incomplete)";
    return false;
  }
  std::string head;
  if (ReadBytes(socket, seconds, 5, &head, error) != 1) {
    if (error->empty()) *error = "Unable to decode packet (incomplete)";
    return false;
  }
  if (head[0] != code) {
    *error = "Invalid data type code " + std::to_string(head[0]) + " - expected " + std::to_string(code);
    return false;
  }
  const int32_t length = ToInt32(head.data() + 1);
  *left -= 5;
  if (length < 0 || static_cast<size_t>(length) > *left) {
    *error = "Invalid element length " + std::to_string(length);
    return false;
  }
  *left -= static_cast<size_t>(length);
  if (ReadBytes(socket, seconds, static_cast<size_t>(length), out, error) != 1) {
    if (error->empty()) *error = "Unable to decode packet (incomplete)";
    return false;
  }
  return true;
}

int DecodeCurrent(int socket, int seconds, Packet* packet, std::string* error) {
  int32_t count = 0;
  int rc = ReadInt32(socket, seconds, &count, error);
  if (rc != 1) return rc;
  if (count < 5 || static_cast<size_t>(count) > kMaxPacketBytes) {
    *error = "Invalid packet size " + std::to_string(count);
    return -1;
  }
  size_t left = static_cast<size_t>(count);
  std::string head;
  if (ReadBytes(socket, seconds, 5, &head, error) != 1 || head[0] != 'I') {
    if (error->empty()) *error = "No type element";
    return -1;
  }
  left -= 5;
  packet->type = ToInt32(head.data() + 1);
  bool ok = true;
  switch (packet->type) {
    case -1:
    case 1: ok = ReadElement(socket, seconds, 'S', &left, &packet->text, error); break;
    case 3: ok = ReadElement(socket, seconds, 'B', &left, &packet->text, error); break;
    case 2:
    case 4:
      ok = ReadElement(socket, seconds, 'S', &left, &packet->name, error) &&
           ReadElement(socket, seconds, 'S', &left, &packet->value, error);
      break;
    case 5: break;
    default: *error = "Protocol error: invalid packet type '" + std::to_string(packet->type) + "'"; return -1;
  }
  if (!ok) return -1;
  if (left != 0) {
    *error = "Incorrect package size (difference is " + std::to_string(left) + " bytes)";
    return -1;
  }
  packet->text = DropTrailingNuls(packet->text);
  packet->name = DropTrailingNuls(packet->name);
  packet->value = DropTrailingNuls(packet->value);
  return 1;
}

int DecodeLegacy(int socket, int seconds, Packet* packet, std::string* error) {
  std::string header;
  int rc = ReadBytes(socket, seconds, 12, &header, error);
  if (rc != 1) return rc;
  packet->type = ToInt32(header.data());
  const int32_t length = ToInt32(header.data() + 8);
  if (length < 0 || static_cast<size_t>(length) > kMaxPacketBytes) {
    *error = "Invalid payload length " + std::to_string(length);
    return -1;
  }
  std::string payload;
  if (ReadBytes(socket, seconds, static_cast<size_t>(length), &payload, error) != 1) return -1;
  if (packet->type == 2 || packet->type == 4) {
    if (payload.size() < 264) {
      *error = "Named value too short";
      return -1;
    }
    packet->name = payload.substr(0, strnlen(payload.data(), 256));
    const int32_t valueLength = ToInt32(payload.data() + 256);
    if (valueLength < 0 || static_cast<size_t>(valueLength) != payload.size() - 264) {
      *error = "Named value length mismatch";
      return -1;
    }
    packet->value = payload.substr(264);
  } else {
    packet->text = payload;
  }
  return 1;
}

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
  if (request.sendHitList) {
    hitList += Int32(static_cast<int32_t>(request.hits.size()));
    for (const auto& [position, length] : request.hits) hitList += Int32(position) + Int32(length);
    hitList += Int32(static_cast<int32_t>(request.words.size()));
    for (const std::string& word : request.words) hitList += Int32(static_cast<int32_t>(word.size())) + word;
  }
  if (SendAll(socket, hitList.data(), hitList.size(), stop)) {
    if (request.documentFile.empty()) {
      SendAll(socket, request.document.data(), request.document.size(), stop);
    } else {
      SendFile(socket, request.documentFile, stop);
    }
  }
  shutdown(socket, SHUT_WR);
}

}  // namespace

int DecodePacket(int socket, int seconds, bool legacy, Packet* packet, std::string* error) {
  *packet = Packet{};
  error->clear();
  return legacy ? DecodeLegacy(socket, seconds, packet, error) : DecodeCurrent(socket, seconds, packet, error);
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
  if (request.streamDocument) input = AcceptFrom(listener, pid, request.ioTimeoutSeconds, &result);
  if (!request.streamDocument || input != INVALID_SOCKET) {
    output = AcceptFrom(listener, pid, request.ioTimeoutSeconds, &result);
  }
  if (input != INVALID_SOCKET && output != INVALID_SOCKET) {
    writer = std::thread(WriteInput, input, std::cref(request), &stop);
  }
  if (output != INVALID_SOCKET && request.closeOutputAtOnce) {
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
        if (request.replyHandshake) {
          const std::string reply = request.legacy ? Int32(5) + Int32(0) + Int32(0)
                                                   : std::string("\x05\x00\x00\x00\x49\x05\x00\x00\x00", 9);
          send(output, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        break;
      }
    }
  }
  uint32_t code = 0;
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
  stop = true;
  if (writer.joinable()) writer.join();
  KvoCloseSocket(input);
  KvoCloseSocket(output);
  KvoCloseSocket(listener);
  return result;
}

}  // namespace linkpeer
