// CheckItem and LoadItem: what counts as gone, what is read, and the owner
// and access lists of a file.
#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "file_systems.h"
#include "folder_fixture.h"

namespace foldertest {
namespace {

// One access-list entry as the connector reports it, compared on all three fields.
struct Acl {
  std::string name;
  bool group;
  bool deny;
  bool operator==(const Acl& other) const { return name == other.name && group == other.group && deny == other.deny; }
};
std::ostream& operator<<(std::ostream& out, const Acl& acl) {
  return out << (acl.deny ? "deny " : "allow ") << (acl.group ? "group " : "user ") << acl.name;
}

// Keeps the list order, so the tests check the order of entries as well as their content.
std::vector<Acl> AclsOf(const VyrImportItem* item) {
  std::vector<Acl> out;
  for (const VyrAcl* acl = item->aclHead; acl != nullptr; acl = acl->next) {
    out.push_back({acl->name, acl->isGroup != 0, acl->deny != 0});
  }
  return out;
}

// O_PATH opens the path without needing read permission on it; an unopenable path gives "".
std::string FileSystemAt(const std::string& path) {
  int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return "";
  std::string found = folderconnector::FileSystemNow(fd);
  close(fd);
  return found;
}

// The modification time in whole seconds, used as the timestamp a stored record carries.
time_t ModTime(const std::string& path) {
  struct stat st;
  stat(path.c_str(), &st);
  return st.st_mtime;
}

// Runs body as the account nobody in a child; its exit code.
template <typename Body>
int AsNobody(Body body) {
  // Forking keeps the change of account inside the child. The group is dropped before the user
  // because a process that is no longer root cannot change its group. Exit codes 90 and 99 set
  // apart a failed switch and an abnormal end from the body's own codes. _exit skips the exit
  // handlers the child inherited from the test process.
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(90);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// The cases below show the rules. The same modification time gives 0, a record one second older
// gives 1, and a text timestamp gives 0. A missing file gives 2 when its directory exists, when
// its directory is missing, or when its parent is a regular file. Ids with "..", outside the tree,
// under a sibling that only shares the tree's prefix, or the tree itself all give 3022.
TEST_F(FolderTest, CheckItemAnswersGoneOnlyForFilesKnownToBeMissing) {
  std::string file = write("dir/a.txt", "x");
  write("dir/sub/keep.txt", "y");
  const uint64_t mod = static_cast<uint64_t>(ModTime(file));
  ConnectionHandle connection = VyrConnect(kConnector, 0);
  ASSERT_NE(nullptr, connection);
  struct Case {
    std::string id;
    int kind;
    uint64_t seconds;
    int expected;
  } cases[] = {
      {file, 1, mod, 0},
      {file, 1, mod - 1, 1},
      {file, 3, 0, 0},
      {at("dir/gone.txt"), 1, mod, 2},
      {at("dir/gone.txt"), 3, 0, 2},
      {at("nodir/gone.txt"), 1, mod, 2},
      {at("dir/a.txt/below"), 1, mod, 2},
      {at("dir/../dir/a.txt"), 1, mod, 3022},
      {"/etc/passwd", 1, mod, 3022},
      {tree_ + "x/a.txt", 1, mod, 3022},
      {tree_, 1, mod, 3022},
  };
  for (const Case& c : cases) {
    VyrImportItem* item = stored(c.id, c.kind, c.seconds);
    EXPECT_EQ(c.expected, VyrCheckItem(kConnector, connection, item)) << c.id << " kind " << c.kind;
    VyrImportItem_Delete(item);
  }
  // These log lines come from the missing-file cases and from the case where the record is one
  // second older than the file.
  EXPECT_TRUE(logged("File deleted or read protected - \"" + at("dir/gone.txt") + "\""));
  EXPECT_TRUE(logged("Changed file (mod="));

  // A record tells the file system its file was read from: a missing file
  // is gone only when the place it is missing from is still on it.
  const std::string here = FileSystemAt(at("dir"));
  ASSERT_NE("", here);
  // Type and source alone, as records made before named their mount.
  const std::string hereBefore = here.substr(0, here.find(' ', here.find(' ') + 1));
  // Same type and source as here but different text after them, so only the mount part disagrees.
  const std::string elsewhere = hereBefore + " / /elsewhere";
  // A record naming this file system, or only its type and source, still lets a missing file count
  // as gone. A record naming another file system gives 3022, and the log names the nearest
  // directory that still exists: dir, or the tree itself for nodir/deeper. An existing file still
  // gives 0 whatever its record names.
  struct Recorded {
    std::string id;
    std::string fileSystem;
    int expected;
    std::string place;  // named in the refusal
  } recorded[] = {
      {at("dir/gone.txt"), here, 2, ""},
      {at("dir/a.txt/below"), here, 2, ""},
      {at("dir/gone.txt"), hereBefore, 2, ""},
      {at("dir/gone.txt"), elsewhere, 3022, at("dir")},
      {at("dir/gone.txt"), "tmpfs elsewhere", 3022, at("dir")},
      {at("dir/a.txt/below"), "tmpfs elsewhere", 3022, at("dir")},
      {at("nodir/deeper/gone.txt"), "nfs server:/export", 3022, tree_},
      {file, "tmpfs elsewhere", 0, ""},
  };
  for (const Recorded& r : recorded) {
    VyrImportItem* item = stored(r.id, 1, mod);
    VyrImportItem_AddProperty(item, "FileSystem", r.fileSystem.c_str());
    EXPECT_EQ(r.expected, VyrCheckItem(kConnector, connection, item)) << r.id << " on " << r.fileSystem;
    if (!r.place.empty()) {
      EXPECT_TRUE(logged("File \"" + r.id + "\" is missing, but \"" + r.place + "\" is now on file system \"" + here +
                         "\", not on \"" + r.fileSystem + "\" where it was imported from; is its file system mounted?"))
          << r.id;
    }
    VyrImportItem_Delete(item);
  }

  // A file that cannot be looked at is not gone.
  if (geteuid() == 0) {
    ASSERT_EQ(0, chmod(dir_->path().c_str(), 0755));
    ASSERT_EQ(0, chmod(at("dir").c_str(), 0700));
    int rc = AsNobody([&] {
      VyrImportItem* item = stored(file, 1, mod);
      int answer = VyrCheckItem(kConnector, connection, item);
      // 10 + answer puts the wrong answer into the exit code, so a failure shows what VyrCheckItem
      // returned.
      return answer == 3022 ? 0 : 10 + answer;
    });
    EXPECT_EQ(0, rc);
    chmod(at("dir").c_str(), 0755);
  }

  // Nor is a file whose start directory has gone, or was replaced (an
  // unmounted share leaves an empty directory behind).
  ASSERT_EQ(0, rename(tree_.c_str(), (tree_ + ".away").c_str()));
  VyrImportItem* item = stored(at("dir/a.txt"), 1, mod);
  EXPECT_EQ(3022, VyrCheckItem(kConnector, connection, item));
  ASSERT_EQ(0, mkdir(tree_.c_str(), 0755));
  EXPECT_EQ(3022, VyrCheckItem(kConnector, connection, item));
  EXPECT_TRUE(logged("is no longer the directory the connection was opened on"));
  VyrImportItem_Delete(item);
  VyrDisconnect(kConnector, connection);
}

TEST_F(FolderTest, LoadItemReadsTheContentAndTheTimeOfRegularFilesInsideTheTree) {
  // The embedded NUL and the explicit length of 7 check that content is read as bytes, not as a C
  // string.
  write("a.bin", std::string("one\0two", 7));
  write("empty.txt", "");
  write("outside.txt", "secret");
  ASSERT_EQ(0, symlink(at("outside.txt").c_str(), at("link.txt").c_str()));
  ASSERT_EQ(0, mkfifo(at("pipe").c_str(), 0644));
  int big = open(at("huge.bin").c_str(), O_CREAT | O_WRONLY, 0644);
  // 1LL << 31 is 2147483648 bytes. The file is made by ftruncate without writing, and this exact
  // size is already refused below.
  ASSERT_EQ(0, ftruncate(big, 1LL << 31));
  close(big);

  VyrImportItem* item = VyrImportItem_New(at("a.bin").c_str(), nullptr);
  // VyrLoadItem is passed a null connection.
  ASSERT_EQ(0, VyrLoadItem(kConnector, nullptr, item)) << lastError();
  ASSERT_NE(nullptr, item->valueHead);
  EXPECT_STREQ("content", item->valueHead->name);
  EXPECT_EQ(std::string("one\0two", 7), std::string(item->valueHead->data.bytes, item->valueHead->size));
  EXPECT_NE(0u, item->flags & VYR_ITEM_HAS_VALUES);
  EXPECT_NE(0u, item->flags & VYR_ITEM_HAS_TIMESTAMP);
  // Kind 3 is the text form that stored() also writes.
  EXPECT_EQ(3u, item->timestamp.kind);
  // The file system it was read from, once, also when the item holds the
  // one its record kept.
  const std::string fileSystem = FileSystemAt(at("a.bin"));
  // Collects every FileSystem property, so the checks below count duplicates as well as values.
  auto fileSystems = [](const VyrImportItem* loaded) {
    std::vector<std::string> found;
    for (const VyrProperty* p = loaded->properties; p != nullptr; p = p->next) {
      if (strcmp(p->name, "FileSystem") == 0) found.push_back(p->value);
    }
    return found;
  };
  EXPECT_EQ(fileSystems(item), std::vector<std::string>{fileSystem});
  VyrImportItem_Delete(item);
  item = VyrImportItem_New(at("a.bin").c_str(), nullptr);
  // The value the record kept is replaced by the current one, not added to it.
  VyrImportItem_AddProperty(item, "FileSystem", "tmpfs before");
  ASSERT_EQ(0, VyrLoadItem(kConnector, nullptr, item)) << lastError();
  EXPECT_EQ(fileSystems(item), std::vector<std::string>{fileSystem});
  VyrImportItem_Delete(item);

  // An empty regular file still yields a content value of size 0.
  item = VyrImportItem_New(at("empty.txt").c_str(), nullptr);
  ASSERT_EQ(0, VyrLoadItem(kConnector, nullptr, item));
  ASSERT_NE(nullptr, item->valueHead);
  EXPECT_EQ(0u, item->valueHead->size);
  VyrImportItem_Delete(item);

  ASSERT_EQ(0, mkdir((dir_->path() + "/elsewhere").c_str(), 0755));
  std::ofstream(dir_->path() + "/elsewhere/x.txt") << "outside";
  // linkdir is a link to a directory outside the tree, so linkdir/x.txt is reached only through
  // the link.
  ASSERT_EQ(0, symlink((dir_->path() + "/elsewhere").c_str(), at("linkdir").c_str()));
  // A link, a pipe, a missing file, the oversized file and a path through a linked directory each
  // give 3022 and no value.
  for (const char* name : {"link.txt", "pipe", "missing.txt", "huge.bin", "linkdir/x.txt"}) {
    item = VyrImportItem_New(at(name).c_str(), nullptr);
    EXPECT_EQ(3022, VyrLoadItem(kConnector, nullptr, item)) << name;
    EXPECT_EQ(nullptr, item->valueHead) << name;
    VyrImportItem_Delete(item);
  }
  EXPECT_TRUE(logged("Skipping file larger than 2GB - \"" + at("huge.bin") + "\""));
  // The ".." and "." spellings are refused even though they resolve to a file inside the tree, and
  // each refusal is logged with the id as given.
  for (std::string id : {std::string("/etc/hostname"), at("../tree/a.bin"), at("./a.bin")}) {
    item = VyrImportItem_New(id.c_str(), nullptr);
    EXPECT_EQ(3022, VyrLoadItem(kConnector, nullptr, item)) << id;
    EXPECT_TRUE(logged("Item is outside the start path \"" + tree_ + "\" - \"" + id + "\""));
    VyrImportItem_Delete(item);
  }
}

TEST_F(FolderTest, AccessListsNameExistingAccountsAndDenyWhatDoesNotGrantReading) {
  // Named entries for daemon and nobody need these accounts to exist.
  if (getpwnam("daemon") == nullptr || getpwnam("nobody") == nullptr || getgrnam("daemon") == nullptr) {
    GTEST_SKIP() << "the accounts daemon and nobody are missing";
  }
  std::string file = write("acl.txt", "x");
  // Owner and group are set to root, so the owner is "root" and the owning group is the group with
  // id 0.
  ASSERT_EQ(0, chown(file.c_str(), 0, 0));
  // Owner rw, daemon r, nobody none, owning group r, group daemon r, mask r,
  // others none; the owner granted twice must come once.
  acl_t acl = acl_from_text("u::rw-,u:daemon:r--,u:nobody:---,u:root:r--,g::r--,g:daemon:r--,m::r--,o::---");
  ASSERT_NE(nullptr, acl);
  if (acl_set_file(file.c_str(), ACL_TYPE_ACCESS, acl) != 0) {
    acl_free(acl);
    GTEST_SKIP() << "the file system keeps no access lists";
  }
  acl_free(acl);
  // The name of group id 0, whatever this system calls it.
  std::string rootGroup = getgrgid(0)->gr_name;
  VyrImportItem* item = VyrImportItem_New(file.c_str(), nullptr);
  ASSERT_EQ(0, VyrLoadItem(kConnector, nullptr, item)) << lastError();
  // root comes once even though it is granted both as owner and by name. A named entry with no
  // rights (nobody) becomes a deny. Others with no rights become a denied Everyone.
  EXPECT_EQ((std::vector<Acl>{{"root", false, false},
                              {"daemon", false, false},
                              {"nobody", false, true},
                              {rootGroup, true, false},
                              {"daemon", true, false},
                              {"Everyone", true, true}}),
            AclsOf(item));
  VyrImportItem_Delete(item);
  EXPECT_TRUE(logged("File owner is root"));

  // The mask takes reading away from named entries; mode bits alone give
  // the owner, the owning group and Everyone.
  acl = acl_from_text("u::rw-,u:daemon:r--,g::r--,m::---,o::r--");
  ASSERT_EQ(0, acl_set_file(file.c_str(), ACL_TYPE_ACCESS, acl));
  acl_free(acl);
  item = VyrImportItem_New(file.c_str(), nullptr);
  ASSERT_EQ(0, VyrLoadItem(kConnector, nullptr, item));
  EXPECT_EQ((std::vector<Acl>{
                {"root", false, false}, {"daemon", false, true}, {"Everyone", true, false}, {rootGroup, true, true}}),
            AclsOf(item));
  VyrImportItem_Delete(item);
}

TEST_F(FolderTest, AnUnreadableSubdirectoryIsSkippedWithItsSubtree) {
  write("a.txt", "a");
  write("locked/hidden.txt", "h");
  write("locked/deeper/more.txt", "m");
  write("open/b.txt", "b");
  // The temporary directory is opened to others so a switched account can reach the tree.
  ASSERT_EQ(0, chmod(dir_->path().c_str(), 0755));
  if (geteuid() != 0) {
    // Without root, mode 0 is enough to make the directory unreadable. It is restored afterwards
    // so the temporary directory can be removed.
    ASSERT_EQ(0, chmod(at("locked").c_str(), 0));
    EXPECT_EQ((std::vector<std::string>{"a.txt", "open/b.txt"}), scan());
    chmod(at("locked").c_str(), 0755);
    return;
  }
  ASSERT_EQ(0, chmod(at("locked").c_str(), 0700));
  // Root can read any directory, so the scan runs as nobody. logged() in the child searches the
  // child's own copy of the log, which its scan filled.
  int rc = AsNobody([&] {
    std::vector<std::string> ids = scan();
    bool reported = logged("Unable to read directory \"" + at("locked") + "\" : Permission denied");
    return ids == std::vector<std::string>{"a.txt", "open/b.txt"} && reported ? 0 : 1;
  });
  EXPECT_EQ(0, rc);
}

}  // namespace
}  // namespace foldertest

namespace foldertest {
namespace {

TEST_F(FolderTest, AMonitorThatCannotStartLeavesNoConnectionBehind) {
  ASSERT_EQ(0, chmod(dir_->path().c_str(), 0755));
  // Mode 0311 lets the directory be entered but not listed, by the owner too. Root ignores these
  // bits, hence AsNobody below.
  ASSERT_EQ(0, chmod(tree_.c_str(), 0311));  // reachable, not listable
  // Each failing step returns its own code from 1 to 4. A failed monitor connect must still log,
  // disconnecting a null connection must succeed, and a plain connection must then open.
  auto attempt = [&] {
    if (VyrConnect(kConnector, 1) != nullptr) return 1;
    if (!logged("Unable to open directrory for monitoring: \"" + tree_ + "\"")) return 2;
    if (VyrDisconnect(kConnector, nullptr) != 0) return 3;
    ConnectionHandle scan = VyrConnect(kConnector, 0);  // nothing is left open
    if (scan == nullptr) return 4;
    VyrDisconnect(kConnector, scan);
    return 0;
  };
  EXPECT_EQ(0, geteuid() == 0 ? AsNobody(attempt) : attempt());
  // Restored so the temporary directory can be removed.
  chmod(tree_.c_str(), 0755);
}

}  // namespace
}  // namespace foldertest
