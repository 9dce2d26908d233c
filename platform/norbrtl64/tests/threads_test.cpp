// One record control used from two threads at once, as the extension's
// writer and driver threads do.
#include <thread>

#include "fixture.h"

namespace norbrtltest {
namespace {

using NorbThreadTest = StoreTest;

// The writer thread appends 3 bytes to the blob 2000 times, for 6000 bytes. Meanwhile this thread
// appends 2 bytes of text per round, for 4000 bytes, and inserts an item into field 2 through a
// new cursor each round. Both totals show that no write was lost.
TEST_F(NorbThreadTest, BlobWriterAndTextWriterShareOneRecord) {
  VykRecord rec = newRecord("SHARED");
  VykCursor blob = nullptr;
  VykCursor text = nullptr;
  ASSERT_EQ(VykSetCursor(&blob, rec, 4, 0, 0), VYK_OK);
  ASSERT_EQ(VykSetCursor(&text, rec, 3, 0, 0), VYK_OK);
  constexpr int kRounds = 2000;
  std::thread writer([&] {
    for (int i = 0; i < kRounds; ++i) EXPECT_EQ(VykPutBlobBlock(blob, 3, "abc"), VYK_OK);
  });
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_EQ(VykPutFieldInfo(text, 2, "xy"), VYK_OK);
    VykCursor item = nullptr;
    EXPECT_EQ(VykSetCursor(&item, rec, 2, 0, 0), VYK_OK);
    EXPECT_EQ(VykInsertItem(item, "i", 1), VYK_OK);
    VykDeleteCursor(&item);
  }
  writer.join();
  int size = 0;
  ASSERT_EQ(VykGetBlobSize(blob, &size), VYK_OK);
  EXPECT_EQ(size, 3 * kRounds);
  ASSERT_EQ(VykPutRecord(rec), VYK_OK);
  ASSERT_EQ(VykFieldInfo(text, 1, &size), VYK_OK);
  EXPECT_EQ(size, 2 * kRounds);
  VykDeleteCursor(&blob);
  VykDeleteCursor(&text);
  VykDeleteRecordControl(&rec);
}

// The other thread's create sets only its own last status to OK. This thread keeps
// VYK_ERR_NOT_BOUND from its failed put.
TEST_F(NorbThreadTest, LastStatusBelongsToEachThread) {
  VykRecord rec = nullptr;
  VykCreateRecordControl(&rec);
  EXPECT_EQ(VykPutRecord(rec), VYK_ERR_NOT_BOUND);
  int other = 0;
  std::thread([&] {
    VykRecord mine = nullptr;
    VykCreateRecordControl(&mine);
    other = VykRetCode();
    VykDeleteRecordControl(&mine);
  }).join();
  EXPECT_EQ(other, VYK_OK);
  EXPECT_EQ(VykRetCode(), VYK_ERR_NOT_BOUND);
  VykDeleteRecordControl(&rec);
}

}  // namespace
}  // namespace norbrtltest
