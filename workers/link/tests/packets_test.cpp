/*
 * Tests the worker's end of the link: how BuildWorkerPacket frames each packet type in the new
 * framing (ioVersion 1 and up) and in the legacy one, the QYWrite* writers over a socket and into
 * an output file, __socketwrite's large writes and failure record, the termination handshake, and
 * ConnectLinkStream. Expected frames are assembled from Int32 fields, and writer output is
 * compared with Build's framing, so both paths must agree byte for byte. In the socket tests a
 * SocketPair's near end plays the worker and its far end the caller. Where the worker call would
 * block, a thread on the far end reads or replies. CapturedLog keeps the logger's lines so
 * messages can be checked by substring.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "link_test_support.h"
#include "test_support.h"
#include "workerlink/packets.h"

using linktest::Int32;

namespace workerlink {
namespace {

// Returns the framed bytes, or the marker "(refused)" when BuildWorkerPacket returns false, so
// refusals compare as plain strings in the case table; the strbuf is destroyed on both paths.
std::string Build(int ioVersion, int32_t type, std::vector<PacketElement> elements) {
  strbuf* packet = strbuf_create(4096, nullptr);
  std::string bytes;
  if (workerlink::BuildWorkerPacket(packet, ioVersion, type, elements.data(), elements.size())) {
    // The copy takes strbuf_length bytes rather than reading a C string, so NUL bytes inside the
    // frame (zero fields, legacy name padding) are kept.
    bytes.assign(strbuf_get(packet), static_cast<size_t>(strbuf_length(packet)));
  } else {
    bytes = "(refused)";
  }
  strbuf_destroy(packet);
  return bytes;
}

// The element holds text.data() and text.size(), so text must still exist when Build reads the
// element; temporaries passed in the Build call live until that call returns.
PacketElement S(const std::string& text) {
  return {'S', text.data(), text.size()};
}

// The legacy frame as these tests expect it: the type, a zero field and the payload length as
// three Int32 fields, then the payload; Legacy(1, "abc") is 12 + 3 = 15 bytes.
std::string Legacy(int32_t type, const std::string& payload) {
  return Int32(type) + Int32(0) + Int32(static_cast<int32_t>(payload.size())) + payload;
}

// A legacy named value: the name cut to 255 bytes and NUL-padded to 256, then the value's length,
// a zero field and the value; ("Title", "Hi") gives 256 + 8 + 2 = 266 bytes.
std::string LegacyNamed(const std::string& name, const std::string& value) {
  std::string padded = name.substr(0, 255);
  padded.resize(256, '\0');
  return padded + Int32(static_cast<int32_t>(value.size())) + Int32(0) + value;
}

// In the new framing the count covers 5 bytes of type tag plus 1 + 4 + length per string element:
// a property of "Title" and "Hi" counts 5 + 10 + 7 = 22, and an empty error 5 + 5 = 10. Any
// ioVersion below 1, such as -3, gives the legacy framing.
TEST(WorkerPacketTest, FramingOfEachTypeInBothVersions) {
  const std::string abc = "abc", name = "Title", value = "Hi";
  struct Case {
    const char* what;
    std::string got;
    std::string want;
  } cases[] = {
      {"error abc", Build(1, PacketError, {S(abc)}),
       std::string("\x0D\x00\x00\x00\x49\xFF\xFF\xFF\xFF\x53\x03\x00\x00\x00\x61\x62\x63", 17)},
      {"empty error", Build(1, PacketError, {S("")}), Int32(10) + "I" + Int32(-1) + "S" + Int32(0)},
      {"handshake", Build(1, PacketHandshake, {}), std::string("\x05\x00\x00\x00\x49\x05\x00\x00\x00", 9)},
      {"property", Build(1, PacketProperty, {S(name), S(value)}),
       Int32(5 + 10 + 7) + "I" + Int32(2) + "S" + Int32(5) + name + "S" + Int32(2) + value},
      {"legacy error", Build(0, PacketError, {S(abc)}), Legacy(-1, abc)},
      {"legacy text", Build(-3, PacketText, {S(abc)}), Legacy(1, abc)},
      {"legacy property", Build(0, PacketProperty, {S(name), S(value)}), Legacy(2, LegacyNamed(name, value))},
      {"legacy handshake", Build(0, PacketHandshake, {}), Legacy(5, "")},
      {"unknown type", Build(1, 7, {S(abc)}), "(refused)"},
      {"wrong element count", Build(1, PacketProperty, {S(abc)}), "(refused)"},
  };
  // The case's label is streamed so that a failing row is named in the output.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// Names longer than the legacy field are cut, and the cut differs by packet type.
TEST(WorkerPacketTest, LegacyNamesAreCutToWhatTheCallerKeeps) {
  const std::string longName(300, 'n');
  std::string info = Build(0, PacketInfo, {S(longName), S("v")});
  std::string property = Build(0, PacketProperty, {S(longName), S("v")});
  // 12 bytes of legacy header, a 264-byte named value (256 name bytes plus two Int32 fields) and
  // the one value byte: 277.
  ASSERT_EQ(info.size(), 12u + 264u + 1u);
  // An information name keeps 255 bytes, a property name 254; the rest is NUL.
  EXPECT_EQ(info.substr(12, 256), std::string(255, 'n') + std::string(1, '\0'));
  EXPECT_EQ(property.substr(12, 256), std::string(254, 'n') + std::string(2, '\0'));
}

// A context in link mode with the new framing writing to pair_.near, so that each writer's packet
// can be read back whole from pair_.far.
class LinkWriterTest : public ::testing::Test {
protected:
  void SetUp() override {
    WorkerContext_Init(&context_);
    context_.outputSocket = pair_.near;
    context_.linkMode = 1;
    context_.ioVersion = 1;
    context_.logger = log_.logger;
  }
  // One packet of the new framing from the caller's end.
  std::string NextPacket() {
    // Reads the 4-byte little-endian count and then that many more bytes, returning the count with
    // them so the whole frame compares with Build's output; if the stream ends before the count,
    // the result is empty.
    std::string count = linktest::ReadExactly(pair_.far, 4);
    if (count.size() < 4) return {};
    // The top byte is widened to uint32_t before the shift by 24, so a value of 128 or more does
    // not shift into an int's sign bit.
    uint32_t n = static_cast<uint8_t>(count[0]) | static_cast<uint8_t>(count[1]) << 8 |
                 static_cast<uint8_t>(count[2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(count[3])) << 24;
    return count + linktest::ReadExactly(pair_.far, n);
  }
  linktest::SocketPair pair_;
  linktest::CapturedLog log_;
  WorkerContext context_;
};

TEST_F(LinkWriterTest, WritersSendOnePacketEach) {
  // The writer returns the frame's size: a count of 5 + (1 + 4 + 3) = 13, plus the 4 count bytes,
  // is 17.
  EXPECT_EQ(QYWriteError(&context_, "%s", "abc"), 17);
  EXPECT_EQ(NextPacket(), Build(1, PacketError, {S("abc")}));

  const std::string archive = "/tmp/x.mht";
  QYWriteInfo(&context_, "ARCHIVE", "%s", archive.c_str());
  EXPECT_EQ(NextPacket(), Build(1, PacketInfo, {S("ARCHIVE"), S(archive)}));

  // With unicode set, the value's UTF-8 bytes arrive unchanged in the property packet.
  context_.unicode = 1;
  QYWritePropertyA(&context_, "Title", 5, "Gr\xC3\xBC\xC3\x9F", 6);
  EXPECT_EQ(NextPacket(), Build(1, PacketProperty, {S("Title"), S("Gr\xC3\xBC\xC3\x9F")}));
}

// Writers cut what is too long: a 5000-character error text arrives as 2047 characters, and a
// 400-byte property name as 254.
TEST_F(LinkWriterTest, LongTextsAreCutNotOverrun) {
  const std::string longText(5000, 'e');
  QYWriteError(&context_, "%s", longText.c_str());
  EXPECT_EQ(NextPacket(), Build(1, PacketError, {S(std::string(2047, 'e'))}));

  const std::string longName(400, 'n');
  QYWritePropertyA(&context_, longName.c_str(), 400, "v", 1);
  EXPECT_EQ(NextPacket(), Build(1, PacketProperty, {S(std::string(254, 'n')), S("v")}));
}

TEST_F(LinkWriterTest, SocketWriteMovesLargeBlocksAndReportsAClosedPeer) {
  // A 1 MiB write cannot fit in the socket's buffers, so a thread reads it concurrently; without
  // it __socketwrite would block.
  const std::string big(1 << 20, 'x');
  std::string received;
  std::thread reader([&] { received = linktest::ReadExactly(pair_.far, big.size()); });
  // Starting at -5 shows that a successful write sets error to 0.
  int error = -5;
  EXPECT_EQ(__socketwrite(&context_, big.data(), static_cast<int>(big.size()), &error), static_cast<int>(big.size()));
  EXPECT_EQ(error, 0);
  reader.join();
  EXPECT_EQ(received, big);

  // With the caller's end closed, the write fails: -1, a nonzero error, a log line, and the error
  // recorded in context_.writeError.
  pair_.CloseFar();
  error = 0;
  EXPECT_EQ(__socketwrite(&context_, "abc", 3, &error), -1);
  EXPECT_NE(error, 0);
  EXPECT_TRUE(log_.Has("writing to socket"));
  // A failed packet is reported as such, not as bytes written, and the run
  // keeps the first failure.
  EXPECT_EQ(context_.writeError, error);
  // A later writer returns a negative result and leaves the first recorded error in place.
  EXPECT_LT(QYWriteError(&context_, "%s", "lost"), 0);
  EXPECT_EQ(context_.writeError, error);
}

// Without a link, writers write text forms to outputFile: an error as bare text with no line end,
// and information and properties as KIND name:="value" with CRLF.
TEST(LinkFileFormTest, WritersWriteTheFileFormsWithoutALink) {
  testsupport::TempDir dir;
  WorkerContext context;
  WorkerContext_Init(&context);
  context.unicode = 1;
  const std::string path = dir.file("out.txt");
  context.outputFile = fopen(path.c_str(), "wb");
  ASSERT_NE(context.outputFile, nullptr);
  QYWriteError(&context, "Error %d", 5);
  QYWriteInfo(&context, "ARCHIVE", "%s", "a.mht");
  QYWritePropertyA(&context, "Author", 6, "Ann", 3);
  // QYWriteInfo returns a positive count when it writes to a file.
  EXPECT_EQ(QYWriteInfo(&context, "X", "%s", "y") > 0, true);
  fclose(context.outputFile);
  EXPECT_EQ(testsupport::readFile(path),
            "Error 5INFO ARCHIVE:=\"a.mht\"\r\nPROPERTY Author:=\"Ann\"\r\nINFO X:=\"y\"\r\n");

  // No output file and no link: nothing is written anywhere.
  context.outputFile = nullptr;
  // With neither a file nor a link, a writer returns 0 and records no error.
  EXPECT_EQ(QYWriteError(&context, "%s", "dropped"), 0);
  EXPECT_EQ(context.writeError, 0);
}

// Every write to /dev/full fails with ENOSPC: each writer and WriteOutputFile returns -1,
// CloseOutputFile returns false and clears outputFile, and writeError keeps ENOSPC.
TEST(LinkFileFormTest, AFullOutputFileFailsEveryWriterAndTheClose) {
  WorkerContext context;
  WorkerContext_Init(&context);
  context.outputFile = fopen("/dev/full", "wb");
  ASSERT_NE(context.outputFile, nullptr);
  EXPECT_EQ(QYWriteError(&context, "%s", "lost"), -1);
  EXPECT_EQ(context.writeError, ENOSPC);
  EXPECT_EQ(QYWriteInfo(&context, "ARCHIVE", "%s", "a.mht"), -1);
  EXPECT_EQ(QYWritePropertyA(&context, "Author", 6, "Ann", 3), -1);
  EXPECT_EQ(WriteOutputFile(&context, "text", 4), -1);
  EXPECT_FALSE(CloseOutputFile(&context));
  EXPECT_EQ(context.outputFile, nullptr);
  EXPECT_EQ(context.writeError, ENOSPC);

  // A good file closes cleanly and keeps the context's record clear.
  testsupport::TempDir dir;
  // The context is initialised again, so the good file starts without the earlier ENOSPC on
  // record.
  WorkerContext_Init(&context);
  context.outputFile = fopen(dir.file("out.txt").c_str(), "wb");
  ASSERT_NE(context.outputFile, nullptr);
  EXPECT_EQ(WriteOutputFile(&context, "text", 4), 4);
  EXPECT_TRUE(CloseOutputFile(&context));
  EXPECT_EQ(context.writeError, 0);
  EXPECT_EQ(testsupport::readFile(dir.file("out.txt")), "text");
}

// Runs the request while the caller's end answers with reply (or stays
// silent); what the worker sent is returned.
std::string Shake(linktest::CapturedLog& log, int ioVersion, const std::string* reply, int seconds = 5) {
  linktest::SocketPair pair;
  std::string request;
  std::thread caller([&] {
    // The request is 9 bytes in the new framing and 12 (three Int32 fields) in the legacy one. The
    // thread must read it before replying, or the request call would wait out its timeout.
    request = linktest::ReadExactly(pair.far, ioVersion >= 1 ? 9 : 12);
    if (reply != nullptr) linktest::WriteAll(pair.far, *reply);
  });
  TerminationHandshakeRequest(pair.near, seconds, ioVersion, log.logger);
  caller.join();
  return request;
}

// In the new framing the reply's content is not checked: any 9 bytes complete the handshake.
TEST(HandshakeTest, AnyNineBytesCompleteTheCurrentFraming) {
  linktest::CapturedLog log;
  const std::string reply = "123456789";
  EXPECT_EQ(Shake(log, 1, &reply), std::string("\x05\x00\x00\x00\x49\x05\x00\x00\x00", 9));
  EXPECT_TRUE(log.Has("Shook hands with filter. Shutdown is ok."));
}

// In the legacy framing, the reply's first field must be the handshake type; type 7 is logged as
// invalid and no handshake is reported.
TEST(HandshakeTest, LegacyReplyMustCarryTheHandshakeType) {
  linktest::CapturedLog log;
  const std::string good = Int32(5) + Int32(0) + Int32(0);
  EXPECT_EQ(Shake(log, 0, &good), good);
  EXPECT_TRUE(log.Has("Shook hands"));

  linktest::CapturedLog second;
  const std::string bad = Int32(7) + Int32(0) + Int32(0);
  Shake(second, 0, &bad);
  EXPECT_TRUE(second.Has("Invalid handshake response (type #7)."));
  EXPECT_FALSE(second.Has("Shook hands"));
}

// A 4-byte reply followed by a close is logged as unreadable. A peer that stays silent with both
// ends open makes the request wait its full 1 second and log a timeout.
TEST(HandshakeTest, ShortOrMissingRepliesOnlyWarn) {
  linktest::SocketPair pair_;
  linktest::CapturedLog log_;
  const std::string shortReply = "1234";
  std::thread caller([&] {
    linktest::ReadExactly(pair_.far, 9);
    linktest::WriteAll(pair_.far, shortReply);
    pair_.CloseFar();
  });
  TerminationHandshakeRequest(pair_.near, 5, 1, log_.logger);
  caller.join();
  EXPECT_TRUE(log_.Has("Could not read handshake response."));

  linktest::SocketPair silent;
  TerminationHandshakeRequest(silent.near, 1, 1, log_.logger);
  EXPECT_TRUE(log_.Has("Timed out waiting for handshake response."));

  // No output stream: nothing to do.
  TerminationHandshakeRequest(INVALID_SOCKET, 1, 1, log_.logger);
}

// The port came from a listener that has since closed, so each connection attempt is refused until
// the time-out ends the retries.
TEST(LinkConnectTest, GivesUpAfterTheTimeOut) {
  SOCKET listener = INVALID_SOCKET;
  int port = 0;
  ASSERT_EQ(KvoCreateDynamicListenSocket(&listener, &port), 0);
  KvoCloseSocket(listener);  // the port is now closed

  linktest::CapturedLog log;
  WorkerContext context;
  WorkerContext_Init(&context);
  context.logger = log.logger;
  context.timeout = 0;  // gives up once a whole second has passed
  EXPECT_EQ(workerlink::ConnectLinkStream(&context, port, 0), INVALID_SOCKET);
  EXPECT_TRUE(log.Has("Trying to obtain input stream on port"));
  EXPECT_TRUE(log.Has("Could not obtain input stream socket."));
}

// A successful connection is tuned: SO_LINGER is on with 20 seconds, and the send-buffer setting
// is logged.
TEST(LinkConnectTest, ConnectsAndTunesTheStream) {
  SOCKET listener = INVALID_SOCKET;
  int port = 0;
  ASSERT_EQ(KvoCreateDynamicListenSocket(&listener, &port), 0);
  linktest::CapturedLog log;
  WorkerContext context;
  WorkerContext_Init(&context);
  context.logger = log.logger;
  SOCKET s = workerlink::ConnectLinkStream(&context, port, 1);
  ASSERT_NE(s, INVALID_SOCKET);
  linger hold{};
  socklen_t length = sizeof hold;
  ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_LINGER, &hold, &length), 0);
  EXPECT_EQ(hold.l_onoff, 1);
  EXPECT_EQ(hold.l_linger, 20);
  EXPECT_TRUE(log.Has("setsockopt(SO_SNDBUF,66560)"));
  KvoCloseSocket(s);
  KvoCloseSocket(listener);
}

}  // namespace
}  // namespace workerlink
