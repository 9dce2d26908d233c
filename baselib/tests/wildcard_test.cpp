/*
 * Tests WildcardExpander, which receives argc and argv by pointer and replaces each pattern
 * argument with the sorted paths that match it. expand() builds a null-terminated char* vector
 * over its own strings, captures stdout during the call and copies out the results; when the
 * expander returned a new vector, the test checks that it is null-terminated and frees it with
 * free. The fixture fills a temporary directory with files, a hidden file, a subdirectory, a
 * directory named d.txt and a read-only z.txt, so that the mask and the "*." rules have something
 * to select.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "baselib/files.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

struct Expansion {
  int result;
  std::vector<std::string> names;
  std::string printed;
};

// Runs the expander on args and frees what it hands out.
Expansion expand(std::vector<std::string> args, int mask = 0) {
  std::vector<char*> argv;
  // The pointers alias the strings in args, which live until expand returns.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  char** vector = argv.data();
  testing::internal::CaptureStdout();
  Expansion out;
  out.result = WildcardExpander(&argc, &vector, mask);
  out.printed = testing::internal::GetCapturedStdout();
  for (int i = 0; i < argc; ++i) out.names.emplace_back(vector[i]);
  // An unchanged vector still points into args, so its entries are not freed.
  if (vector != argv.data()) {
    EXPECT_EQ(vector[argc], nullptr);
    for (int i = 0; i < argc; ++i) free(vector[i]);
    free(vector);
  }
  return out;
}

class Wildcard : public testing::Test {
protected:
  void SetUp() override {
    for (const char* name : {"z.txt", "a.txt", "B.txt", "b.dat", ".hidden.txt", "sub/x.txt", "sub/y.log"})
      dir_.write(name, "x");
    fs::create_directory(dir_.file("d.txt"));
    // Read-only z.txt is the one file that mask 0x1 selects below.
    chmod(dir_.file("z.txt").c_str(), 0444);
  }
  std::string at(const std::string& name) const { return dir_.path() + "/" + name; }
  testsupport::TempDir dir_;
};

TEST_F(Wildcard, ExpandsSortsAndKeepsPlainArguments) {
  Expansion e = expand({"prog", at("*.txt"), "b.dat", at("sub/?.*")});
  // Order is by bytes, so ".hidden.txt" comes before "B.txt" and "B.txt" before "a.txt"; the plain
  // "b.dat" keeps its place.
  EXPECT_EQ(e.result, 1);
  // "*." skips the directory d.txt; ".." matches "?.*" like any name.
  EXPECT_EQ(e.names, (std::vector<std::string>{"prog", at(".hidden.txt"), at("B.txt"), at("a.txt"), at("z.txt"),
                                               "b.dat", at("sub/.."), at("sub/x.txt"), at("sub/y.log")}));
}

TEST_F(Wildcard, RelativePatternsAndBackslashSeparators) {
  fs::path old = fs::current_path();
  // The working directory is restored before any check, so relative patterns give relative names
  // and later tests start where they expect.
  fs::current_path(dir_.path());
  Expansion plain = expand({"prog", "?.txt"});
  Expansion back = expand({"prog", "sub\\*.log"});
  fs::current_path(old);
  // "?.txt" does not begin with "*.", so the directory d.txt matches here; the backslash pattern
  // comes back with a forward slash.
  EXPECT_EQ(plain.names, (std::vector<std::string>{"prog", "B.txt", "a.txt", "d.txt", "z.txt"}));
  EXPECT_EQ(back.names, (std::vector<std::string>{"prog", "sub/y.log"}));
}

TEST_F(Wildcard, DotPatternsMatchOnlyFilesAndMaskSelects) {
  // "*." patterns skip directories.
  EXPECT_EQ(expand({"p", at("*.t?t")}).names,
            (std::vector<std::string>{"p", at(".hidden.txt"), at("B.txt"), at("a.txt"), at("z.txt")}));
  // 0x10 keeps only directories, "." and ".." among them; 0x2 keeps only the hidden file.
  EXPECT_EQ(expand({"p", at("*")}, 0x10).names,
            (std::vector<std::string>{"p", at("."), at(".."), at("d.txt"), at("sub")}));
  EXPECT_EQ(expand({"p", at("*.txt")}, 0x1).names, (std::vector<std::string>{"p", at("z.txt")}));
  EXPECT_EQ(expand({"p", at("*.txt")}, 0x2).names, (std::vector<std::string>{"p", at(".hidden.txt")}));
}

TEST_F(Wildcard, NoMatchLeavesTheArgumentsAlone) {
  std::string pattern = at("*.none");
  Expansion e = expand({"prog", "keep", pattern});
  EXPECT_EQ(e.result, 0);
  EXPECT_EQ(e.names, (std::vector<std::string>{"prog", "keep", pattern}));
  // Without a match the pattern stays in argv, the result is 0 and the pattern is printed with " :
  // No Match".
  EXPECT_EQ(e.printed, pattern + " : No Match\n");
  EXPECT_EQ(expand({"prog", at("missing/*")}).result, 0);
  EXPECT_EQ(expand({"prog", at("*.txt")}, 0x4).result, 0);  // nothing carries the system bit
}

}  // namespace
