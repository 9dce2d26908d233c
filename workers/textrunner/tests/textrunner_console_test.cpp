// textrunner without a link: console mode and file mode.
#include <dirent.h>

#include <string>
#include <vector>

#include "runner_fixture.h"

namespace textrunner {
namespace {

const char kScript[] = "property Title=Hello\nchunk Hello world\n";
const char kFileForm[] = "PROPERTY Title:=\"Hello\"\r\nHello world\r\nPROPERTY VEVIZADIZERORUVUZ:=\"test\"\r\n";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(RunnerTest, FileModeAndConsoleModeWriteTheFileForms) {
  const std::string doc = Doc("doc.txt", kScript);
  const std::string out = dir_.file("out.txt");
  // Input and output files without a link: no port is ever connected.
  ConsoleRun files = Console({"-conf", Conf(), "-port", "1", "-in", doc, "-out", out});
  EXPECT_EQ(files.exitCode, 0) << files.err;
  EXPECT_EQ(testsupport::readFile(out), kFileForm);

  ConsoleRun console = Console({"-TTY", "-Conf", Conf(), "-in", doc, "-client", "-64", "-stray"});
  EXPECT_EQ(console.exitCode, 0) << console.err;
  EXPECT_EQ(console.out, kFileForm);
}

TEST_F(RunnerTest, ConsoleModeReadsTheDocumentFromStandardInput) {
  // A pipe cannot be rewound; the adapter still asks for the length and rereads.
  ConsoleRun run = Console({"-tty", "-conf", Conf(), "-name", "piped.txt"}, std::string(kScript));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, kFileForm);
}

TEST_F(RunnerTest, NoPropertiesKeepsOnlyTheAdapterProperty) {
  ConsoleRun run = Console({"-tty", "-conf", Conf(), "-in", Doc("doc.txt", kScript), "-no-properties"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "Hello world\r\nPROPERTY VEVIZADIZERORUVUZ:=\"test\"\r\n");
}

TEST_F(RunnerTest, CommandLineAndStartFailures) {
  const std::string doc = Doc("doc.txt", kScript);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* out;  // part of standard output, or null
    const char* err;  // part of standard error, or null
  } cases[] = {
      {{"-h"}, 1, "USAGE: textrunner [options]\nOptions:\n", nullptr},
      {{"-?"}, 1, "NOTE: This is a Orvoqel internal module and should not be called directly!\n", nullptr},
      {{"-tty", "-in"}, 1, "USAGE: textrunner", "Missing file specification to \"-in\" argument."},
      {{"-loglevel"}, 1, "USAGE: textrunner", "Missing specification to \"-loglevel\" argument."},
      {{"-conf", Conf(), "-name", "x.txt"}, 255, nullptr, "Required \"-port <portno>\" argument missing."},
      {{"-tty", "-conf", Conf()}, 255, nullptr, "Missing argument: -name or -in required"},
      {{"-tty", "-conf", Conf(), "-in", dir_.file("absent.txt")}, 255, nullptr, "Could not open input file"},
      {{"-tty", "-conf", Conf(), "-in", doc, "-out", dir_.file("no/such/dir/out.txt")},
       255,
       nullptr,
       "Could not open output file"},
      {{"-tty", "-conf", dir_.file("absent.conf"), "-in", doc}, 255, "File filter API initialization failed.", nullptr},
  };
  for (const Case& c : cases) {
    ConsoleRun run = Console(c.args);
    const std::string what = c.args.empty() ? "" : c.args.back();
    EXPECT_EQ(run.exitCode, c.exitCode) << what;
    if (c.out != nullptr) {
      EXPECT_TRUE(Contains(run.out, c.out)) << what << ": " << run.out;
    }
    if (c.err != nullptr) {
      EXPECT_TRUE(Contains(run.err, c.err)) << what << ": " << run.err;
    }
  }
}

TEST_F(RunnerTest, NamedAdapterOutcomesAndExitCodes) {
  const std::string good = Doc("good.txt", kScript);
  struct Case {
    std::string adapter;
    std::string doc;
    int exitCode;
    std::string written;  // the whole output file
  } cases[] = {
      {"test", good, 0, kFileForm},
      {"nope", good, 255, "Failed to load adapter \"nope\". NopaLoadAdapter: Could not find adapter \"nope\""},
      {"off", good, 255,
       "Failed to load adapter \"off\". NopaLoadAdapter: Adapter \"off\" has been disabled in its "
       "config file"},
      {"test", Doc("doc.pdf", kScript), 1,
       "Conversion check failed for adapter \"test\". Adapter \"test\" does not recognize the format of the file "
       "\"doc.pdf\""},
      // The adapter's text is data, never a format.
      {"test", Doc("fail7.txt", "fail 7 4242 boom %s %n %d\n"), 7, "Error when calling test.Convert: boom %s %n %d"},
      // A failure never exits 0: the low byte, or 1 where that is 0.
      {"test", Doc("fail300.txt", "fail 300 1 bad\n"), 300 & 0xFF, "Error when calling test.Convert: bad"},
      {"test", Doc("fail512.txt", "fail 512 1 bad\n"), 1, "Error when calling test.Convert: bad"},
      {"test", Doc("fail-1.txt", "fail -1 1 bad\n"), 255, "Error when calling test.Convert: bad"},
  };
  for (const Case& c : cases) {
    const std::string out = dir_.file("named.out");
    ConsoleRun run = Console({"-tty", "-conf", Conf(), "-in", c.doc, "-out", out, "-adapter", c.adapter});
    EXPECT_EQ(run.exitCode, c.exitCode) << c.doc;
    EXPECT_EQ(testsupport::readFile(out), c.written) << c.doc;
  }
}

TEST_F(RunnerTest, PassesTryMaybeAdaptersAndReportTheFirstError) {
  // A format the adapter "may" handle is converted in the second pass.
  ConsoleRun maybe = Console({"-tty", "-conf", Conf(), "-in", Doc("doc.maybe", kScript)});
  EXPECT_EQ(maybe.exitCode, 0);
  EXPECT_EQ(maybe.out, kFileForm);

  // Nobody supports it: nothing was tried, which is a failure.
  ConsoleRun none = Console({"-tty", "-conf", Conf(), "-in", Doc("doc.pdf", kScript)});
  EXPECT_EQ(none.exitCode, 255);
  EXPECT_TRUE(Contains(none.out, "Orvoqel 1.6-1:0 text extraction application failed")) << none.out;

  // An empty document name skips the first pass.
  ConsoleRun empty = Console({"-tty", "-conf", Conf(), "-name", ""}, std::string(kScript));
  EXPECT_EQ(empty.exitCode, 255);

  // A failed extraction: its text is the final error, its code the result.
  ConsoleRun failed = Console({"-tty", "-conf", Conf(), "-in", Doc("f.txt", "fail 9 77 first words\n")});
  EXPECT_EQ(failed.exitCode, 9);
  EXPECT_EQ(failed.out,
            "Orvoqel 1.6-1:0 text extraction application failed: Error when calling test.Convert: first words");
}

TEST_F(RunnerTest, ResultsThatCannotBeWrittenFailTheRun) {
  const std::string doc = Doc("doc.txt", kScript);
  const std::string failing = Doc("f.txt", "fail 9 77 first words\n");
  struct Case {
    std::vector<std::string> args;
    const char* stdoutPath;
    int exitCode;
    const char* err;
  } cases[] = {
      {{"-conf", Conf(), "-port", "1", "-in", doc, "-out", "/dev/full"},
       nullptr,
       255,
       "Could not write output file /dev/full: "},
      {{"-tty", "-conf", Conf(), "-in", doc, "-out", "/dev/full"},
       nullptr,
       255,
       "Could not write output file /dev/full: "},
      {{"-tty", "-conf", Conf(), "-in", doc}, "/dev/full", 255, "Could not write the results to standard output: "},
      // A run that failed anyway keeps its own code, and still says that its output is lost.
      {{"-tty", "-conf", Conf(), "-in", failing, "-out", "/dev/full"},
       nullptr,
       9,
       "Could not write output file /dev/full: "},
  };
  for (const Case& c : cases) {
    ConsoleRun run = Console(c.args, {}, c.stdoutPath);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args[c.args.size() - 2];
    EXPECT_TRUE(Contains(run.err, c.err)) << run.err;
  }
}

TEST_F(RunnerTest, LogFileGoesToTheLogDirectory) {
  testsupport::TempDir logs;
  ConsoleRun run = Console({"-conf", Conf(), "-port", "1", "-in", Doc("doc.txt", kScript), "-out", dir_.file("o.txt"),
                            "-loglevel", "5", "-logdir", logs.path()});
  EXPECT_EQ(run.exitCode, 0);
  // The log file carries the process id and a time stamp: find it by prefix.
  std::vector<std::string> found;
  if (DIR* d = opendir(logs.path().c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::string(e->d_name).rfind("textrunner_", 0) == 0) found.emplace_back(e->d_name);
    }
    closedir(d);
  }
  ASSERT_EQ(found.size(), 1u);
  const std::string log = testsupport::readFile(logs.file(found[0]));
  EXPECT_TRUE(Contains(log, "Extractor: Orvoqel 1.6-1:0 text extraction application starts."));
  EXPECT_TRUE(Contains(log, "Argument 1: -conf"));
  EXPECT_TRUE(Contains(log, "Orvoqel 1.6-1:0 text extraction succeeded."));
}

}  // namespace
}  // namespace textrunner
