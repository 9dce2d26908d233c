/*
 * Exercises baselib's file helpers against real files in a per-test temporary directory. It covers
 * KvoStatFile's mode bits, size and whole-second times, and CreatePath and CopyDirTree on nested,
 * odd and blocked paths. It also covers the temp-directory and temp-file lookups driven by TMPDIR
 * and TMP, GetFileLine's line filtering, and KvoRelativeDirToAbsolute. Environment variables and
 * the working directory change only inside a scope, through ScopedEnv and ScopedCwd, so later
 * checks see the old state again. Each test checks both return codes and what is left on disk.
 */
#include "baselib/files.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// True only when stat succeeds and the path, after following any symlink, is a directory; a
// missing path or a regular file gives false.
bool isDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Changes the current directory for one scope.
class ScopedCwd {
public:
  // The old directory is captured before switching so the destructor can go back; std::filesystem
  // throws on failure, so a bad dir leaves the process where it was and no object is built.
  explicit ScopedCwd(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }

private:
  // Absolute directory restored on destruction; nested scopes unwind in reverse order of
  // construction.
  fs::path old_;
};

TEST(StatFile, RegularFileHasSizeAndTimes) {
  testsupport::TempDir dir;
  std::string path = dir.write("plain.txt", "hello");
  // Access time 1000000000 and modification time 1200000000 plus 999999999 ns; the near-full
  // fraction shows that KvoStatFile truncates to 1200000000 instead of rounding up.
  struct timespec times[2] = {{1000000000, 0}, {1200000000, 999999999}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  KvoFileStat st;
  ASSERT_EQ(KvoStatFile(&st, path.c_str()), 0);
  EXPECT_EQ(st.mode, KVO_FILE_NORMAL);
  EXPECT_EQ(st.size, 5);
  EXPECT_EQ(st.accessed, 1000000000);
  EXPECT_EQ(st.modified, 1200000000);  // fraction dropped
  // The test cannot set a creation time, so only a positive value is required.
  EXPECT_GT(st.created, 0);
}

TEST(StatFile, ModeBitsFollowTheFileKind) {
  testsupport::TempDir dir;
  std::string readOnly = dir.write("ro.txt", "x");
  // With 0444 the expected mode is READONLY alone, without NORMAL; the expectations below also
  // show a dot name giving HIDDEN without NORMAL, "sub/." not counting as hidden, and a link
  // giving REPARSE_POINT plus its target's kind bits.
  chmod(readOnly.c_str(), 0444);
  std::string program = dir.write("run.sh", "#!/bin/sh\n");
  chmod(program.c_str(), 0755);
  std::string hidden = dir.write(".hidden", "x");
  fs::create_directory(dir.file("sub"));
  fs::create_directory(dir.file(".git"));
  fs::create_symlink(program, dir.file("link"));
  fs::create_symlink(dir.file("sub"), dir.file("dirlink"));

  struct Case {
    std::string path;
    int32_t mode;
  } cases[] = {
      {readOnly, KVO_FILE_READONLY},
      {program, KVO_FILE_NORMAL | KVO_FILE_EXECUTABLE},
      {hidden, KVO_FILE_HIDDEN},
      {dir.file("sub"), KVO_FILE_DIRECTORY},
      {dir.file("sub/"), KVO_FILE_DIRECTORY},
      {dir.file(".git"), KVO_FILE_DIRECTORY | KVO_FILE_HIDDEN},
      {dir.file("sub/."), KVO_FILE_DIRECTORY},
      {dir.file("link"), KVO_FILE_REPARSE_POINT | KVO_FILE_EXECUTABLE},
      {dir.file("dirlink"), KVO_FILE_REPARSE_POINT | KVO_FILE_DIRECTORY},
      {"/dev/null", KVO_FILE_DEVICE},
  };
  for (const Case& c : cases) {
    KvoFileStat st;
    ASSERT_EQ(KvoStatFile(&st, c.path.c_str()), 0) << c.path;
    EXPECT_EQ(st.mode, c.mode) << c.path;
    // Directories must report zero size and zero times, so the expected mode picks the checks;
    // every other kind, the device included, must show a modification time.
    if (c.mode & KVO_FILE_DIRECTORY) {
      EXPECT_EQ(st.size, 0) << c.path;
      EXPECT_EQ(st.modified, 0) << c.path;
      EXPECT_EQ(st.created, 0) << c.path;
    } else {
      EXPECT_GT(st.modified, 0) << c.path;
    }
  }
  // A link reports its target's size.
  KvoFileStat st;
  KvoStatFile(&st, dir.file("link").c_str());
  // 10 is the length of "#!/bin/sh\n", the content of run.sh, so the size comes from the target
  // and not from the link's own path text.
  EXPECT_EQ(st.size, 10);
}

TEST(StatFile, MissingAndDanglingPaths) {
  testsupport::TempDir dir;
  KvoFileStat st;
  // Filling with 0x5a shows that a failed call clears the fields instead of leaving them
  // untouched.
  memset(&st, 0x5a, sizeof st);
  EXPECT_EQ(KvoStatFile(&st, dir.file("missing").c_str()), ENOENT);
  EXPECT_EQ(st.mode, 0);
  EXPECT_EQ(st.size, 0);
  EXPECT_EQ(st.modified, 0);
  // A path below a missing directory is expected to give ENOENT as well.
  EXPECT_EQ(KvoStatFile(&st, dir.file("missing/below").c_str()), ENOENT);
  EXPECT_EQ(KvoStatFile(&st, nullptr), EINVAL);

  fs::create_symlink(dir.file("gone"), dir.file("dangling"));
  // A dangling link still succeeds: only the reparse bit is set, with no target kind bits, and the
  // size is 0.
  ASSERT_EQ(KvoStatFile(&st, dir.file("dangling").c_str()), 0);
  EXPECT_EQ(st.mode, KVO_FILE_REPARSE_POINT);
  EXPECT_EQ(st.size, 0);
}

TEST(CreatePath, CreatesEveryMissingDirectory) {
  testsupport::TempDir dir;
  // Every missing level of a/b/c is created; a second call on the existing tree still returns 0.
  EXPECT_EQ(CreatePath(dir.file("a/b/c").c_str()), 0);
  EXPECT_TRUE(isDir(dir.file("a/b/c")));
  EXPECT_EQ(CreatePath(dir.file("a/b/c").c_str()), 0);  // already there
  // Backslashes and repeated separators split as well.
  EXPECT_EQ(CreatePath((dir.path() + "\\x//y\\").c_str()), 0);
  EXPECT_TRUE(isDir(dir.file("x/y")));
  {
    // A relative path resolves against the current directory; ScopedCwd restores it before the
    // absolute check below.
    ScopedCwd cwd(dir.path());
    EXPECT_EQ(CreatePath("rel/one"), 0);
  }
  EXPECT_TRUE(isDir(dir.file("rel/one")));
}

TEST(CreatePath, RefusesWhatItCannotCreate) {
  testsupport::TempDir dir;
  std::string file = dir.write("file", "x");
  // A regular file in the middle of the path gives -1 rather than an errno value.
  EXPECT_EQ(CreatePath((file + "/below").c_str()), -1);
  EXPECT_EQ(CreatePath(nullptr), -1);
  // A path made only of separators, and the empty string, leave nothing to create and fail with
  // -1.
  EXPECT_EQ(CreatePath("/\\//"), -1);
  EXPECT_EQ(CreatePath(""), -1);
  // A network path needs the share map; nothing is created for it.
  EXPECT_EQ(CreatePath("\\\\server\\share\\x"), -1);
}

TEST(CopyDirTree, RecreatesDirectoriesOnly) {
  testsupport::TempDir dir;
  fs::create_directories(dir.file("src/a/deep"));
  fs::create_directories(dir.file("src/b"));
  fs::create_directories(dir.file("src/.hidden/x"));
  dir.write("src/a/file.txt", "x");
  // The symlink at src/b/loop points back at src, so following it would cycle; the copy must not
  // create it.
  fs::create_directory_symlink(dir.file("src"), dir.file("src/b/loop"));

  ASSERT_EQ(CopyDirTree(dir.file("dest").c_str(), dir.file("src").c_str()), 0);
  EXPECT_TRUE(isDir(dir.file("dest/a/deep")));
  EXPECT_TRUE(isDir(dir.file("dest/b")));
  EXPECT_FALSE(fs::exists(dir.file("dest/.hidden")));
  EXPECT_FALSE(fs::exists(dir.file("dest/a/file.txt")));
  EXPECT_FALSE(fs::exists(dir.file("dest/b/loop")));
  // An existing destination directory is fine.
  EXPECT_EQ(CopyDirTree(dir.file("dest").c_str(), dir.file("src").c_str()), 0);
}

TEST(CopyDirTree, Failures) {
  testsupport::TempDir dir;
  fs::create_directories(dir.file("src/a"));
  std::string file = dir.write("file", "x");
  // A regular file as the destination gives 160, the same code as a file blocking a sub-directory
  // below.
  EXPECT_EQ(CopyDirTree(file.c_str(), dir.file("src").c_str()), 160);
  // A missing source gives ENOENT, and the destination must not be created before that check.
  EXPECT_EQ(CopyDirTree(dir.file("d").c_str(), dir.file("nothing").c_str()), ENOENT);
  EXPECT_FALSE(fs::exists(dir.file("d")));
  // A source that is a regular file gives ENOTDIR.
  EXPECT_EQ(CopyDirTree(dir.file("d").c_str(), file.c_str()), ENOTDIR);
  EXPECT_EQ(CopyDirTree(nullptr, file.c_str()), -1);
  EXPECT_EQ(CopyDirTree(file.c_str(), nullptr), -1);
  // A file where a sub-directory must go stops the copy with 160.
  fs::create_directory(dir.file("blocked"));
  dir.write("blocked/a", "x");
  EXPECT_EQ(CopyDirTree(dir.file("blocked").c_str(), dir.file("src").c_str()), 160);
}

TEST(TempDir, FollowsTheEnvironment) {
  testsupport::TempDir dir;
  char buffer[512];
  {
    testsupport::ScopedEnv tmpdir("TMPDIR", dir.path());
    // With TMPDIR set, the result is that directory with one slash appended, and the return is the
    // string length without the NUL, path size + 1.
    int len = KvoGetTempDir(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), dir.path() + "/");
    EXPECT_EQ(len, static_cast<int>(dir.path().size()) + 1);

    char small[4] = "abc";
    // A short buffer receives nothing, and the return is the size needed including the NUL, len +
    // 1; a buffer of exactly len + 1 bytes then succeeds and returns len.
    EXPECT_EQ(KvoGetTempDir(small, sizeof small), len + 1);
    EXPECT_STREQ(small, "abc");  // nothing written
    EXPECT_EQ(KvoGetTempDir(buffer, len + 1), len);
  }
  {
    testsupport::ScopedEnv tmpdir("TMPDIR", std::nullopt);
    // With TMPDIR unset the lookup falls to TMP, and a TMP already ending in a slash gets no
    // second one.
    testsupport::ScopedEnv tmp("TMP", dir.path() + "/");
    KvoGetTempDir(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), dir.path() + "/");
  }
  {
    // An empty TMPDIR counts as unset, so with TMP unset too the result is /tmp/.
    testsupport::ScopedEnv tmpdir("TMPDIR", "");
    testsupport::ScopedEnv tmp("TMP", std::nullopt);
    KvoGetTempDir(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "/tmp/");
  }
}

TEST(TempFileName, CreatesAPrivateNewFile) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv tmp("TMP", dir.path());
  char first[512], second[512];
  // Each call creates its file, so two calls in a row give different names, both made of the temp
  // directory, a slash and the prefix.
  ASSERT_EQ(KvoGetTempFileName(first, sizeof first, "ff"), 0);
  ASSERT_EQ(KvoGetTempFileName(second, sizeof second, "ff"), 0);
  EXPECT_NE(std::string(first), std::string(second));
  std::string prefix = dir.path() + "/ff";
  EXPECT_EQ(std::string(first).compare(0, prefix.size(), prefix), 0) << first;
  struct stat st;
  // lstat rather than stat, so a symlink at the name would fail the regular-file check; the file
  // must be empty and have mode 0600.
  ASSERT_EQ(lstat(first, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);

  // Too small a buffer: no name and no file left behind.
  char small[8];
  // Counting directory entries before and after shows that a failed call with an 8-byte buffer
  // leaves no created file behind.
  size_t before = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
  EXPECT_EQ(KvoGetTempFileName(small, sizeof small, "ff"), -1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(before));
}

TEST(TempFileName, FallsBackWhenTmpIsNoDirectory) {
  testsupport::TempDir dir, other;
  // TMP names a missing path and TMPDIR a real directory; the file must land in the real one.
  testsupport::ScopedEnv tmp("TMP", dir.file("missing"));
  testsupport::ScopedEnv tmpdir("TMPDIR", other.path());
  char name[512];
  ASSERT_EQ(KvoGetTempFileName(name, sizeof name, "x"), 0);
  EXPECT_EQ(fs::path(name).parent_path(), fs::path(other.path()));

  // Declared after tmpdir, so it is undone first; with both variables on missing paths the call
  // returns -1 instead of using /tmp.
  testsupport::ScopedEnv gone("TMPDIR", dir.file("missing"));
  EXPECT_EQ(KvoGetTempFileName(name, sizeof name, "x"), -1);
}

TEST(FileLine, SkipsBlankAndCommentLinesAndTrims) {
  testsupport::TempDir dir;
  // Blank lines, whitespace-only lines and lines whose first non-blank character is # are skipped;
  // the rest lose leading and trailing spaces, tabs and the CR of a CRLF ending.
  std::string path = dir.write("lines.txt", "\n  # comment\n\t first \r\n\n#x\nsecond\n   \n");
  FILE* f = fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buffer[64];
  ASSERT_NE(GetFileLine(buffer, sizeof buffer, f), nullptr);
  EXPECT_STREQ(buffer, "first");
  // On success the result is the buffer pointer itself.
  ASSERT_EQ(GetFileLine(buffer, sizeof buffer, f), buffer);
  EXPECT_STREQ(buffer, "second");
  // At end of file the result is nullptr, and it stays nullptr on a further call.
  EXPECT_EQ(GetFileLine(buffer, sizeof buffer, f), nullptr);
  EXPECT_EQ(GetFileLine(buffer, sizeof buffer, f), nullptr);
  fclose(f);

  std::string only = dir.write("empty.txt", "\n# a\n   \n#b");
  f = fopen(only.c_str(), "r");
  // A file holding only skippable lines, the last one without a newline, gives nullptr on the
  // first call.
  EXPECT_EQ(GetFileLine(buffer, sizeof buffer, f), nullptr);
  fclose(f);
}

TEST(FileLine, LongLinesComeInPieces) {
  testsupport::TempDir dir;
  std::string path = dir.write("long.txt", "abcdefghij\n");
  FILE* f = fopen(path.c_str(), "r");
  char buffer[5];
  std::vector<std::string> pieces;
  while (GetFileLine(buffer, sizeof buffer, f) != nullptr) pieces.emplace_back(buffer);
  fclose(f);
  // A 5-byte buffer holds 4 characters plus the NUL, so the 10-character line comes back as three
  // separate results: abcd, efgh, ij.
  EXPECT_EQ(pieces, (std::vector<std::string>{"abcd", "efgh", "ij"}));
}

TEST(RelativeDir, AbsoluteAndRelativeForms) {
  testsupport::TempDir dir;
  ScopedCwd cwd(dir.path());
  // current_path reports the directory as getcwd gives it, with symlinks resolved, which may
  // differ from dir.path().
  std::string real = fs::current_path().string();
  char out[512];
  // A relative path is joined with one slash: real + "/data", so the length is real.size() + 5.
  EXPECT_EQ(KvoRelativeDirToAbsolute(out, sizeof out, "data"), static_cast<int>(real.size() + 5));
  EXPECT_EQ(std::string(out), real + "/data");
  // No normalisation: "./" is kept as written.
  KvoRelativeDirToAbsolute(out, sizeof out, "./conf");
  EXPECT_EQ(std::string(out), real + "/./conf");
  // An absolute path is copied unchanged, and the return is its length, 6.
  EXPECT_EQ(KvoRelativeDirToAbsolute(out, sizeof out, "/etc/x"), 6);
  EXPECT_STREQ(out, "/etc/x");

  char small[4];
  // A 4-byte buffer gets the first 3 characters and a NUL, and the return is the count written,
  // not the full length.
  EXPECT_EQ(KvoRelativeDirToAbsolute(small, sizeof small, "/etc/x"), 3);
  EXPECT_STREQ(small, "/et");
  // A zero-size buffer gives 0.
  EXPECT_EQ(KvoRelativeDirToAbsolute(out, 0, "x"), 0);
  {
    ScopedCwd root("/");
    // At the root no second slash is inserted: "/" joined with "data" gives "/data".
    KvoRelativeDirToAbsolute(out, sizeof out, "data");
    EXPECT_STREQ(out, "/data");
  }
}

}  // namespace
