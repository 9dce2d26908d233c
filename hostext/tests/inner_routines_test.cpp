// The extension's inner routines: argument lines, the packet reader, cuts
// of values, the peer check, the hit list and putting a field back.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "baselib/memory.h"
#include "baselib/process.h"
#include "baselib/sockets.h"
#include "context.h"
#include "field_snapshot.h"
#include "hit_list.h"
#include "host_tree.h"
#include "link_server.h"
#include "norbrtl64/server.h"
#include "prop_map.h"
#include "record_fields.h"
#include "test_support.h"
#include "worker_process.h"
#include "workerlink/packets.h"

namespace hostext {
namespace {

using hosttest::HostTree;

// Builds a copied-in filter call whose argument text is arguments, then parses it. A length of -1
// means the whole string; any other value is taken as the length the server reports.
struct Context {
  FilterData data{};
  AseContext context{};
  // text is declared last and so is initialized last, but the constructor body runs only after
  // every member exists, so vyk_arguments can point into it.
  explicit Context(const std::string& arguments, int length = -1) : text(arguments) {
    data.vyk_arguments = text.data();
    data.vyk_arguments_length = length >= 0 ? length : static_cast<int>(text.size());
    context.copy = Hostext_CopyInFilterData(&data);
    context.charset = VYK_CHARSET_UTF8;
    Hostext_ParseArguments(&context);
  }
  // Frees each parsed string, then the array, then copies the call's data back out.
  ~Context() {
    for (char** p = context.arguments; p != nullptr && *p != nullptr; ++p) KvoMemFree(*p);
    KvoMemFree(context.arguments);
    Hostext_CopyOutFilterData(context.copy);
  }
  // Flattens the null-terminated array of parsed strings; the expected lists show names and values
  // alternating.
  std::vector<std::string> pairs() const {
    std::vector<std::string> list;
    for (char** p = context.arguments; *p != nullptr; ++p) list.push_back(*p);
    return list;
  }
  std::string text;
};

TEST(ArgumentLines, OnlyEndedLinesWithAnEqualsSignCount) {
  struct Case {
    std::string text;
    std::vector<std::string> pairs;
  } cases[] = {
      {"A=1\nB=2", {"A", "1"}},
      {"A=1\nB=2\n", {"A", "1", "B", "2"}},
      {"A=\n=v\nK=a=b\nnoequals\nC=x\r\n", {"A", "", "", "v", "K", "a=b", "C", "x\r"}},
      {"", {}},
  };
  // The cases show five rules. A last line without its line end is dropped; an empty name or value
  // is kept; only the first '=' splits, so K gets "a=b"; a line without '=' is skipped; and a
  // carriage return stays in the value.
  for (const Case& k : cases) {
    Context c(k.text);
    EXPECT_EQ(c.pairs(), k.pairs) << k.text;
  }
  // A length of 0 yields no pairs even though the text holds a full line.
  EXPECT_EQ(Context("A=1\n", 0).pairs(), std::vector<std::string>());
  // The length is the server's: nothing beyond it is read.
  EXPECT_EQ(Context("A=1\nB=2\n", 4).pairs(), std::vector<std::string>({"A", "1"}));
  // Names match regardless of case, and the first matching line wins; an absent name gives an
  // empty string.
  Context first("TEXTFIELD=one\ntextfield=two\n");
  EXPECT_STREQ(Hostext_GetArgument(&first.context, "TextField"), "one");
  EXPECT_STREQ(Hostext_GetArgument(&first.context, "ABSENT"), "");
}

TEST(ArgumentLines, OptionTest) {
  Context c("");
  // The number before the bits counts the bits that follow. With 0, FD_FILE passes because it is
  // one of the three listed bits, and FD_ARCHIVE fails. With 1, FD_FILE|FD_PATH passes against
  // FD_PATH and FD_FILE, where FD_FILE alone fails.
  EXPECT_EQ(Hostext_TestOptions(&c.context, FD_FILE, 0, 3, FD_MEMORY, FD_PATH, FD_FILE), 1);
  EXPECT_EQ(Hostext_TestOptions(&c.context, FD_ARCHIVE, 0, 3, FD_MEMORY, FD_PATH, FD_FILE), 0);
  EXPECT_EQ(Hostext_TestOptions(&c.context, FD_FILE | FD_PATH, 1, 2, FD_PATH, FD_FILE), 1);
  EXPECT_EQ(Hostext_TestOptions(&c.context, FD_FILE, 1, 2, FD_PATH, FD_FILE), 0);
}

TEST(ValueCuts, Utf8CharactersStayWhole) {
  AseContext context{};
  context.charset = VYK_CHARSET_UTF8;
  // The value is 28 'a' bytes, a three-byte UTF-8 character at bytes 28 to 30, then 'b': 32 bytes
  // in all.
  std::string value = std::string(28, 'a') + "\xE2\x82\xAC" + "b";
  // A cut at 30 would split the character, so it backs off to 28; at 31 the character is whole. A
  // limit past the end gives all 32 bytes, and with Latin-1 every byte is a character, so 30 stays
  // 30.
  EXPECT_EQ(Hostext_CutLength(&context, value.data(), value.size(), 30), 28u);
  EXPECT_EQ(Hostext_CutLength(&context, value.data(), value.size(), 31), 31u);
  EXPECT_EQ(Hostext_CutLength(&context, value.data(), value.size(), 100), value.size());
  context.charset = VYK_CHARSET_LATIN1;
  EXPECT_EQ(Hostext_CutLength(&context, value.data(), value.size(), 30), 30u);
}

// The reader over one end of a socket pair, the packets written to the other.
class PacketReader : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
  // fds_[1] may already be closed and set to -1 by a test that ends the stream.
  void TearDown() override {
    close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  // A short write fails the test, since the checks on alignment need every byte delivered.
  void send(const std::string& bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Clears the message and sets the code to 1 before each read, so a test can tell whether the
  // reader changed them.
  workerlink::DecodedPacket* read(workerlink::DecodeEnd* end) {
    message_[0] = '\0';
    code_ = 1;
    return workerlink::QelDecodeFromSocket(fds_[0], 2, nullptr, message_, sizeof message_, &code_, end,
                                           kLinkDecodeRules);
  }
  int fds_[2] = {-1, -1};
  char message_[256] = "";
  int code_ = 1;
};

TEST_F(PacketReader, ReadsEveryTypeAndStaysAligned) {
  // Trailing zero bytes are dropped from text and property values, as the checks on got[0] and
  // got[1] show.
  send(hosttest::TextPacket(std::string("text\0\0", 6)) + hosttest::PropertyPacket("name", std::string("v\0", 2)) +
       hosttest::Packet(workerlink::PacketInfo, {"ARCHIVE", "/tmp/a.mht"}) +
       hosttest::Packet(workerlink::PacketBinary, {std::string("\0\1", 2)}));
  // A count 3 bytes larger than the element: used, and the next packet is found.
  std::string padded = hosttest::ErrorPacket("abc");
  padded[0] = static_cast<char>(padded[0] + 3);
  // The three bytes "xyz" fall inside the enlarged count and are skipped. The nine bytes after
  // them form the sixth packet, which the reader returns as a handshake.
  send(padded + "xyz" + std::string("\x05\x00\x00\x00\x49\x05\x00\x00\x00", 9));
  workerlink::DecodeEnd end;
  std::vector<std::unique_ptr<workerlink::DecodedPacket>> got;
  // Six packets were sent, and each must decode; the reader's message is printed for the one that
  // does not.
  for (int i = 0; i < 6; ++i) {
    got.emplace_back(read(&end));
    ASSERT_NE(got.back(), nullptr) << i << " " << message_;
  }
  EXPECT_EQ(got[0]->type, workerlink::PacketText);
  EXPECT_EQ(got[0]->data, "text");
  EXPECT_EQ(got[1]->name, "name");
  EXPECT_EQ(got[1]->value, "v");
  EXPECT_EQ(got[2]->type, workerlink::PacketInfo);
  EXPECT_EQ(got[2]->value, "/tmp/a.mht");
  EXPECT_EQ(got[3]->data, std::string("\0\1", 2));
  EXPECT_EQ(got[4]->data, "abc");
  EXPECT_EQ(got[5]->type, workerlink::PacketHandshake);
  // The orderly end of the stream between packets sets no text.
  close(fds_[1]);
  fds_[1] = -1;
  EXPECT_EQ(read(&end), nullptr);
  EXPECT_EQ(end, workerlink::DecodeEndOfStream);
  EXPECT_STREQ(message_, "");
  EXPECT_EQ(code_, 1);
}

TEST_F(PacketReader, RefusesWhatTheCountDoesNotHold) {
  struct Case {
    std::string bytes;
    std::string message;
  } cases[] = {
      {std::string("\x05\x00\x00\x00I\x07\x00\x00\x00", 9), "Protocol error: invalid packet type '7'\n"},
      // An element longer than its packet, a negative length, a count beyond the limit.
      {std::string("\x0e\x00\x00\x00I\x01\x00\x00\x00S\xff\x00\x00\x00", 14), "Unable to decode packet (incomplete)"},
      {std::string("\x0e\x00\x00\x00I\x01\x00\x00\x00S\xff\xff\xff\xff", 14), "Unable to decode packet (incomplete)"},
      {std::string("\xff\xff\xff\x7fI\x01\x00\x00\x00", 9), "Invalid packet size 2147483647"},
      {std::string("\x0e\x00\x00\x00I\x01\x00\x00\x00X\x00\x00\x00\x00", 14),
       "Invalid data type code 88 - expected 83 ('S')"},
  };
  // Each case gets its own socket pair, with the writing end closed after the bytes, so the reader
  // meets the end of the stream instead of waiting. Each case must fail with DecodeFailed,
  // kCodeLink and the listed message.
  for (const Case& k : cases) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ASSERT_EQ(write(fds[1], k.bytes.data(), k.bytes.size()), static_cast<ssize_t>(k.bytes.size()));
    close(fds[1]);
    char message[256] = "";
    int code = 1;
    workerlink::DecodeEnd end;
    EXPECT_EQ(
        workerlink::QelDecodeFromSocket(fds[0], 2, nullptr, message, sizeof message, &code, &end, kLinkDecodeRules),
        nullptr);
    EXPECT_EQ(std::string(message), k.message);
    EXPECT_EQ(code, kCodeLink);
    EXPECT_EQ(end, workerlink::DecodeFailed);
    close(fds[0]);
  }
}

TEST(PeerCheck, OnlyTheProcessTreeHoldingThePeerPasses) {
  SOCKET listener = -1;
  int port = 0;
  // Link_Listen opens a listener and reports its port. The test connects to it over loopback, so
  // the client end of the accepted socket belongs to this process.
  ASSERT_EQ(Link_Listen(&listener, &port), 0);
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  SOCKET accepted = KvoAccept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  EXPECT_TRUE(Link_PeerIsProcessTree(accepted, static_cast<uint32_t>(getpid())));
  // Another process (not holding the peer) does not pass.
  const char* argv[] = {"/bin/sleep", "10", nullptr};
  uint32_t other = 0;
  // client was opened with SOCK_CLOEXEC, so the /bin/sleep child does not inherit it and holds no
  // end of the connection.
  ASSERT_EQ(KvoExecArgv(argv, 0, -1, -1, -1, &other), 0u);
  EXPECT_FALSE(Link_PeerIsProcessTree(accepted, other));
  // The child is killed and reaped; pid 0 must not pass either.
  KvoKillProcessTree(other);
  KvoWaitProcess(other, 5000, nullptr);
  EXPECT_FALSE(Link_PeerIsProcessTree(accepted, 0));
  close(client);
  close(accepted);
  close(listener);
}

// A worker given up is killed with its tree: the office sockets its tree
// listened on outside the call's directory go with it, other sockets stay.
TEST(GivenUpWorker, ItsOfficeSocketsGoWithIt) {
  testsupport::TempDir dir;
  // Both socket paths lie in dir, outside any call directory; only their names differ.
  const std::string office = dir.file("OSL_PIPE_0_SingleOfficeIPC_given_up"), other = dir.file("other.sock");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t worker = fork();
  ASSERT_GE(worker, 0);
  // The child binds and listens on both paths, then writes one byte to ready, so the parent stops
  // it only once both socket files exist. Any failure exits with 1, which leaves the parent's read
  // at end of file.
  if (worker == 0) {
    for (const std::string& path : {office, other}) {
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) _exit(1);
    }
    if (write(ready[1], "r", 1) != 1) _exit(1);
    for (;;) pause();
  }
  // Closing the parent's write end lets read return 0, instead of blocking, when the child dies
  // without writing.
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);

  Hostext_StopWorkerTree(static_cast<uint32_t>(worker), 100);
  int status = 0;
  // waitpid reaps the stopped child. lstat then shows the office socket file gone and the other
  // one still present.
  EXPECT_EQ(waitpid(worker, &status, 0), worker);
  struct stat st;
  EXPECT_NE(lstat(office.c_str(), &st), 0);
  EXPECT_EQ(lstat(other.c_str(), &st), 0);
}

TEST(HitList, DistinctWordsSpelledAsAtTheirFirstHit) {
  // The tree makes the store, while the test talks to the runtime directly through its own session
  // instead of running norbhost.
  HostTree tree(HOST_NORBADMIN);
  tree.createStore("DOCS");
  ASSERT_EQ(VykServerOpenSession("tester"), VYK_OK);
  const char* terms[] = {"fox"};
  ASSERT_EQ(VykServerSetQueryTerms(terms, 1), VYK_OK);
  VykRecord record = nullptr;
  VykCreateRecordControl(&record);
  ASSERT_EQ(VykSetBase(record, "DOCS", VYK_MODE_UPDATE), VYK_OK);
  int number = 0;
  // VYK_NAME_FREE confirms h1 is new before field 2, the field the hit list reads, is written.
  ASSERT_EQ(VykCheckRecordName(record, "h1", &number), VYK_NAME_FREE);
  VykCursor cursor = nullptr;
  ASSERT_EQ(VykSetCursor(&cursor, record, 2, 0, 0), VYK_OK);
  std::string body = "The Fox and the fox.";
  ASSERT_EQ(VykPutFieldInfo(cursor, static_cast<int>(body.size()), body.data()), VYK_OK);
  VykDeleteCursor(&cursor);
  FilterData data{};
  data.vyk_record = record;
  AseContext context{};
  context.copy = Hostext_CopyInFilterData(&data);
  context.textField = 2;
  int hits = 0;
  std::vector<std::string> words;
  // Worked example: in "The Fox and the fox.", "Fox" starts at 1-based character 5 and is 3 long,
  // so the list holds start and length pairs. The two hits give one word, spelled "Fox" as at its
  // first hit.
  int32_t* list = Hostext_ReadHitList(&context, &hits, &words);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(hits, 2);
  EXPECT_EQ(list[0], 5);
  EXPECT_EQ(list[1], 3);
  EXPECT_EQ(words, std::vector<std::string>({"Fox"}));
  VykDeallocate(list);
  // For a field the record lacks, the result is null and hits holds VYK_ERR_NO_FIELD instead of a
  // count.
  context.textField = 99;
  EXPECT_EQ(Hostext_ReadHitList(&context, &hits, &words), nullptr);
  EXPECT_EQ(hits, VYK_ERR_NO_FIELD);
  Hostext_CopyOutFilterData(context.copy);
  VykDeleteRecordControl(&record);
  VykServerCloseSession();
}

// A field put back with several writes, one of which fails: it ends with
// the value it held before, never with some of its items put back.
TEST(FieldSnapshot, AWriteThatFailsLeavesTheFieldAsItWas) {
  HostTree tree(HOST_NORBADMIN);
  tree.createStore("DOCS");
  ASSERT_EQ(VykServerOpenSession("tester"), VYK_OK);
  VykRecord record = nullptr;
  VykCreateRecordControl(&record);
  ASSERT_EQ(VykSetBase(record, "DOCS", VYK_MODE_UPDATE), VYK_OK);
  int number = 0;
  ASSERT_EQ(VykCheckRecordName(record, "s1", &number), VYK_NAME_FREE);
  VykCursor cursor = nullptr;
  // put clears field 5 and writes items at positions 1 to n. An ASSERT inside a lambda only leaves
  // the lambda, so callers wrap put in ASSERT_NO_FATAL_FAILURE.
  auto put = [&](const std::vector<std::string>& items) {
    ASSERT_EQ(VykSetCursor(&cursor, record, 5, 0, 0), VYK_OK);
    ASSERT_EQ(VykDeleteItem(cursor), VYK_OK);
    for (size_t i = 0; i < items.size(); ++i) {
      ASSERT_EQ(VykSetCursor(&cursor, record, 5, 0, static_cast<int>(i + 1)), VYK_OK);
      ASSERT_EQ(VykReplaceItem(cursor, items[i].data(), static_cast<int>(items[i].size())), VYK_OK);
    }
  };
  // Reads field 5's current items into a fresh snapshot.
  auto held = [&] {
    FieldSnapshot now;
    EXPECT_TRUE(FieldSnapshot_Read(record, 5, 0, &now));
    return now.items;
  };
  ASSERT_NO_FATAL_FAILURE(put({"a", "b"}));
  FieldSnapshot snap;
  // snap captures "a" and "b"; the field then gets three items, so putting snap back takes several
  // writes.
  ASSERT_TRUE(FieldSnapshot_Read(record, 5, 0, &snap));
  ASSERT_NO_FATAL_FAILURE(put({"A", "B", "C"}));
  // The first item is put back, the second fails.
  ASSERT_EQ(VykServerFailCall("VykReplaceItem", 1, VYK_ERR_STORE_IO), VYK_OK);
  int status = 0;
  // The write fails with the injected status, yet the field still holds A, B, C: the item written
  // before the failure was undone.
  EXPECT_FALSE(FieldSnapshot_Write(record, snap, &status));
  EXPECT_EQ(status, VYK_ERR_STORE_IO);
  EXPECT_EQ(held(), std::vector<std::string>({"A", "B", "C"}));
  // With no failure armed, the same snapshot is written back whole.
  EXPECT_TRUE(FieldSnapshot_Write(record, snap));
  EXPECT_EQ(held(), std::vector<std::string>({"a", "b"}));
  VykDeleteCursor(&cursor);
  VykDeleteRecordControl(&record);
  VykServerCloseSession();
}

}  // namespace
}  // namespace hostext
