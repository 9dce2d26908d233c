// The ZIP reader: listing, stored and deflated members, and hostile archives.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "baselib/memory.h"
#include "filetype/verifiers.h"
#include "filetype/zipfile.h"
#include "fixtures.h"
#include "test_sources.h"

using namespace fixtures;

namespace {

// An archive opened over memory, with its log.
class OpenedZip {
public:
  // Fields are initialised in declaration order. archive_ must be moved in before source_ points
  // into it, and log_ must exist before zip_ is opened with its logger. Reordering the fields
  // would break this.
  explicit OpenedZip(std::string archive)
      : archive_(std::move(archive)),
        source_{BYTESOURCE_MEMORY, archive_.data(), archive_.size(), nullptr},
        zip_(ZipFile_Open(&source_, log_.logger())) {}
  // The destructor body runs before the fields are destroyed, so the handle is closed while its
  // source and logger are still alive.
  ~OpenedZip() { ZipFile_Close(zip_); }
  ZipFile* get() const { return zip_; }
  const LogCapture& log() const { return log_; }

  // The member's data, or nullopt when the reader refused it.
  std::optional<std::string> read(const char* name) {
    char* data = nullptr;
    const int64_t length = ZipFile_ReadItem(zip_, name, &data);
    if (length < 0) {
      EXPECT_EQ(data, nullptr);
      return std::nullopt;
    }
    std::string out(data, static_cast<size_t>(length));
    EXPECT_EQ(data[length], '\0');
    KvoMemFree(data);
    return out;
  }

private:
  std::string archive_;
  ByteSource source_;
  LogCapture log_;
  ZipFile* zip_;
};

// A fixed seed makes the bytes the same on every run. Taking the low byte of each draw gives data
// that deflate cannot shrink.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

TEST(ZipReader, ListsTheDirectoryAndReadsStoredAndDeflatedMembers) {
  const std::string text = "The quick brown fox jumps over the lazy dog.\n";
  const std::string binary = randomBytes(100000, 7);  // incompressible: read in several chunks
  std::string large;
  for (int i = 0; i < 20000; ++i) large += "line " + std::to_string(i) + "\n";
  OpenedZip zip(ZipArchive({ZipMember("stored.txt", text, false), ZipMember("random.bin", binary),
                            ZipMember("dir/large.txt", large), ZipMember("empty", "")}));
  ASSERT_NE(zip.get(), nullptr);
  ASSERT_EQ(zip.get()->totalEntries, 4);
  EXPECT_STREQ(zip.get()->entries[0].name, "stored.txt");
  EXPECT_EQ(zip.get()->entries[0].method, 0);
  EXPECT_STREQ(zip.get()->entries[2].name, "dir/large.txt");
  EXPECT_EQ(zip.get()->entries[2].method, 8);
  EXPECT_STREQ(zip.get()->entries[2].comment, "");
  EXPECT_TRUE(zip.log().contains("Opened ZIP file with 4 entries"));
  // The log numbers entries from 1, so index 2 appears as "Entry #3".
  EXPECT_TRUE(zip.log().contains("Entry #3: dir/large.txt"));

  EXPECT_EQ(zip.read("stored.txt"), text);
  // The compressed data of random.bin exceeds three 16384-byte units, so reading it takes more
  // than one pass.
  EXPECT_GT(zip.get()->entries[1].compressedSize, 16384u * 3);
  EXPECT_EQ(zip.read("random.bin"), binary);
  EXPECT_EQ(zip.read("dir/large.txt"), large);
  EXPECT_EQ(zip.read("DIR/LARGE.TXT"), large);  // names compare without regard to case
  EXPECT_EQ(zip.read("empty"), "");
}

// The payload mixes random bytes with a long run, so the deflated member is large and must be read
// through the source in parts.
TEST(ZipReader, ReadsThroughFileAndFunctionSources) {
  testsupport::TempDir dir;
  const std::string payload = randomBytes(40000, 3) + std::string(50000, 'z');
  const std::string archive = ZipArchive({ZipMember("a", "first"), ZipMember("b", payload)});
  for (Via via : {Via::File, Via::Function}) {
    DocumentSource source(archive, via, dir, "archive.zip");
    ZipFile* zip = ZipFile_Open(source.get(), nullptr);
    ASSERT_NE(zip, nullptr) << viaName(via);
    char* data = nullptr;
    ASSERT_EQ(ZipFile_ReadItem(zip, "b", &data), static_cast<int64_t>(payload.size())) << viaName(via);
    EXPECT_EQ(std::string(data, payload.size()), payload);
    KvoMemFree(data);
    ZipFile_Close(zip);
  }
}

// directoryOffset steps back from the end over the 22-byte end record, the 46-byte fixed directory
// header and the 5-byte name "a.txt".
TEST(ZipReader, OpenFailuresAreLoggedAndGiveNoHandle) {
  const std::string good = ZipArchive({ZipMember("a.txt", "alpha")});
  const size_t directoryOffset = good.size() - 22 - 46 - 5;
  auto patched = [&](size_t at, const std::string& with) {
    std::string copy = good;
    copy.replace(at, with.size(), with);
    return copy;
  };
  struct Case {
    const char* name;
    std::string archive;
    const char* message;
  };
  // good.size() - 6 is the end record's directory offset and good.size() - 12 its entry count.
  // Offsets +28 and +32 in the directory header hold the name and comment lengths. An archive
  // comment moves the end record away from the last 22 bytes.
  const std::vector<Case> cases = {
      {"Empty", "", "Unable to read first two bytes - file too short?"},
      {"OneByte", "P", "Unable to read first two bytes - file too short?"},
      {"NotPk", "MZ" + good.substr(2), "Invalid file signature - not a ZIP file."},
      {"ShorterThanEndRecord", good.substr(0, 21),
       "Unable to read all of the EOCD block - file too short to be ZIP file."},
      {"ArchiveComment", ZipArchive({ZipMember("a.txt", "alpha")}, "a comment"),
       "Invalid EOCD header signature - file is corrupt or not a ZIP file."},
      {"DirectoryPastEnd", patched(good.size() - 6, bytes({0xFF, 0xFF, 0xFF, 0x00})),
       "Directory header 1/1 is truncated - the ZIP file is corrupt."},
      {"DirectoryCut", patched(good.size() - 6, bytes({static_cast<int>(good.size() - 30), 0, 0, 0})),
       "Directory header 1/1 is truncated - the ZIP file is corrupt."},
      {"MoreEntriesThanHeaders", patched(good.size() - 12, bytes({2, 0})),
       "Directory header 2/2 is truncated - the ZIP file is corrupt."},
      {"BadDirectorySignature", patched(directoryOffset, "XXXX"),
       "Directory header 1/1 has an invalid signature - the ZIP file is corrupt."},
      {"NameBeyondEnd", patched(directoryOffset + 28, bytes({0xFF, 0x7F})),
       "Directory header 1/1 has a truncated file name - the ZIP file is corrupt."},
      {"CommentBeyondEnd", patched(directoryOffset + 32, bytes({0x00, 0x40})),
       "Directory header 1/1 has a truncated comment - the ZIP file is corrupt."},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases)
    for (Via via : {Via::Memory, Via::File, Via::Function}) {
      DocumentSource source(c.archive, via, dir);
      LogCapture log;
      ZipFile* zip = ZipFile_Open(source.get(), log.logger());
      EXPECT_EQ(zip, nullptr) << c.name << " via " << viaName(via);
      EXPECT_TRUE(log.contains(std::string("ZipFile_Open: #50001 ") + c.message)) << c.name << " via " << viaName(via);
      ZipFile_Close(zip);

      // Detection opens archives for lookups only; it refuses the same
      // archives with the same messages.
      LogCapture detectLog;
      // At info level detection takes its lookup-only path, which must refuse these archives with
      // the same messages as a full open.
      Logger_SetLogLevel(detectLog.logger(), LOG_LEVEL_INFO);
      ZipFile* cache = nullptr;
      EXPECT_EQ(FileSig_VerifyDocx(nullptr, source.get(), detectLog.logger(), &cache), 0);
      // A failed open leaves nothing in the cache for later rows to reuse.
      EXPECT_EQ(cache, nullptr) << c.name << " via " << viaName(via);
      EXPECT_TRUE(detectLog.contains(std::string("ZipFile_Open: #50001 ") + c.message))
          << c.name << " via " << viaName(via) << " (detection)";
    }
}

// Detection finds the few members it needs in the directory's raw bytes: by
// whole name without regard to case, never by a name's start. With debug
// lines wanted the archive is listed entry by entry as before.
TEST(ZipReader, DetectionLooksMembersUpInTheRawDirectory) {
  // "mimetype2" checks that a lookup never matches by a name's start, and the upper-case
  // content-types name checks case-insensitive matching. "MimeType", stored, is the member
  // "mimetype" must find.
  const std::string archive =
      ZipArchive({ZipMember("mimetype2", "not this one"), ZipMember("[CONTENT_TYPES].XML", contentTypes(kDocxMain)),
                  ZipMember("MimeType", "application/vnd.oasis.opendocument.text", false)});
  testsupport::TempDir dir;
  for (Via via : {Via::Memory, Via::File, Via::Function}) {
    DocumentSource source(archive, via, dir);
    for (int level : {LOG_LEVEL_INFO, LOG_LEVEL_DEBUG}) {
      SCOPED_TRACE(std::string(viaName(via)) + (level == LOG_LEVEL_DEBUG ? " debug" : " info"));
      LogCapture log;
      Logger_SetLogLevel(log.logger(), level);
      ZipFile* cache = nullptr;
      EXPECT_EQ(FileSig_VerifyDocx(nullptr, source.get(), log.logger(), &cache), 1);
      ASSERT_NE(cache, nullptr);
      EXPECT_EQ(cache->totalEntries, 3);
      // Only at debug level is the entry table built; at info level members are found in the raw
      // directory bytes alone.
      EXPECT_EQ(cache->entries != nullptr, level == LOG_LEVEL_DEBUG);
      EXPECT_EQ(log.contains("Entry #2: [CONTENT_TYPES].XML"), level == LOG_LEVEL_DEBUG);
      char* data = nullptr;
      // 39 is the length of "application/vnd.oasis.opendocument.text".
      ASSERT_EQ(ZipFile_ReadItem(cache, "mimetype", &data), 39);
      EXPECT_STREQ(data, "application/vnd.oasis.opendocument.text");
      KvoMemFree(data);
      // "mime" begins two member names, yet a whole-name lookup finds neither.
      EXPECT_EQ(ZipFile_ReadItem(cache, "mime", &data), -1);
      EXPECT_TRUE(log.contains("No such entry: \"mime\""));
      ZipFile_Close(cache);
    }
  }
}

TEST(ZipReader, DirectoryIsReadInOnePiece) {
  std::vector<ZipMember> members;
  for (int i = 0; i < 3000; ++i) members.emplace_back("icons/res/entry" + std::to_string(i) + ".png", "x", false);
  const std::string archive = ZipArchive(members);
  // The same archive with its directory size recorded as 0: read in pieces
  // as large as the window, to the same entries.
  std::string unsized = archive;
  // size - 10 is the end record's directory size field. Zeroing it makes the reader fall back to
  // window-sized pieces.
  unsized.replace(unsized.size() - 10, 4, std::string(4, '\0'));
  testsupport::TempDir dir;
  for (const std::string& document : {archive, unsized}) {
    DocumentSource source(document, Via::Function, dir);
    ZipFile* zip = ZipFile_Open(source.get(), nullptr);
    ASSERT_NE(zip, nullptr);
    ASSERT_EQ(zip->totalEntries, 3000);
    EXPECT_STREQ(zip->entries[2999].name, "icons/res/entry2999.png");
    EXPECT_STREQ(zip->entries[0].name, "icons/res/entry0.png");
    // First two bytes, end record, directory.
    EXPECT_LE(source.reads().size(), 4u);
    ZipFile_Close(zip);
  }
}

TEST(ZipReader, EmptyArchiveHasNoMembers) {
  OpenedZip zip(ZipArchive({}));
  ASSERT_NE(zip.get(), nullptr);
  EXPECT_EQ(zip.get()->totalEntries, 0);
  EXPECT_EQ(zip.read("mimetype"), std::nullopt);
  EXPECT_TRUE(zip.log().contains("ZipFile_ReadItem: #50002 No such entry: \"mimetype\""));
}

// These members record their sizes after the data, so the directory's sizes are the ones used. The
// oversized member is refused without harming reads of the member after it.
TEST(ZipReader, MembersWithDataDescriptorsAreReadWithTheDirectorySizes) {
  ZipMember deflated("deflated.txt", "sizes follow the deflated data");
  deflated.dataDescriptor = true;
  ZipMember stored("stored.txt", "sizes follow the stored data", false);
  stored.dataDescriptor = true;
  ZipMember inflatesTooFar("bomb", "");
  inflatesTooFar.rawData = deflateBomb(20);
  inflatesTooFar.declaredSize = 1024;
  inflatesTooFar.dataDescriptor = true;
  OpenedZip zip(ZipArchive({deflated, stored, inflatesTooFar, ZipMember("after.txt", "after")}));
  ASSERT_NE(zip.get(), nullptr);
  EXPECT_EQ(zip.read("deflated.txt"), "sizes follow the deflated data");
  EXPECT_EQ(zip.read("stored.txt"), "sizes follow the stored data");
  EXPECT_EQ(zip.read("bomb"), std::nullopt);
  EXPECT_TRUE(zip.log().contains("Item \"bomb\" is larger than the limit"));
  EXPECT_EQ(zip.read("after.txt"), "after");
}

// Each failing read is followed by a good one to show the handle still works. elsewhere points
// past the end, and misplaced points into the middle of good.txt's local header.
TEST(ZipReader, MemberFailuresLeaveTheHandleUsable) {
  ZipMember corrupt("corrupt.bin", "");
  corrupt.rawData = bytes({0xFF, 0xFF, 0xFF, 0xFF});
  ZipMember elsewhere("elsewhere.txt", "x");
  elsewhere.localHeaderOffset = 0x7FFFFFF0;
  ZipMember misplaced("misplaced.txt", "x");
  misplaced.localHeaderOffset = 4;  // inside the first local header
  OpenedZip zip(ZipArchive({ZipMember("good.txt", "fine"), corrupt, elsewhere, misplaced}));
  ASSERT_NE(zip.get(), nullptr);

  struct Case {
    const char* member;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"missing.txt", "ZipFile_ReadItem: #50002 No such entry: \"missing.txt\""},
      {"corrupt.bin", "ZipFile_ReadItem/ZLIB: #50009 Invalid or inomplete deflate data"},
      {"elsewhere.txt", "ZipFile_ReadItem: #50002 Truncated local header for item \"elsewhere.txt\""},
      {"misplaced.txt", "ZipFile_ReadItem: #50002 Invalid local header signature for item \"misplaced.txt\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zip.read(c.member), std::nullopt) << c.member;
    EXPECT_TRUE(zip.log().contains(c.message)) << c.member;
    EXPECT_EQ(zip.read("good.txt"), "fine") << "after " << c.member;
  }
  char* data = nullptr;
  // A null handle gives 0, not a negative length, and leaves data null. Closing a null handle is
  // tolerated.
  EXPECT_EQ(ZipFile_ReadItem(nullptr, "good.txt", &data), 0);
  EXPECT_EQ(data, nullptr);
  ZipFile_Close(nullptr);
}

TEST(ZipReader, MemberCutByTheEndGivesWhatIsThere) {
  ZipMember cut("cut", "");
  cut.deflate = false;
  cut.declaredSize = 1000;
  cut.rawData = std::string(10, 'c');
  std::string archive = ZipArchive({cut});
  // Claim 1000 compressed bytes where 10 and the directory follow.
  archive.replace(18, 4, bytes({0xE8, 0x03, 0x00, 0x00}));
  OpenedZip zip(archive);
  ASSERT_NE(zip.get(), nullptr);
  const auto data = zip.read("cut");
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(data->substr(0, 10), std::string(10, 'c'));
  // The result is everything after the 30-byte header and 3-byte name to the end of the archive:
  // the 10 data bytes followed by the directory and end record.
  EXPECT_EQ(data->size(), archive.size() - 30 - 3);
}

TEST(ZipReader, MemberThatInflatesBeyondTheLimitIsRefused) {
  // About 20 KiB of deflate data that would give 20 MiB; it declares 1 KiB.
  ZipMember bomb("bomb", "");
  bomb.rawData = deflateBomb(20);
  bomb.declaredSize = 1024;
  ZipMember declared("declared", "small");
  // This member declares one byte over the limit and is refused although its real data is tiny.
  declared.declaredSize = ZIP_MAX_MEMBER_SIZE + 1;
  OpenedZip zip(ZipArchive({bomb, declared, ZipMember("fine", "ok")}));
  ASSERT_NE(zip.get(), nullptr);
  // The compressed data stays far below the limit, so the refusal can only come from checking the
  // output while inflating.
  EXPECT_LT(zip.get()->entries[0].compressedSize, 200u * 1024u);
  EXPECT_EQ(zip.read("bomb"), std::nullopt);
  // 16777216 bytes is 16 MiB.
  EXPECT_TRUE(zip.log().contains("ZipFile_ReadItem: #50009 Item \"bomb\" is larger than the limit of 16777216 bytes"));
  EXPECT_EQ(zip.read("declared"), std::nullopt);
  EXPECT_TRUE(zip.log().contains("Item \"declared\" is larger than the limit"));
  EXPECT_EQ(zip.read("fine"), "ok");
}

TEST(ZipReader, OverlappingEntriesShareData) {
  // Two directory entries naming the same local header: both read the same bytes.
  ZipMember first("first", "shared data");
  ZipMember alias("alias", "ignored");
  // Offset 0 is first's local header, so alias's own data is never reached and both names read
  // "shared data".
  alias.localHeaderOffset = 0;
  OpenedZip zip(ZipArchive({first, alias}));
  ASSERT_NE(zip.get(), nullptr);
  EXPECT_EQ(zip.read("alias"), "shared data");
  EXPECT_EQ(zip.read("first"), "shared data");
}

}  // namespace
