#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link_test_support.h"
#include "workerlink/packet_reader.h"
#include "workerlink/packets.h"

using linktest::Int32;

namespace workerlink {
namespace {

constexpr int kTestLinkCode = 4711;

struct Read {
  std::unique_ptr<DecodedPacket> packet;
  DecodeEnd end = DecodeFailed;
  std::string message;
  int code = 0;
};

Read ReadOne(int socket, const DecodeRules& rules) {
  Read r;
  char message[256] = "";
  r.packet.reset(QelDecodeFromSocket(socket, 2, nullptr, message, sizeof message, &r.code, &r.end, rules));
  r.message = message;
  return r;
}

// What the workers' writers send, the caller's reader reads back, in both
// framings, ending with the handshake and its reply.
TEST(PacketRoundTripTest, WritersToReaderInBothFramings) {
  for (int ioVersion : {0, 1}) {
    SCOPED_TRACE(ioVersion);
    linktest::SocketPair pair;
    linktest::CapturedLog log;
    WorkerContext context;
    WorkerContext_Init(&context);
    context.outputSocket = pair.near;
    context.linkMode = 1;
    context.unicode = 1;
    context.ioVersion = ioVersion;
    context.logger = log.logger;
    // More than one socket buffer and one read block of text.
    const std::string big(300000, 't');
    const std::string binary("\0\1\2", 3);
    std::thread worker([&] {
      QYWriteError(&context, "Error %d", 5);
      const PacketElement text{kStringCode, big.data(), big.size()};
      SendWorkerPacket(&context, PacketText, &text, 1, nullptr);
      QYWriteInfo(&context, "ARCHIVE", "%s", "/tmp/a.mht");
      QYWritePropertyA(&context, "Title", 5, "Gr\xC3\xBC\xC3\x9F", 6);
      if (ioVersion >= 1) {
        const PacketElement bytes{kBinaryCode, binary.data(), binary.size()};
        SendWorkerPacket(&context, PacketBinary, &bytes, 1, nullptr);
      }
      TerminationHandshakeRequest(pair.near, 5, ioVersion, log.logger);
      shutdown(pair.near, SHUT_WR);
    });

    const DecodeRules rules{kTestLinkCode, ioVersion < 1, true};
    std::vector<std::unique_ptr<DecodedPacket>> got;
    for (;;) {
      Read r = ReadOne(pair.far, rules);
      ASSERT_NE(r.packet, nullptr) << r.message;
      got.push_back(std::move(r.packet));
      if (got.back()->type == PacketHandshake) break;
    }
    TerminationHandshakeReply(pair.far, ioVersion);
    worker.join();
    EXPECT_TRUE(log.Has("Shook hands with filter. Shutdown is ok."));
    Read last = ReadOne(pair.far, rules);
    EXPECT_EQ(last.packet, nullptr);
    EXPECT_EQ(last.end, DecodeEndOfStream);
    EXPECT_EQ(last.message, "");

    ASSERT_EQ(got.size(), ioVersion >= 1 ? 6u : 5u);
    EXPECT_EQ(got[0]->type, PacketError);
    EXPECT_EQ(got[0]->data, "Error 5");
    EXPECT_EQ(got[1]->type, PacketText);
    EXPECT_EQ(got[1]->data, big);
    EXPECT_EQ(got[2]->type, PacketInfo);
    EXPECT_EQ(got[2]->name, "ARCHIVE");
    EXPECT_EQ(got[2]->value, "/tmp/a.mht");
    EXPECT_EQ(got[3]->type, PacketProperty);
    EXPECT_EQ(got[3]->name, "Title");
    EXPECT_EQ(got[3]->value, "Gr\xC3\xBC\xC3\x9F");
    if (ioVersion >= 1) {
      EXPECT_EQ(got[4]->data, binary);
    }
  }
}

// Packets the reader refuses, with the caller's code: a count beyond the
// elements (where the caller asks for exact counts) and broken legacy packets.
TEST(PacketReaderTest, RefusesBrokenPacketsWithTheCallersCode) {
  std::string padded = Int32(13 + 3) + "I" + Int32(PacketError) + "S" + Int32(3) + "abc" + "xyz";
  const std::string named = "Title" + std::string(251, '\0');
  struct Case {
    const char* what;
    bool legacy;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"count 3 beyond", false, padded, "Incorrect package size (difference is 3 bytes)"},
      {"payload length", true, Int32(1) + Int32(0) + Int32(-2), "Invalid payload length -2"},
      {"short named value", true, Int32(2) + Int32(0) + Int32(4) + "abcd", "Named value too short"},
      {"value length", true, Int32(2) + Int32(0) + Int32(266) + named + Int32(3) + Int32(0) + "ab",
       "Named value length mismatch"},
      {"cut legacy payload", true, Int32(1) + Int32(0) + Int32(10) + "abc",
       "Error #0 while reading packet. Connection closed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    linktest::SocketPair pair;
    ASSERT_TRUE(linktest::WriteAll(pair.near, c.bytes));
    shutdown(pair.near, SHUT_WR);
    Read r = ReadOne(pair.far, {kTestLinkCode, c.legacy, true});
    EXPECT_EQ(r.packet, nullptr);
    EXPECT_EQ(r.end, DecodeFailed);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.code, kTestLinkCode);
  }
}

// A packet of an unknown type and one whose element is cut are logged as
// "L<step>: <text>" with the caller's code, as is the decoder's exit after them.
TEST(PacketReaderTest, BrokenPacketsAreLoggedWithTheCallersCode) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
    std::string line;
  } cases[] = {
      {"type 7", Int32(5) + "I" + Int32(7), "Protocol error: invalid packet type '7'\n",
       "QelDecodeFromSocket: #4711 L652: Protocol error: invalid packet type '7'"},
      {"element cut", Int32(13) + "I" + Int32(PacketText) + "S" + Int32(10) + "abc",
       "Unable to decode packet (incomplete)", "QelDecodeFromSocket: #4711 L669: Unable to decode packet (incomplete)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    linktest::SocketPair pair;
    linktest::CapturedLog log;
    ASSERT_TRUE(linktest::WriteAll(pair.near, c.bytes));
    shutdown(pair.near, SHUT_WR);
    char message[256] = "";
    int code = 0;
    DecodeEnd end = DecodeEndOfStream;
    std::unique_ptr<DecodedPacket> packet(QelDecodeFromSocket(pair.far, 2, log.logger, message, sizeof message, &code,
                                                              &end, {kTestLinkCode, false, false}));
    EXPECT_EQ(packet, nullptr);
    EXPECT_EQ(end, DecodeFailed);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(code, kTestLinkCode);
    EXPECT_TRUE(log.Has(c.line)) << ::testing::PrintToString(log.lines);
    EXPECT_TRUE(log.Has("#4711 L708: Premature exit from decoder")) << ::testing::PrintToString(log.lines);
  }
}

// A reset while the bytes a count claims beyond the elements are skipped cuts
// the packet: a failure with the caller's code, not a clean end.
TEST(PacketReaderTest, AResetWhileSkippingExtraBytesFailsWithTheCallersCode) {
  linktest::SocketPair pair;
  // Left unread at the worker's end, so that closing it resets the stream.
  ASSERT_TRUE(linktest::WriteAll(pair.far, "x"));
  ASSERT_TRUE(linktest::WriteAll(pair.near, Int32(13 + 10) + "I" + Int32(PacketError) + "S" + Int32(3) + "abc" + "xy"));
  close(pair.near);
  pair.near = -1;
  Read r = ReadOne(pair.far, {kTestLinkCode, false, false});
  EXPECT_EQ(r.packet, nullptr);
  EXPECT_EQ(r.end, DecodeFailed);
  EXPECT_EQ(r.message, "Unable to decode packet (incomplete)");
  EXPECT_EQ(r.code, kTestLinkCode);
}

}  // namespace
}  // namespace workerlink
