// Archives of small output directories, byte for byte, and the archive file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "mimearchive/mime_archive.h"
#include "test_support.h"

namespace mimearchive {
namespace {

namespace fs = std::filesystem;

// Expected head of every archive: MIME headers for a multipart/related body with its boundary and
// an HTML root, a blank line, then a preamble that MIME readers skip.
const std::string kHead =
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/related;\r\n"
    "   \tboundary=\"----=_NextPart_000_1234\";\r\n"
    "   \ttype=text/html\r\n"
    "\r\n"
    "If you are reading this text, you might want to\r\n"
    "consider changing to a browser that understands\r\n"
    "how to properly display multipart messages.\r\n\r\n";
// Expected end of every archive: after a CRLF, two hyphens, the boundary and two more hyphens,
// with nothing following.
const std::string kEnd = "\r\n------=_NextPart_000_1234--";

// One expected part: the delimiter line (two hyphens before the boundary), three headers, a blank
// line, then base64 lines that already end in CRLF. An empty lines argument gives a part that ends
// right after its blank line.
std::string Part(const std::string& type, const std::string& location, const std::string& lines) {
  return "\r\n------=_NextPart_000_1234\r\nContent-Type: " + type + "\r\nContent-Transfer-Encoding: base64" +
         "\r\nContent-Location: " + location + "\r\n\r\n" + lines;
}

// Builds the archive of dir with converted.html as the HTML file. EXPECT rather than ASSERT still
// returns the string, so the caller's comparison runs even after a failed build.
std::string Build(const testsupport::TempDir& dir) {
  std::string archive;
  EXPECT_EQ(BuildArchive(dir.path().c_str(), dir.file("converted.html").c_str(), &archive, nullptr), 0);
  return archive;
}

// Bytes 0 through 99. These 100 bytes give 34 base64 groups, 136 characters in all. Since 100
// leaves 1 byte over a multiple of 3, the last group is padded with two '=' signs.
std::string Bytes0To99() {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += static_cast<char>(i);
  return bytes;
}

TEST(MimeArchive, HtmlOnlyGivesOnePart) {
  testsupport::TempDir dir;
  dir.write("converted.html", "<p>Hi</p>");
  EXPECT_EQ(Build(dir), kHead + Part("text/html", "converted.html", "PHA+SGk8L3A+\r\n") + kEnd);
}

TEST(MimeArchive, EmptyFileHasAHeaderAndNoLines) {
  testsupport::TempDir dir;
  dir.write("converted.html", "<b>x</b>");
  dir.write("empty.css", "");
  EXPECT_EQ(Build(dir),
            kHead + Part("text/html", "converted.html", "PGI+eDwvYj4=\r\n") + Part("text/css", "empty.css", "") + kEnd);
}

TEST(MimeArchive, ImagesFollowByNameInLinesOf76) {
  testsupport::TempDir dir;
  dir.write("converted.html", "<p>Hi</p>");
  dir.write("picture.jpg", Bytes0To99());
  dir.write("B.png", "\x89PNG\r\n\x1a\n");
  dir.write("a.gif", "GIF89a");
  const std::string jpegLines =
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4\r\n"
      "OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiYw==\r\n";
  EXPECT_EQ(Build(dir), kHead + Part("text/html", "converted.html", "PHA+SGk8L3A+\r\n") +
                            Part("image/gif", "a.gif", "R0lGODlh\r\n") +
                            Part("image/png", "B.png", "iVBORw0KGgo=\r\n") +
                            Part("image/jpeg", "picture.jpg", jpegLines) + kEnd);
}

// Each extra entry is left out: a file in a sub-directory, a symbolic link to a file outside, a
// name holding CRLF and a header line, and a FIFO, whose open for reading waits for a writer. Only
// the HTML part remains.
TEST(MimeArchive, OnlyRegularFilesWithSafeNamesArePacked) {
  testsupport::TempDir dir;
  testsupport::TempDir outside;
  dir.write("converted.html", "<p>Hi</p>");
  dir.write("sub/inner.png", "\x89PNG\r\n\x1a\n");  // a sub-directory
  outside.write("secret.txt", "not for the archive");
  fs::create_symlink(outside.file("secret.txt"), dir.file("link.txt"));  // a symbolic link
  dir.write("evil\r\nContent-Type: text/plain.css", "x");                // a header in a name
  ASSERT_EQ(mkfifo(dir.file("pipe.css").c_str(), 0600), 0);              // would block a reader
  EXPECT_EQ(Build(dir), kHead + Part("text/html", "converted.html", "PHA+SGk8L3A+\r\n") + kEnd);
}

// A missing HTML file is not a failure: the build still returns 0 and packs the other files.
TEST(MimeArchive, WithoutTheHtmlFileTheOtherFilesArePacked) {
  testsupport::TempDir dir;
  dir.write("a.gif", "GIF89a");
  EXPECT_EQ(Build(dir), kHead + Part("image/gif", "a.gif", "R0lGODlh\r\n") + kEnd);
}

// Each test gets a freshly initialised worker context and two temporary directories, one for
// output files and one for archives.
class WriteMimeTest : public ::testing::Test {
protected:
  void SetUp() override { workerlink::WorkerContext_Init(&context_); }
  workerlink::WorkerContext context_;
  testsupport::TempDir out_;
  testsupport::TempDir archives_;
};

// A symbolic link already at the archive's name is replaced by a regular file of mode 0600, while
// the link's target keeps its contents. archivePath names the written archive.
TEST_F(WriteMimeTest, NamedArchiveReplacesASymlinkAndIsPrivate) {
  out_.write("converted.html", "<p>Hi</p>");
  testsupport::TempDir elsewhere;
  const std::string target = elsewhere.write("victim.txt", "untouched");
  fs::create_symlink(target, archives_.file("doc.mht"));
  ASSERT_EQ(WriteMIME(out_.path().c_str(), out_.file("converted.html").c_str(), "doc.mht", archives_.path().c_str(),
                      &context_, nullptr),
            0);
  EXPECT_EQ(std::string(context_.archivePath), archives_.file("doc.mht"));
  struct stat info;
  ASSERT_EQ(lstat(context_.archivePath, &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(testsupport::readFile(context_.archivePath),
            kHead + Part("text/html", "converted.html", "PHA+SGk8L3A+\r\n") + kEnd);
  EXPECT_EQ(testsupport::readFile(target), "untouched");
}

// With no name and no directory, the archive goes to TMPDIR as qyc, the process id, six letters or
// digits, then .mht. Two calls give different names but identical contents.
TEST_F(WriteMimeTest, DefaultArchiveNameInTheTemporaryDirectoryCannotBeForeseen) {
  out_.write("converted.html", "<p>Hi</p>");
  testsupport::ScopedEnv tmp("TMPDIR", archives_.path());
  std::string paths[2];
  for (std::string& path : paths) {
    ASSERT_EQ(WriteMIME(out_.path().c_str(), out_.file("converted.html").c_str(), nullptr, nullptr, &context_, nullptr),
              0);
    path = context_.archivePath;
  }
  // Escapes the directory path so its regex metacharacters match literally.
  const std::regex name(std::regex_replace(archives_.path(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "/qyc" +
                        std::to_string(getpid()) + "[A-Za-z0-9]{6}\\.mht");
  EXPECT_TRUE(std::regex_match(paths[0], name)) << paths[0];
  EXPECT_NE(paths[0], paths[1]);
  EXPECT_EQ(testsupport::readFile(paths[1]), testsupport::readFile(paths[0]));
}

// A missing output directory and a missing archive directory both fail with ENOENT. The first
// creates no archive file, and the second leaves archivePath empty.
TEST_F(WriteMimeTest, FailuresWriteNothingAndNameNoArchive) {
  out_.write("converted.html", "<p>Hi</p>");
  EXPECT_EQ(WriteMIME(out_.file("missing").c_str(), out_.file("converted.html").c_str(), "doc.mht",
                      archives_.path().c_str(), &context_, nullptr),
            ENOENT);
  EXPECT_FALSE(fs::exists(archives_.file("doc.mht")));
  EXPECT_EQ(WriteMIME(out_.path().c_str(), out_.file("converted.html").c_str(), "doc.mht",
                      archives_.file("no/such/dir").c_str(), &context_, nullptr),
            ENOENT);
  EXPECT_EQ(context_.archivePath[0], '\0');
}

}  // namespace
}  // namespace mimearchive
