/*
 * Sets up and runs textrunner for the tests. SetUp writes a filter configuration whose adapter
 * directory holds a disabled adapter and an enabled test adapter. Console starts the binary as a
 * child process with its standard streams redirected to files or a pipe, then reads the files
 * back. Link builds the argument list for a link-mode run and hands it to the link peer.
 */
#include "runner_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include "baselib/process.h"

namespace textrunner {

void RunnerTest::SetUp() {
  // conf_ is kept because Link always passes it as -conf.
  conf_ = dir_.write("nopa.conf", "AdapterConfigDir=./nopa.d\n");
  dir_.write("nopa.d/off.conf", std::string("[off]\nConvLib=") + TESTADAPTER_PATH + "\nEnable=No\nPriority=1\n");
  dir_.write("nopa.d/test.conf", std::string("[test]\nLabel=Test\nConvLib=") + TESTADAPTER_PATH +
                                     "\nEnable=Yes\nPriority=10\nSupportsProperties=Yes\n");
}

ConsoleRun RunnerTest::Console(const std::vector<std::string>& args, const std::optional<std::string>& stdinData,
                               const char* stdoutPath) const {
  std::vector<const char*> argv{TEXTRUNNER_PATH};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  const std::string outPath = dir_.file("stdout.txt");
  const std::string errPath = dir_.file("stderr.txt");
  // A given stdoutPath must already exist, since it is opened without O_CREAT; run.out then stays
  // empty.
  int out = stdoutPath != nullptr ? open(stdoutPath, O_WRONLY | O_CLOEXEC)
                                  : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int in = -1;
  if (stdinData) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // All input is written before the child starts, so it must fit in the pipe's buffer or this
    // write would block.
    EXPECT_LT(stdinData->size(), 60000u) << "keep piped input within the pipe's buffer";
    EXPECT_EQ(write(fds[1], stdinData->data(), stdinData->size()), static_cast<ssize_t>(stdinData->size()));
    // Closing the write end lets the child see the end of input after the data.
    close(fds[1]);
    in = fds[0];
  } else {
    in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  uint32_t pid = 0;
  ConsoleRun run;
  run.exitCode = static_cast<int>(KvoExecArgv(argv.data(), 1, in, out, err, &pid));
  close(in);
  close(out);
  close(err);
  if (stdoutPath == nullptr) run.out = testsupport::readFile(outPath);
  run.err = testsupport::readFile(errPath);
  return run;
}

linkpeer::PeerResult RunnerTest::Link(const std::vector<std::string>& args, const std::string& document,
                                      bool legacy) const {
  linkpeer::PeerRequest request;
  request.argv = {TEXTRUNNER_PATH, "-conf", conf_};
  if (!legacy) {
    request.argv.insert(request.argv.end(), {"-ioversion", "1", "-unicode"});
  }
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.legacy = legacy;
  request.document = document;
  request.streamDocument = true;
  // Any "-in" argument means textrunner reads its own file, so the peer does not stream the
  // document.
  for (const std::string& arg : args) {
    if (arg == "-in") request.streamDocument = false;
  }
  return linkpeer::RunWorker(request);
}

}  // namespace textrunner
