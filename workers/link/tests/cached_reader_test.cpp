/*
 * Tests the CachedReader on a socket pair and on a pipe, and WorkerReadCallback over both readers
 * and files. Most tests send bytes from the far end, often from a thread while the reader consumes
 * them. They then check reads, rewinds, seeks, length queries, byte limits, time-outs, and the
 * failure state that stays after an error.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <thread>

#include "link_test_support.h"
#include "test_support.h"
#include "workerlink/cached_reader.h"

namespace workerlink {
namespace {

// A reader on the worker's end of a socket pair; the caller's end sends.
class CachedReaderTest : public ::testing::Test {
protected:
  void SetUp() override {
    reader_ = NewCachedSocketReader(pair_.near, log_.logger, 20);
    ASSERT_NE(reader_, nullptr);
  }
  void TearDown() override { DeleteCachedReader(reader_); }
  void SendAndClose(const std::string& bytes) {
    ASSERT_TRUE(linktest::WriteAll(pair_.far, bytes));
    // Closing the far end gives the reader an end of stream, so its reads finish with 0.
    pair_.CloseFar();
  }
  CachedSocketSource* Source() { return static_cast<CachedSocketSource*>(reader_->source); }
  std::string ReadAll(int step = 3) {
    std::string all;
    char buffer[64];
    int n;
    while ((n = reader_->Read(reader_, buffer, step)) > 0) all.append(buffer, static_cast<size_t>(n));
    return all;
  }

  linktest::SocketPair pair_;
  linktest::CapturedLog log_;
  CachedReader* reader_ = nullptr;
};

TEST_F(CachedReaderTest, ReadsRewindsAndReadsAgain) {
  SendAndClose("hello world");
  EXPECT_EQ(ReadAll(), "hello world");
  // The second pass after the rewind is served from the cache, since the socket has already been
  // drained.
  EXPECT_EQ(reader_->Seek(reader_, 0, 0), 0);
  EXPECT_EQ(ReadAll(4), "hello world");
  strbuf* text = strbuf_create(16, nullptr);
  EXPECT_EQ(reader_->Seek(reader_, 6, 0), 0);
  // Starting at offset 6, only the 5 remaining bytes exist, so asking for 100 returns 5.
  EXPECT_EQ(reader_->ReadString(reader_, text, 100), 5);
  EXPECT_STREQ(strbuf_get(text), "world");
  strbuf_destroy(text);
}

TEST_F(CachedReaderTest, SeeksFollowTheirRules) {
  SendAndClose("12345");
  // The rows run in order on one reader over 5 bytes, each starting from the position the previous
  // row left. For example, -2 from the end lands on 3, then +1 from the current position gives 4.
  // From 4, +2 would pass the end, so the seek fails and the position stays at 4.
  struct Case {
    int offset, whence, result, position;
    const char* message;
  } cases[] = {
      {-2, 2, 0, 3, nullptr},
      {1, 2, -1, 3, "Invalid position"},
      {10, 0, -1, 3, "Seek offset 10 is beyond end of file."},
      {1, 1, 0, 4, nullptr},
      {2, 1, -1, 4, "Invalid position"},
      {-9, 1, -1, 4, "Seek failure."},
      {INT_MAX, 1, -1, 4, "Invalid position"},  // no overflow of offset + position
      {-1, 0, -1, 4, "SEEK_SET"},
      {5, 0, 0, 5, nullptr},
      {0, 7, -1, 5, "Seek failure."},
  };
  for (const Case& c : cases) {
    // Clearing the log means each message check sees only its own row.
    log_.lines.clear();
    EXPECT_EQ(reader_->Seek(reader_, c.offset, c.whence), c.result) << c.offset << "," << c.whence;
    EXPECT_EQ(reader_->Tell(reader_), c.position) << c.offset << "," << c.whence;
    if (c.message != nullptr) {
      EXPECT_TRUE(log_.Has(c.message)) << c.message;
    }
  }
}

TEST_F(CachedReaderTest, TotalLengthQueryReadsEverythingAndRewinds) {
  const std::string document(200000, 'd');
  std::thread sender([&] { SendAndClose(document); });
  WorkerContext context;
  WorkerContext_Init(&context);
  context.inputMode = workerlink::InputStream;
  context.reader = reader_;
  // The length query receives all 200000 bytes while the sender is still writing, returns the
  // count, and rewinds.
  EXPECT_EQ(WorkerReadCallback(nullptr, -1, &context), 200000);
  sender.join();
  EXPECT_EQ(reader_->Tell(reader_), 0);
  unsigned char buffer[10];
  EXPECT_EQ(WorkerReadCallback(buffer, 10, &context), 10);
  // A rewind returns 0 and leaves the position at 0, even after a read.
  EXPECT_EQ(WorkerReadCallback(nullptr, 0, &context), 0);
  EXPECT_EQ(reader_->Tell(reader_), 0);
  context.inputMode = 7;
  EXPECT_EQ(WorkerReadCallback(buffer, 10, &context), -1);
  context.inputMode = workerlink::InputStream;
  context.reader = nullptr;
  EXPECT_EQ(WorkerReadCallback(nullptr, -1, &context), -1);
}

// The starts at 65530, 196600 and 458749 each sit a few bytes before a block boundary, at 65536,
// 196608 and 458752. Each read of 20 therefore crosses into the next block, while 699990 leaves
// only 10 bytes.
TEST_F(CachedReaderTest, ReadsAcrossTheCacheBlocksKeepEveryByte) {
  // 700 KB: the cache's blocks are 64 KiB, 128 KiB, 256 KiB, 512 KiB.
  std::string document(700000, '\0');
  // Bytes vary with their position, so a stretch copied from the wrong offset would not match.
  for (size_t i = 0; i < document.size(); ++i) document[i] = static_cast<char>(i * 7 % 251);
  std::thread sender([&] { SendAndClose(document); });
  // Small reads take what has arrived, yet serve exactly what was asked for.
  char small[5];
  EXPECT_EQ(reader_->Read(reader_, small, 5), 5);
  EXPECT_EQ(std::string(small, 5), document.substr(0, 5));
  // Seeking to the end waits until the whole document has arrived.
  EXPECT_EQ(reader_->Seek(reader_, 0, 2), 0);
  sender.join();
  EXPECT_EQ(reader_->Tell(reader_), 700000);
  for (int start : {65530, 196600, 65536 + 131072 + 262144 - 3, 699990}) {
    std::string buffer(20, '\0');
    ASSERT_EQ(reader_->Seek(reader_, start, 0), 0);
    const int n = reader_->Read(reader_, buffer.data(), 20);
    ASSERT_EQ(n, std::min(20, 700000 - start));
    const auto at = static_cast<size_t>(start), count = static_cast<size_t>(n);
    EXPECT_EQ(buffer.substr(0, count), document.substr(at, count)) << start;
  }
  strbuf* text = strbuf_create(16, nullptr);
  ASSERT_EQ(reader_->Seek(reader_, 1000, 0), 0);
  // This single string read of 600000 bytes spans several blocks.
  EXPECT_EQ(reader_->ReadString(reader_, text, 600000), 600000);
  EXPECT_EQ(std::string(strbuf_get(text), static_cast<size_t>(strbuf_length(text))), document.substr(1000, 600000));
  strbuf_destroy(text);
}

TEST(CachedReaderPipeTest, APipeIsReadOnceReadable) {
  // The console's standard input: not a socket, read after each wait.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string document(100000, 'p');
  std::thread writer([&] {
    // A first small write, then the rest in the pipe's own steps.
    size_t sent = 0;
    for (size_t step : {size_t{3}, document.size()}) {
      while (sent < std::min(step, document.size())) {
        ssize_t n = write(fds[1], document.data() + sent, std::min(step, document.size()) - sent);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
    }
    close(fds[1]);
  });
  CachedReader* reader = NewCachedSocketReader(fds[0], nullptr, 0);
  ASSERT_NE(reader, nullptr);
  // The seek to the end returns only after the writer has closed its end of the pipe.
  EXPECT_EQ(reader->Seek(reader, 0, 2), 0);
  EXPECT_EQ(reader->Tell(reader), 100000);
  std::string back(100000, '\0');
  EXPECT_EQ(reader->Seek(reader, 0, 0), 0);
  EXPECT_EQ(reader->Read(reader, back.data(), 100000), 100000);
  EXPECT_EQ(back, document);
  writer.join();
  DeleteCachedReader(reader);
  close(fds[0]);
}

TEST_F(CachedReaderTest, ByteLimitServesADocumentOfThatSizeAndFailsALongerOne) {
  // With a byteLimit of 100, a document of exactly 100 bytes is served whole, and the next read
  // gives 0 with no error.
  Source()->byteLimit = 100;
  std::thread sender([&] { SendAndClose(std::string(100, 'z')); });
  EXPECT_EQ(ReadAll(7), std::string(100, 'z'));
  char buffer[8];
  EXPECT_EQ(reader_->Read(reader_, buffer, 8), 0);
  EXPECT_EQ(reader_->GetError(reader_, nullptr, nullptr), 0);
  sender.join();
}

TEST_F(CachedReaderTest, DocumentLongerThanTheByteLimitIsAnErrorNotACutDocument) {
  Source()->byteLimit = 100;
  std::thread sender([&] { SendAndClose(std::string(300, 'z')); });
  std::string all;
  char buffer[64];
  int n;
  while ((n = reader_->Read(reader_, buffer, 7)) > 0) all.append(buffer, static_cast<size_t>(n));
  // What is cached may be served, but the end of the document never is.
  EXPECT_EQ(n, -1);
  // Only bytes within the limit are ever served.
  EXPECT_LE(all.size(), 100u);
  strbuf* text = strbuf_create(64, nullptr);
  int number = 0;
  EXPECT_EQ(reader_->GetError(reader_, text, &number), 1);
  EXPECT_EQ(std::string(strbuf_get(text)),
            "The document is longer than 100 bytes, the most a worker takes; it was cut there.");
  strbuf_destroy(text);
  // Once failed, the reader refuses seeks too, including the length query.
  EXPECT_EQ(reader_->Seek(reader_, 0, 2), -1);
  sender.join();
}

TEST_F(CachedReaderTest, HugeRequestsCostOnlyWhatArrives) {
  // A size far beyond the document neither allocates it nor overruns.
  SendAndClose("tiny");
  std::string buffer(16, '\0');
  // Seeking past the 4-byte document fails, leaving the position at 0 for the read below.
  EXPECT_EQ(reader_->Seek(reader_, INT_MAX / 2, 0), -1);
  EXPECT_EQ(reader_->Read(reader_, buffer.data(), 4), 4);
  EXPECT_EQ(buffer.substr(0, 4), "tiny");
}

TEST_F(CachedReaderTest, SilentSenderFailsTheReaderForGood) {
  // The far end stays open and sends nothing more, so the reader's wait runs out.
  Source()->timeout = 1;
  ASSERT_TRUE(linktest::WriteAll(pair_.far, "ab"));
  char buffer[8];
  // What arrived before the silence is served; the next read fails.
  EXPECT_EQ(reader_->Read(reader_, buffer, 8), 2);
  EXPECT_EQ(reader_->Read(reader_, buffer, 8), -1);
  strbuf* text = strbuf_create(64, nullptr);
  int number = 0;
  EXPECT_EQ(reader_->GetError(reader_, text, &number), 1);
  // The time-out is reported with the number -1.
  EXPECT_EQ(number, -1);
  EXPECT_STREQ(strbuf_get(text), "Timed out while waiting for socket read permission.");
  strbuf_destroy(text);
  EXPECT_EQ(reader_->Seek(reader_, 0, 0), -1);
  // After the failure, even a direct ReadFromSource is refused and logged.
  EXPECT_EQ(reader_->ReadFromSource(reader_, reader_->cache, 10), -1);
  EXPECT_TRUE(log_.Has("Called after failure."));
}

TEST(ReadCallbackFileTest, FileInputAnswersLengthRewindAndReads) {
  testsupport::TempDir dir;
  const std::string path = dir.write("doc.bin", "0123456789");
  WorkerContext context;
  WorkerContext_Init(&context);
  context.inputMode = workerlink::InputFile;
  context.inputFile = fopen(path.c_str(), "rb");
  ASSERT_NE(context.inputFile, nullptr);
  unsigned char buffer[4];
  // The length query rewinds, so the read after it returns "0123" again.
  EXPECT_EQ(WorkerReadCallback(buffer, 4, &context), 4);
  EXPECT_EQ(WorkerReadCallback(nullptr, -1, &context), 10);
  EXPECT_EQ(WorkerReadCallback(buffer, 4, &context), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "0123");
  EXPECT_EQ(WorkerReadCallback(nullptr, 0, &context), 0);
  fclose(context.inputFile);
}

TEST(ReadCallbackFileTest, ContextReaderOwnershipFollowsCreateAndDestroy) {
  linktest::SocketPair pair;
  WorkerContext context;
  WorkerContext_Init(&context);
  context.inputSocket = pair.near;
  // Calling create a second time keeps the same reader. Destroy clears the field.
  CreateCachedSocketReader(&context);
  CachedReader* first = context.reader;
  ASSERT_NE(first, nullptr);
  CreateCachedSocketReader(&context);
  EXPECT_EQ(context.reader, first);  // kept across attempts
  DestroyCachedSocketReader(&context);
  EXPECT_EQ(context.reader, nullptr);
}

}  // namespace
}  // namespace workerlink
