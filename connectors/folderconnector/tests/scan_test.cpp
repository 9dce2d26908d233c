// Properties, connections and the scan of a tree through the framework.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

#include "folder_fixture.h"

namespace foldertest {
namespace {

using Ids = std::vector<std::string>;

// Index i runs through 0 to 6, and the names, flags and descriptions are matched by position, so
// any reordering of the connector's properties breaks this loop.
TEST_F(FolderTest, DescribesItsSevenPropertiesThenNoMore) {
  const char* names[] = {"StartPath",     "FileShareAlias", "Mount",   "FileShareUser",
                         "FileSharePass", "Excludes",       "Includes"};
  // The flag each property reports, in the same order as the names; the test pins only these
  // values.
  const int flags[] = {1, 0, 1, 0, 0, 1, 1};
  for (int i = 0; i < 7; ++i) {
    char name[64], example[256], description[4096];
    int flag = -1;
    ASSERT_EQ(0, VyrDescribeProperty(kConnector, i, name, sizeof name, example, sizeof example, &flag, description,
                                     sizeof description));
    EXPECT_STREQ(names[i], name);
    EXPECT_EQ(flags[i], flag) << name;
    EXPECT_NE('\0', description[0]);
  }
  // An eight-byte description buffer gets seven characters and the terminator, as "Files o" shows,
  // while the example still fills its larger buffer whole.
  char small[8];
  char name[64], example[256];
  int flag = 0;
  ASSERT_EQ(0,
            VyrDescribeProperty(kConnector, 5, name, sizeof name, example, sizeof example, &flag, small, sizeof small));
  EXPECT_STREQ("Files o", small);
  EXPECT_STREQ("*.exe;*.obj;*.lib;*.dll;*.tmp;*~;~*", example);
  // The connector's own answer; the framework wraps it into its own error.
  DescribePropertyFn describe = VyrGetConnector(kConnector)->entry.DescribeProperty;
  // An index one past the last, a negative one and one far out of range all get the same code and
  // the same log line.
  for (int index : {7, -1, 100}) {
    EXPECT_EQ(3002, describe(index, name, sizeof name, example, sizeof example, &flag, small, sizeof small));
    EXPECT_TRUE(logged("No more items"));
  }
}

TEST_F(FolderTest, ScansEachDirectorysFilesBeforeItsSubdirectoriesInReverseOrder) {
  for (const char* file : {"b.txt", "A.txt", "a/one.txt", "a/deep/two.txt", "B/three.txt", "c/four.txt", ".hidden"}) {
    write(file, file);
  }
  // Each directory's files come first (dot-files included), then its subdirectories in reverse
  // order without regard to case ("c", "B", "a"), so "a/one.txt" is listed before
  // "a/deep/two.txt".
  EXPECT_EQ((Ids{".hidden", "A.txt", "b.txt", "c/four.txt", "B/three.txt", "a/one.txt", "a/deep/two.txt"}), scan());
}

TEST_F(FolderTest, ItemsCarryTheLastWriteTimeAndTheSharedPathOfTheFile) {
  std::string file = write("sub/dir/report.doc", "x");
  // UTIME_OMIT leaves the access time alone, and the second entry sets the modification time to
  // 1700000000 seconds, which the item must carry as the UTC text checked below.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), times, 0));
  // The alias is joined to the file's path below the start directory, with slashes turned to
  // backslashes, to give the "SharedAs" value.
  property("FileShareAlias", "\\\\fileserver\\docs");
  ConnectionHandle connection = VyrConnect(kConnector, 0);
  ASSERT_NE(nullptr, connection);
  VyrImportItem* item = VyrFirstItem(kConnector, connection);
  ASSERT_NE(nullptr, item);
  EXPECT_EQ(file, item->id);
  EXPECT_EQ(3u, item->timestamp.kind);
  EXPECT_STREQ("2023-11-14T22:13:20Z", item->timestamp.value.text);
  EXPECT_NE(0u, item->flags & VYR_ITEM_HAS_TIMESTAMP);
  ASSERT_NE(nullptr, item->properties);
  EXPECT_STREQ("SharedAs", item->properties->name);
  EXPECT_STREQ("\\\\fileserver\\docs\\sub\\dir\\report.doc", item->properties->value);
  VyrImportItem_Delete(item);
  VyrDisconnect(kConnector, connection);
}

TEST_F(FolderTest, SkipsLinksSpecialFilesAndHugeFilesWithTheirReasons) {
  write("keep.txt", "k");
  write("outside/secret.txt", "s");
  // One link points at a file inside the tree and one at a directory outside it; neither is
  // followed, and the linked file is still found under its own path.
  ASSERT_EQ(0, symlink((tree_ + "/outside/secret.txt").c_str(), at("link.txt").c_str()));
  ASSERT_EQ(0, symlink("/etc", at("etclink").c_str()));
  ASSERT_EQ(0, mkfifo(at("pipe").c_str(), 0644));
  int socketFd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::string socketPath = at("sock");
  // The socket is bound only if its path fits sun_path; nothing below depends on it.
  if (socketPath.size() < sizeof address.sun_path) {
    memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  int big = open(at("huge.bin").c_str(), O_CREAT | O_WRONLY, 0644);
  // At 2^31 bytes "huge.bin" is skipped, while "almost.bin" at one byte less is kept, so the limit
  // starts at exactly 2^31.
  ASSERT_EQ(0, ftruncate(big, 1LL << 31));
  close(big);
  int below = open(at("almost.bin").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_EQ(0, ftruncate(below, (1LL << 31) - 1));
  close(below);

  EXPECT_EQ((Ids{"almost.bin", "keep.txt", "outside/secret.txt"}), scan());
  EXPECT_TRUE(logged("Skipping file larger than 2GB - \"" + at("huge.bin") + "\""));
  EXPECT_TRUE(logged("File skipped (check=0, attributemask=0x0000a1ff) - \"" + at("link.txt") + "\""));
  EXPECT_TRUE(logged("File skipped (check=0, attributemask=0x000011a4) - \"" + at("pipe") + "\""));
  // The directory link is never entered.
  EXPECT_FALSE(logged("Scanning directory \"" + at("etclink")));
  close(socketFd);
}

TEST_F(FolderTest, PatternListsDecideWhichFilesAreTaken) {
  for (const char* file : {"a.doc", "a.tmp", "backup~", "~lock", "b.PDF", "c.exe"}) write(file, "x");
  property("Excludes", "*.exe;*.obj;*.lib;*.dll;*.tmp;*~;~*");
  EXPECT_EQ((Ids{"a.doc", "b.PDF"}), scan());
  EXPECT_TRUE(logged("File not matched (excluded)"));
  // "*.pdf" takes "b.PDF", so includes match without regard to case.
  property("Includes", "*.doc;*.pdf");
  EXPECT_EQ((Ids{"a.doc", "b.PDF"}), scan());
  // Blanks before the first pattern are dropped, since "  *.pdf" still takes "b.PDF".
  property("Includes", "  *.pdf; *.doc");  // the blank after ";" belongs to the pattern
  EXPECT_EQ((Ids{"b.PDF"}), scan());
  // Splitting ";" gives only empty patterns, and they take no file.
  property("Includes", ";");
  EXPECT_EQ(Ids{}, scan());
  property("Includes", "**");
  // "*?" excludes every name of at least one character even though "**" includes it, so an exclude
  // wins over an include.
  property("Excludes", "*?");
  EXPECT_EQ(Ids{}, scan());
}

TEST_F(FolderTest, AnEmptyStartDirectoryEndsAtOnce) {
  EXPECT_EQ(Ids{}, scan());
  EXPECT_TRUE(logged("No more items found"));
}

TEST_F(FolderTest, ConnectChecksTheStartPathAndOpensOneConnectionAtATime) {
  property("StartPath", at("missing"));
  EXPECT_EQ(nullptr, VyrConnect(kConnector, 0));
  EXPECT_TRUE(logged("Unable to access start path \"" + at("missing") + "\" : No such file or directory"));
  // With no connection made, asking again fails too, and disconnecting null answers 0.
  EXPECT_EQ(nullptr, VyrConnect(kConnector, 1));
  EXPECT_EQ(0, VyrDisconnect(kConnector, nullptr));

  property("StartPath", write("file.txt", "x"));
  EXPECT_EQ(nullptr, VyrConnect(kConnector, 0));
  EXPECT_TRUE(logged("Start path is not a directory"));

  property("StartPath", tree_);
  ConnectionHandle first = VyrConnect(kConnector, 0);
  ASSERT_NE(nullptr, first);
  // While one connection is open, a second fails whatever the monitor flag; after the disconnect a
  // new one opens.
  EXPECT_EQ(nullptr, VyrConnect(kConnector, 1));
  EXPECT_EQ(nullptr, VyrConnect(kConnector, 0));
  VyrDisconnect(kConnector, first);
  ConnectionHandle again = VyrConnect(kConnector, 1);
  EXPECT_NE(nullptr, again);
  VyrDisconnect(kConnector, again);
}

TEST_F(FolderTest, ARelativeStartPathIsMadeAbsoluteAtConnect) {
  write("a.txt", "x");
  char saved[4096];
  ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
  // The relative path is resolved against this directory at connect; after the old directory is
  // restored, the item's id is still absolute.
  ASSERT_EQ(0, chdir(dir_->path().c_str()));
  property("StartPath", "tree/");
  ConnectionHandle connection = VyrConnect(kConnector, 0);
  ASSERT_EQ(0, chdir(saved));
  ASSERT_NE(nullptr, connection);
  VyrImportItem* item = VyrFirstItem(kConnector, connection);
  ASSERT_NE(nullptr, item);
  EXPECT_EQ(at("a.txt"), item->id);
  // Later calls run elsewhere and still find the file.
  EXPECT_EQ(0, VyrLoadItem(kConnector, connection, item)) << lastError();
  VyrImportItem_Delete(item);
  VyrDisconnect(kConnector, connection);
}

TEST_F(FolderTest, AShareOfTheShareMapIsScannedThroughItsDirectory) {
  write("sub/a.txt", "x");
  std::string registry = dir_->path() + "/registry.conf";
  // The registry file maps a share name to the local tree, and the scoped variable points the
  // connector at it for this test only.
  std::ofstream(registry) << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Pellam\\Orvoqel\\Shares]\nfileserver/docs=" << tree_
                          << "\n";
  testsupport::ScopedEnv env("ORVOQEL_REGISTRY", registry);
  property("Mount", "Yes");  // StartPath was local when first set
  property("FileShareUser", "someone");
  property("FileSharePass", "secret");
  // The UNC start path is resolved through the map, so the scan reads the local "sub" directory.
  property("StartPath", "\\\\fileserver\\docs\\sub");
  EXPECT_EQ((Ids{"sub/a.txt"}), scan());
  // A share missing from the map makes connect fail with the OS error, and the password never
  // reaches the log.
  property("StartPath", "\\\\fileserver\\other");
  EXPECT_EQ(nullptr, VyrConnect(kConnector, 0));
  EXPECT_TRUE(logged("OS error #2 mounting file share \"\\\\fileserver\\other\""));
  EXPECT_FALSE(logged("secret"));
}

}  // namespace
}  // namespace foldertest
