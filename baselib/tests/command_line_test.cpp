/*
 * Tests KvoSplitCommandLine against the Windows quoting rules: splitting at blanks, double quotes,
 * backslashes before a quote, doubled quotes inside a quoted argument, and a program name read
 * without escapes. The split helper checks that argv ends in a null pointer and frees it with
 * KvoFreeArgv.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "baselib/process.h"

namespace {

std::vector<std::string> split(const char* line) {
  // With argc starting at -1, a call that never sets it yields no arguments.
  int argc = -1;
  char** argv = nullptr;
  EXPECT_EQ(KvoSplitCommandLine(line, &argc, &argv), 0) << line;
  std::vector<std::string> out;
  // Quotes may join an argument to the text next to it, as in the "/opt/my prog"x case.
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
  if (argv != nullptr) {
    EXPECT_EQ(argv[argc], nullptr);
  }
  KvoFreeArgv(argv);
  return out;
}

using Args = std::vector<std::string>;

TEST(SplitCommandLine, WindowsQuotingRules) {
  struct Case {
    const char* line;
    Args args;
  } cases[] = {
      {"prog a b", {"prog", "a", "b"}},
      {"  prog \t a   b  ", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\x.exe\" -in", {"C:\\Program Files\\x.exe", "-in"}},
      {"\"/opt/my prog\"x y", {"/opt/my progx", "y"}},
      {"p \"a b\" c", {"p", "a b", "c"}},
      {"p a\"b c\"d", {"p", "ab cd"}},
      {"p \\\"a", {"p", "\"a"}},                    // \"  -> literal quote
      {"p \\\\\"a b\"", {"p", "\\a b"}},            // \\" -> backslash, quote opens
      {"p \\\\\\\"a", {"p", "\\\"a"}},              // \\\" -> backslash and quote
      {"p a\\\\b", {"p", "a\\\\b"}},                // backslashes without a quote stay
      {"p \"a\\\\\"", {"p", "a\\"}},                // path ending in a backslash
      {"p \"a \"\"b\"\" c\"", {"p", "a \"b\" c"}},  // "" inside quotes
      {"p \"\"", {"p", ""}},
      {"p \"unterminated arg", {"p", "unterminated arg"}},
      {"\"\"", {""}},
      {"c:\\dir\\prog.exe a", {"c:\\dir\\prog.exe", "a"}},  // no escaping in the program name
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.line), c.args) << c.line;
}

TEST(SplitCommandLine, EmptyLinesAreRefused) {
  int argc = 5;
  // argc and argv start with junk so the test proves that a refused line resets them to 0 and
  // null.
  char** argv = reinterpret_cast<char**>(1);
  for (const char* line : {static_cast<const char*>(nullptr), "", "  \t "}) {
    EXPECT_EQ(KvoSplitCommandLine(line, &argc, &argv), -1);
    EXPECT_EQ(argc, 0);
    EXPECT_EQ(argv, nullptr);
  }
  // Freeing a null argv must be harmless.
  KvoFreeArgv(nullptr);
}

}  // namespace
