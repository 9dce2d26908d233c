#include <gtest/gtest.h>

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
  EXPECT_EQ(reader_->Seek(reader_, 0, 0), 0);
  EXPECT_EQ(ReadAll(4), "hello world");
  strbuf* text = strbuf_create(16, nullptr);
  EXPECT_EQ(reader_->Seek(reader_, 6, 0), 0);
  EXPECT_EQ(reader_->ReadString(reader_, text, 100), 5);
  EXPECT_STREQ(strbuf_get(text), "world");
  strbuf_destroy(text);
}

TEST_F(CachedReaderTest, SeeksFollowTheirRules) {
  SendAndClose("12345");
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
  EXPECT_EQ(WorkerReadCallback(nullptr, -1, &context), 200000);
  sender.join();
  EXPECT_EQ(reader_->Tell(reader_), 0);
  unsigned char buffer[10];
  EXPECT_EQ(WorkerReadCallback(buffer, 10, &context), 10);
  EXPECT_EQ(WorkerReadCallback(nullptr, 0, &context), 0);
  EXPECT_EQ(reader_->Tell(reader_), 0);
  context.inputMode = 7;
  EXPECT_EQ(WorkerReadCallback(buffer, 10, &context), -1);
  context.inputMode = workerlink::InputStream;
  context.reader = nullptr;
  EXPECT_EQ(WorkerReadCallback(nullptr, -1, &context), -1);
}

TEST_F(CachedReaderTest, ByteLimitEndsTheDocumentWithoutAnError) {
  Source()->byteLimit = 100;
  std::thread sender([&] { SendAndClose(std::string(300, 'z')); });
  EXPECT_EQ(ReadAll(7), std::string(100, 'z'));
  char buffer[8];
  EXPECT_EQ(reader_->Read(reader_, buffer, 8), 0);
  EXPECT_EQ(reader_->GetError(reader_, nullptr, nullptr), 0);
  sender.join();
}

TEST_F(CachedReaderTest, HugeRequestsCostOnlyWhatArrives) {
  // A size far beyond the document neither allocates it nor overruns.
  SendAndClose("tiny");
  std::string buffer(16, '\0');
  EXPECT_EQ(reader_->Seek(reader_, INT_MAX / 2, 0), -1);
  EXPECT_EQ(reader_->Read(reader_, buffer.data(), 4), 4);
  EXPECT_EQ(buffer.substr(0, 4), "tiny");
}

TEST_F(CachedReaderTest, SilentSenderFailsTheReaderForGood) {
  Source()->timeout = 1;
  ASSERT_TRUE(linktest::WriteAll(pair_.far, "ab"));
  char buffer[8];
  // What arrived before the silence is served; the next read fails.
  EXPECT_EQ(reader_->Read(reader_, buffer, 8), 2);
  EXPECT_EQ(reader_->Read(reader_, buffer, 8), -1);
  strbuf* text = strbuf_create(64, nullptr);
  int number = 0;
  EXPECT_EQ(reader_->GetError(reader_, text, &number), 1);
  EXPECT_EQ(number, -1);
  EXPECT_STREQ(strbuf_get(text), "Timed out while waiting for socket read permission.");
  strbuf_destroy(text);
  EXPECT_EQ(reader_->Seek(reader_, 0, 0), -1);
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
