// Files this machine makes or holds: the programs and libraries of the build
// itself, and archives written by the system's tar and gzip.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <string>
#include <vector>

#include "baselib/logging.h"
#include "fixtures.h"
#include "test_sources.h"

using namespace fixtures;

namespace {

// dladdr maps an address to the loaded object that contains it; the path is empty when it fails or
// reports no file name, and the test rejects that with ASSERT_FALSE.
std::string libraryOf(const void* symbol) {
  Dl_info info{};
  return dladdr(symbol, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "";
}

TEST(SystemFiles, ProgramsAndLibrariesOfTheBuildAreNoText) {
  // Checks both the running test executable and the object that defines Logger_New.
  const std::vector<std::string> paths = {"/proc/self/exe", libraryOf(reinterpret_cast<const void*>(&Logger_New))};
  for (const std::string& path : paths) {
    ASSERT_FALSE(path.empty());
    const std::string image = testsupport::readFile(path);
    ASSERT_EQ(image.substr(0, 4),
              "\x7F"
              "ELF")
        << path;
    // The table has no ELF row: nothing matches, least of all a text row.
    for (Via via : {Via::Memory, Via::File, Via::Function})
      EXPECT_EQ(rowOfContent(image, via), -1) << path << " via " << viaName(via);
  }
}

TEST(SystemFiles, GzipIsTgzOnlyWhenItHoldsATar) {
  testsupport::TempDir dir;
  std::string text;
  // 3000 numbered lines give a gzip of plain text rather than of a tar.
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + " of the notes\n";
  dir.write("tree/notes.txt", text);
  dir.write("notes.txt", text);
  // A 200000-byte prefix of the test binary gives a gzip of bytes that are neither text nor tar.
  dir.write("program", testsupport::readFile("/proc/self/exe").substr(0, 200000));
  const auto limit = std::chrono::seconds(60);
  // -k keeps the originals, so notes.txt and program stay beside their .gz files.
  ASSERT_EQ(runProgram({"gzip", "-k", dir.file("notes.txt")}, limit), 0);
  ASSERT_EQ(runProgram({"gzip", "-k", dir.file("program")}, limit), 0);
  const std::string tree = dir.file("tree");
  ASSERT_EQ(runProgram({"tar", "--format=posix", "-czf", dir.file("posix.tgz"), "-C", tree, "."}, limit), 0);
  ASSERT_EQ(runProgram({"tar", "--format=gnu", "-czf", dir.file("gnu.tar.gz"), "-C", tree, "."}, limit), 0);
  // The ustar archive is left uncompressed, so the bare tar row is checked as well.
  ASSERT_EQ(runProgram({"tar", "--format=ustar", "-cf", dir.file("plain.tar"), "-C", tree, "."}, limit), 0);

  struct Case {
    const char* name;
    int row;
  };
  // A gzip holding a non-tar expects row 2 whether its content is text or binary; a compressed tar
  // of either format expects 3, and the plain tar 4.
  for (const Case& c : {Case{"notes.txt.gz", 2}, Case{"program.gz", 2}, Case{"posix.tgz", 3}, Case{"gnu.tar.gz", 3},
                        Case{"plain.tar", 4}}) {
    const std::string document = testsupport::readFile(dir.file(c.name));
    for (Via via : {Via::Memory, Via::File, Via::Function})
      EXPECT_EQ(rowOfContent(document, via), c.row) << c.name << " via " << viaName(via);
  }
}

}  // namespace
