// The caller's side of the worker link, for tests and benchmarks: listens on
// 127.0.0.1, starts the worker with "-port", sends the hit list and the
// document on the input stream, reads the packets and echoes the handshake.
#ifndef LINKPEER_LINK_PEER_H
#define LINKPEER_LINK_PEER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace linkpeer {

struct Packet {
  int32_t type = 0;  // WorkerPacketType
  std::string text;  // error, text or binary data
  std::string name;  // property or information name
  std::string value;
};

struct PeerRequest {
  std::vector<std::string> argv;  // the worker and its arguments; "-port N" is added
  bool streamDocument = true;     // false when the worker reads its document itself ("-in")
  std::string document;
  std::string documentFile;  // when set, the document is sent from this file in place of document
  bool sendHitList = false;  // HTML conversion: hits and words before the document
  std::vector<std::pair<int32_t, int32_t>> hits;
  std::vector<std::string> words;
  bool legacy = false;  // the worker speaks the legacy framing
  bool replyHandshake = true;
  bool closeOutputAtOnce = false;  // a caller that goes away: the output stream is closed unread
  // A caller that goes away mid-call: the output stream is closed unread once
  // this path exists (waited for up to ioTimeoutSeconds).
  std::string closeOutputOnceExists;
  // The longest wait for a connection or a packet: an upper bound far above
  // a busy machine's pace (a worker may send nothing until it has read a
  // large document), never a product limit under test.
  int ioTimeoutSeconds = 300;
};

struct PeerResult {
  bool started = false;
  std::vector<Packet> packets;  // the handshake included
  bool handshake = false;
  bool endOfStream = false;  // the worker closed without a handshake
  std::string failure;       // decoder or accept failure
  int exitCode = -1;         // the worker's exit status
  std::string Text() const;  // all text packets joined
  std::vector<std::string> Errors() const;
  std::vector<std::pair<std::string, std::string>> Properties() const;
};

PeerResult RunWorker(const PeerRequest& request);

// One packet from socket, read by workerlink's reader: 1 a packet, 0 the
// stream ended before a packet, -1 a protocol or read failure (error says
// which). A count that does not match the packet's elements is a failure.
int DecodePacket(int socket, int seconds, bool legacy, Packet* packet, std::string* error);

}  // namespace linkpeer

#endif
