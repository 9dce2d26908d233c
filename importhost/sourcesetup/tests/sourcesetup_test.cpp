// sourcesetup: the template text, values from the command line, the
// connector list, its failures, and the wrapping of comments.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "program_run.h"
#include "template_writer.h"
#include "test_support.h"

namespace {

using testsupport::ProgramResult;
using testsupport::RunProgram;

// Each test gets a temporary conf directory with vyr.conf and two connector files pointing at
// libraries built for the tests.
class SourceSetupTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() + "/conf/vyr.connectors.d");
    dir_.write("conf/vyr.conf", "LogLevel=0\n");
    dir_.write("conf/vyr.connectors.d/describe.conf",
               "[describe]\nType=ImportConnector\nEnable=yes\nConnectorLib=" + Lib("describeconnector") + "\n");
    dir_.write("conf/vyr.connectors.d/script.conf",
               "[script]\nType=ImportConnector\nEnable=yes\nConnectorLib=" + Lib("scriptconnector") + "\n");
  }
  static std::string Lib(const std::string& name) { return testsupport::testBinDir() + "/lib" + name + ".so"; }
  ProgramResult Run(std::vector<std::string> args) {
    // Prepends the program and "-c" so every run reads the temporary configuration instead of a
    // located one.
    args.insert(args.begin(), {SOURCESETUP_PATH, "-c", dir_.path() + "/conf/vyr.conf"});
    return RunProgram(args);
  }
  static std::string Golden(const std::string& name) {
    return testsupport::readFile(std::string(TEST_SOURCE_DIR) + "/golden/" + name);
  }
  // Matches the key only at the start of a line (after a '\n'), so "Enable=" cannot hit inside
  // another line; returns the whole line without its newline, or "" if absent.
  static std::string LineOf(const std::string& text, const std::string& key) {
    size_t at = text.find("\n" + key);
    if (at == std::string::npos) return "";
    size_t end = text.find('\n', at + 1);
    return text.substr(at + 1, end - at - 1);
  }
  testsupport::TempDir dir_;
};

TEST_F(SourceSetupTest, UsageIsByteForByte) {
  // Help comes after a valid -i on purpose: it must still win and exit 0.
  ProgramResult result = RunProgram({SOURCESETUP_PATH, "-i", "x", "-HELP"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, Golden("usage.txt"));
}

TEST_F(SourceSetupTest, TemplateOfADescribingConnector) {
  ProgramResult result = Run({"-i", "describe"});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(result.out, Golden("describe-ds-template.conf"));
}

// The folder connector's own descriptions, read from the built library;
// its example start path is the user's home directory.
TEST_F(SourceSetupTest, TemplateOfTheFolderConnector) {
  testsupport::ScopedEnv home("HOME", "/home/reader");
  dir_.write("conf/vyr.connectors.d/folder.conf",
             "[folderconnector]\nType=ImportConnector\nEnable=yes\nConnectorLib=" FOLDERCONNECTOR_LIBRARY "\n");
  ProgramResult result = Run({"-i", "folderconnector"});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(result.out, Golden("folderconnector-ds-template.conf"));
}

TEST_F(SourceSetupTest, ConnectorWithoutDescriptionsGivesTheFixedKeysOnly) {
  ProgramResult result = Run({"-i", "script", "-n", "mydocs"});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  // The describing connector's template up to its first property, renamed.
  std::string expected = Golden("describe-ds-template.conf");
  // Cuts the describing template before its first property, renames the section line, then swaps
  // the connector value; 18 is the length of "Connector=describe".
  expected = expected.substr(0, expected.find("# RootPath\n"));
  expected.replace(0, expected.find('\n'), "[mydocs]");
  expected.replace(expected.find("Connector=describe"), 18, "Connector=script");
  EXPECT_EQ(result.out, expected);
}

TEST_F(SourceSetupTest, ValuesFromTheCommandLine) {
  std::string out = dir_.path() + "/out.conf";
  // LocalStore is given three times ("DOCS", "A" through the upper-case "-P:", then "B"), and the
  // last wins; "-p:Connector=other" overrides the ID, and "-p:NoEquals" is dropped.
  ProgramResult result =
      Run({"-o", out, "-i", "describe", "-p:Enable=False", "-p", "LocalStore=DOCS", "-P:localstore=A",
           "-p:LocalStore=B", "-p:RootPath=/data/in", "-p:NoEquals", "-p:Password=s3cret", "-p:Connector=other"});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  // With -o nothing goes to standard output.
  EXPECT_EQ(result.out, "");
  std::string text = testsupport::readFile(out);
  struct Row {
    const char* key;
    const char* line;
  } rows[] = {
      {"Enable=", "Enable=False"},          {"LocalStore=", "LocalStore=B"},   {"RootPath=", "RootPath=/data/in"},
      {"# Password=", "# Password=s3cret"}, {"Recurse=", "Recurse=True"},      {"Connector=", "Connector=other"},
      {"# Pattern=", "# Pattern=*"},        {"StoreCopy=", "StoreCopy=False"},
  };
  for (const Row& row : rows) EXPECT_EQ(LineOf(text, row.key), row.line);
  EXPECT_EQ(text.find("NoEquals"), std::string::npos);
  // Values may be secrets: owner only.
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  // At least one value was stored, so the file must be owner-only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SourceSetupTest, ListAndFailures) {
  struct Row {
    std::vector<std::string> args;
    int exit;
    std::string out;  // a prefix of standard output
  } rows[] = {
      {{"--list"}, 0, "1. describe\n2. script\n"},
      {{"-o", dir_.path() + "/none.conf", "--list", "-i", "describe"}, 0, "1. describe\n2. script\n"},
      {{}, 1, "ERROR: No connector ID specified.\n"},
      {{"-i"}, 1, "ERROR: No connector ID specified.\n"},
      {{"-i", "nosuch"}, 1, "ERROR: "},
      {{"-i", "describe", "-c", dir_.path() + "/missing.conf"},
       1,
       "ERROR: 3009: Failed to initialize the Orvoqel connector API\n"},
      // A template that cannot be written is a failure.
      {{"-i", "describe", "-o", dir_.path() + "/no/such/dir.conf"},
       1,
       "ERROR: Unable to open output file for writing\n"},
  };
  for (const Row& row : rows) {
    ProgramResult result = Run(row.args);
    std::string line;
    // Joins the arguments so a failing row can be identified.
    for (const std::string& arg : row.args) line += arg + " ";
    EXPECT_EQ(result.exitCode, row.exit) << line;
    // Only a prefix is compared, since error texts from the API may follow.
    EXPECT_EQ(result.out.substr(0, row.out.size()), row.out) << line << "\n" << result.out;
  }
  // --list returns before any output is written, so -o creates nothing.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/none.conf"));
  ProgramResult unknown = Run({"-i", "nosuch"});
  EXPECT_NE(unknown.out.find("Failed to load the 'nosuch' connector: "), std::string::npos) << unknown.out;
  // Standard output that cannot be written.
  ProgramResult full =
      RunProgram({"/bin/sh", "-c",
                  std::string(SOURCESETUP_PATH) + " -c " + dir_.path() + "/conf/vyr.conf -i describe >/dev/full"});
  // Writes to /dev/full fail only when flushed, so this checks the final flush sets exit 1.
  EXPECT_EQ(full.exitCode, 1);
}

// Each row pairs an input with its exact comment block, including the closing "#".
TEST(TemplateComment, Wrapping) {
  std::string a73(73, 'a');
  std::string a70(70, 'a');
  std::string x80(80, 'x');
  struct Row {
    std::string text;
    std::string comment;
  } rows[] = {
      {"", "#\n"},
      {"short", "# short\n#\n"},
      {"a\n\nb", "# a\n# \n# b\n#\n"},
      {"a\r\nb", "# a\n# b\n#\n"},
      {"line\n", "# line\n#\n"},
      // No blank: the line is written whole at 76 characters.
      {x80, "# " + x80.substr(0, 74) + "\n# xxxxxx\n#\n"},
      // Cut at the last blank, which is dropped.
      {a70 + " bcdefghij", "# " + a70 + "\n# bcdefghij\n#\n"},
      {a73 + " bbbb", "# " + a73 + "\n# bbbb\n#\n"},
      {"one two three", "# one two three\n#\n"},
  };
  for (const Row& row : rows) {
    sourcesetup::TemplateContext context;
    sourcesetup::AppendWrappedComment(context, row.text);
    EXPECT_EQ(context.text, row.comment) << row.text;
  }
  // Every line of a long text stays within 76 characters.
  sourcesetup::TemplateContext context;
  std::string words;
  // 60 words of about six characters give several wrapped lines to check.
  for (int i = 0; i < 60; ++i) words += "word" + std::to_string(i) + " ";
  sourcesetup::AppendWrappedComment(context, words);
  size_t start = 0;
  while (start < context.text.size()) {
    size_t end = context.text.find('\n', start);
    // end - start is the line length without its newline, so 76 is the bound.
    EXPECT_LE(end - start, 76u);
    EXPECT_EQ(context.text.compare(start, 1, "#"), 0);
    start = end + 1;
  }
}

// "plain" has no "=", so only three pairs remain, and the newest "localstore" pair is found first
// even through "LOCALSTORE".
TEST(TemplateValues, LaterValueWinsAndNameIgnoresCase) {
  sourcesetup::TemplateContext context;
  context.values.push_back({"Connector", "folder"});
  sourcesetup::AddTemplateValue(context, "LocalStore=A");
  sourcesetup::AddTemplateValue(context, "localstore=B=C");
  sourcesetup::AddTemplateValue(context, "plain");
  EXPECT_EQ(sourcesetup::LookupValue(context, "LOCALSTORE", "x"), "B=C");
  EXPECT_EQ(sourcesetup::LookupValue(context, "connector", "x"), "folder");
  EXPECT_EQ(sourcesetup::LookupValue(context, "plain", "fallback"), "fallback");
  EXPECT_EQ(context.values.size(), 3u);
}

}  // namespace
