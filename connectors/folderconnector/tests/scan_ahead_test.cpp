// The walk that reads the tree ahead of the scan: its order whatever its
// lead, and an early end.
#include "scan_ahead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "folder_fixture.h"

namespace foldertest {
namespace {

using Order = std::vector<std::string>;

class ScanAheadTest : public FolderTest {
protected:
  // A tree of 3 x 4 x 3 directories with two files in each.
  void SetUp() override {
    FolderTest::SetUp();
    for (const char* top : {"a", "b", "c"}) {
      for (const char* mid : {"w", "x", "y", "z"}) {
        for (const char* low : {"1", "2", "3"}) {
          const std::string dir = std::string(top) + "/" + mid + "/" + low;
          write(dir + "/f.txt", "f");
          write(dir + "/g.txt", "g");
        }
        write(std::string(top) + "/" + mid + "/m.txt", "m");
      }
    }
  }
  // The directories in the order the walk hands them out, with the files
  // of each; it ends after stopAfter of them.
  Order walk(size_t lead, size_t stopAfter = SIZE_MAX) {
    Order order;
    folderconnector::ScanAhead ahead(
        tree(), [](const std::string&, folderconnector::ScanEntry&) {}, lead);
    folderconnector::ScanListing listing;
    while (order.size() < stopAfter && ahead.Next(listing)) {
      std::string line = listing.relative + ":";
      for (const folderconnector::ScanEntry& entry : listing.entries) {
        line += " " + entry.name + (entry.directory ? "/" : "");
      }
      order.push_back(line);
    }
    return order;
  }
};

// However little the walk may read ahead, with several threads reading,
// the scan gets every directory once, in the order of a depth-first walk
// that takes the last subdirectory first.
TEST_F(ScanAheadTest, TheOrderIsTheSameWhateverTheLead) {
  const Order full = walk(folderconnector::ScanAhead::kDefaultLead);
  ASSERT_EQ(full.size(), 1u + 3 + 12 + 36);
  EXPECT_EQ(full[0], ": a/ b/ c/");
  EXPECT_EQ(full[1], "c: w/ x/ y/ z/");
  EXPECT_EQ(full[2], "c/z: 1/ 2/ 3/ m.txt");
  EXPECT_EQ(full[3], "c/z/3: f.txt g.txt");
  EXPECT_EQ(full.back(), "a/w/1: f.txt g.txt");
  for (size_t lead : {1, 2, 7}) EXPECT_EQ(walk(lead), full) << "lead " << lead;
}

// A scan given up midway ends the walk at once.
TEST_F(ScanAheadTest, AWalkLeftMidwayEnds) {
  EXPECT_EQ(walk(1, 2).size(), 2u);
  EXPECT_EQ(walk(folderconnector::ScanAhead::kDefaultLead, 5).size(), 5u);
}

}  // namespace
}  // namespace foldertest
