// Java filters through textrunner and the file filter API, one VM per run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

// Declared for posix_spawn, which hands the test's own environment on to textrunner unchanged.
extern char** environ;

namespace {

// The result of one textrunner run. exitCode stays -1 when the process could not be started or
// ended by a signal, and out and err hold what the run wrote to its standard output and error.
struct Outcome {
  int exitCode = -1;
  bool crashed = false;  // ended by a signal
  std::string out, err;
};

// Runs argv[0] by its path, since posix_spawn searches no PATH. Output and error go to run.out and
// run.err in the test directory; after the wait both files are read back. Each open truncates the
// files, so an Outcome holds only its own run; when the spawn itself fails the default Outcome
// comes back with nothing read.
Outcome Spawn(const std::vector<std::string>& argv, const testsupport::TempDir& dir) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string out = dir.file("run.out"), err = dir.file("run.err");
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  Outcome run;
  int rc = posix_spawn(&pid, args[0], &files, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (rc != 0) return run;
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.crashed = WIFSIGNALED(status);
  run.out = testsupport::readFile(out);
  run.err = testsupport::readFile(err);
  return run;
}

// Substring test used for every output check, since textrunner's output carries more than the
// extracted text.
bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each test gets its own temporary directory for configuration files, inputs and run output.
class JavaFilterRun : public ::testing::Test {
protected:
  // A configuration with one Java adapter section; extra lines go into it.
  std::string Conf(const std::string& id, const std::string& javaClass, const std::string& extra = "") {
    // Each call rewrites nopa.d/java.conf, so only the latest section exists; the upper-case names
    // are build-time paths joined to the literal by string concatenation.
    dir_.write("nopa.d/java.conf", "[" + id +
                                       "]\nConvLib=" JVMFILTER_LIBRARY
                                       "\nIsJava=Yes\nEnable=Yes\n"
                                       "JavaVM=" JVM_LIBRARY "\nJavaJarDir=" JAVA_JAR_DIR "\nJavaLibDir=" ORVOQEL_BIN
                                       "\n"
                                       "JavaClassPath=" TEST_JAR "\nJavaClass=" +
                                       javaClass + "\n" + extra);
    // The returned path of nopa.conf is what Extract passes as -conf.
    return dir_.write("nopa.conf", "AdapterConfigDir=./nopa.d\nLogLevel=4\n");
  }
  Outcome Extract(const std::string& conf, const std::string& id, const std::string& input) {
    // Runs textrunner on one input with the adapter section named id, at log level 4.
    return Spawn({TEXTRUNNER_PATH, "-tty", "-loglevel", "4", "-conf", conf, "-adapter", id, "-in", input}, dir_);
  }
  testsupport::TempDir dir_;
};

TEST_F(JavaFilterRun, ExampleFilterGivesTextAndTitleOfXml) {
  const std::string conf = Conf("xmljava", "ag/pellam/orvo/examples/XmlTextFilter");
  // The title and the last paragraph hold multi-byte UTF-8 sequences, which must come out byte for
  // byte.
  const std::string doc = dir_.write(
      "harbour.xml",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<doc><head><title>Harbour \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80</title>"
      "</head><body><p>Ships arrive at dawn.</p><p>Second &amp; last \xE5\x8C\x97\xE4\xBA\xAC</p></body></doc>\n");
  Outcome run = Extract(conf, "xmljava", doc);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  // The title and each paragraph end up on their own lines, with the &amp; entity turned into a
  // plain ampersand.
  EXPECT_TRUE(Has(run.out,
                  "Harbour \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\nShips arrive at dawn.\nSecond & last "
                  "\xE5\x8C\x97\xE4\xBA\xAC"))
      << run.out;
  EXPECT_TRUE(Has(run.out, "PROPERTY TITLE:=\"Harbour \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\"")) << run.out;

  // A broken document and an external entity: a clear error, nothing read from outside.
  const std::string secret = dir_.write("secret.txt", "TOP SECRET");
  const std::string evil = dir_.write(
      "evil.xml", "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY x SYSTEM \"file://" + secret + "\">]><d>&x;</d>");
  run = Extract(conf, "xmljava", evil);
  // Only the absence of the file's text is checked, so rejecting the document and leaving the
  // entity unexpanded both pass.
  EXPECT_FALSE(Has(run.out, "TOP SECRET")) << run.out;
  run = Extract(conf, "xmljava", dir_.write("broken.xml", "<d><p>unclosed</d>"));
  // The unclosed p element must end the run with a non-zero code and the parser's message.
  EXPECT_NE(run.exitCode, 0);
  EXPECT_TRUE(Has(run.out + run.err, "Not a well-formed XML document")) << run.out << run.err;
}

// The shipped entry, enabled, finds the VM, the jars and the example class by
// its defaults.
TEST_F(JavaFilterRun, ShippedEntryRunsOnceEnabled) {
  std::string entry = testsupport::readFile(SHIPPED_CONF_DIR "/nopa.d/javafilter.conf");
  // The shipped entry must come disabled; the replace below depends on that exact line.
  ASSERT_TRUE(Has(entry, "\nEnable=No\n")) << entry;
  // 11 is the length of "\nEnable=No\n", both newlines included.
  entry.replace(entry.find("\nEnable=No\n"), 11, "\nEnable=Yes\n");
  // The shipped relative ConvLib path is swapped for the built library so the entry loads from the
  // temporary directory.
  const std::string lib = "ConvLib=../../bin/libjvmfilter.so";
  ASSERT_TRUE(Has(entry, lib)) << entry;
  entry.replace(entry.find(lib), lib.size(), "ConvLib=" JVMFILTER_LIBRARY);
  dir_.write("nopa.d/javafilter.conf", entry);
  const std::string conf = dir_.write("nopa.conf", "AdapterConfigDir=./nopa.d\nLogLevel=4\n");
  Outcome run = Extract(conf, "javafilter", dir_.write("t.xml", "<a><title>T</title><b>body</b></a>"));
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, "T\nbody")) << run.out;
  EXPECT_TRUE(Has(run.out, "PROPERTY TITLE:=\"T\"")) << run.out;
}

TEST_F(JavaFilterRun, ThrowingFilterReportsTheJavaMessage) {
  // Each probe mode and the text its failure must show; every mode must end with a non-zero code
  // and without a signal.
  struct Case {
    const char* mode;
    const char* text;
  } cases[] = {
      {"throw-code", "Probe cannot read \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"},
      {"throw-subclass", "own exception"},
      {"throw-runtime", "java.lang.IllegalArgumentException: runtime trouble"},
      {"open-throws", "cannot open"},
  };
  const std::string doc = dir_.write("in.txt", "words");
  for (const Case& c : cases) {
    // A new configuration per case, so only the Mode line differs between runs.
    Outcome run = Extract(Conf("probe", "orvotest.ProbeFilter", std::string("Mode=") + c.mode + "\n"), "probe", doc);
    EXPECT_NE(run.exitCode, 0) << c.mode;
    EXPECT_FALSE(run.crashed) << c.mode << "\n" << run.err;
    EXPECT_TRUE(Has(run.out + run.err, c.text)) << c.mode << "\n" << run.out << run.err;
  }
  // Without a log the conversion's own words still reach the caller: the
  // bridge's close clears its error, which the runner has taken before.
  Outcome quiet =
      Spawn({TEXTRUNNER_PATH, "-tty", "-conf", Conf("probe", "orvotest.ProbeFilter", "Mode=throw-runtime\n"),
             "-adapter", "probe", "-in", doc},
            dir_);
  // This run passes no -loglevel argument, yet the Java exception text must still reach the
  // output.
  EXPECT_NE(quiet.exitCode, 0);
  EXPECT_TRUE(Has(quiet.out + quiet.err, "java.lang.IllegalArgumentException: runtime trouble"))
      << quiet.out << quiet.err;

  // A class that fails in its constructor, and one that does not exist.
  Outcome run = Extract(Conf("broken", "orvotest/BrokenFilter"), "broken", doc);
  EXPECT_NE(run.exitCode, 0);
  EXPECT_FALSE(run.crashed) << run.err;
  EXPECT_TRUE(Has(run.out + run.err, "BrokenFilter cannot start")) << run.out << run.err;
  run = Extract(Conf("missing", "orvotest/NoSuchFilter"), "missing", doc);
  EXPECT_NE(run.exitCode, 0);
  EXPECT_FALSE(run.crashed) << run.err;
  EXPECT_TRUE(Has(run.out + run.err, "Could not load Java Nopa adapter class orvotest/NoSuchFilter"))
      << run.out << run.err;
}

TEST_F(JavaFilterRun, FilterThatDeliversNothingOrALargeText) {
  const std::string doc = dir_.write("in.txt", "words");
  // Checks only that the filter ends without a signal and passes no input text through; the exit
  // code is not checked.
  Outcome run = Extract(Conf("probe", "orvotest.ProbeFilter", "Mode=nothing\n"), "probe", doc);
  EXPECT_FALSE(run.crashed) << run.err;
  EXPECT_FALSE(Has(run.out, "words")) << run.out;

  run = Extract(Conf("probe", "orvotest.ProbeFilter", "Mode=large\n"), "probe", doc);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  size_t lines = 0;
  for (size_t at = run.out.find("line of a large text"); at != std::string::npos;
       at = run.out.find("line of a large text", at + 1))
    ++lines;
  // Four pieces of at least 1 MiB, each line of 21 bytes whole.
  EXPECT_GE(run.out.size(), 4u << 20);
  // Each piece holds ceil(1048576 / 21) whole lines: (1048576 + 20) / 21 = 49933, so 199732 lines
  // in all.
  EXPECT_EQ(lines, 4 * (((1u << 20) + 20) / 21));
}

TEST_F(JavaFilterRun, ForgedAddressesFromJavaAreIgnored) {
  const std::string doc = dir_.write("in.txt", "words");
  // In bad-handles mode the run must still exit with 0, keep the text marked genuine and lose both
  // spellings of the forged text.
  Outcome run = Extract(Conf("probe", "orvotest.ProbeFilter", "Mode=bad-handles\n"), "probe", doc);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, "genuine")) << run.out;
  EXPECT_FALSE(Has(run.out, "forged")) << run.out;
  EXPECT_FALSE(Has(run.out, "FORGED")) << run.out;
}

}  // namespace
