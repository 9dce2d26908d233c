/*
 * Parses textrunner's command line by letting the common parser take each shared option and adding
 * -no-properties on top, and prints the usage table from kUsageLines.
 */
#include "runner_options.h"

namespace textrunner {

namespace {

const runnercommon::UsageLine kUsageLines[] = {
    {"-conf", "configfile", "Read configuration from this file."},
    {"-adapter", "adapterid", "Preferred filter adapter for text extraction.."},
    {"-fallback", nullptr, "If specified adapter failed, attempt other adapters."},
    {"-in", "filename", "Use this file to extract text from."},
    {"-out", "filename", "Write extracted text to this file."},
    {"-name", "filename", "File name to pass to text extraction."},
    {"-port", "portnumber", "Read file data from this TCP port."},
    {"-loglevel", "level", "Set logging level (0=off, 5=debug)."},
    {"-logdir", "dirname", "Override logging directory."},
    {"-tty", nullptr, "Run extractor in TTY mode."},
    {"-client", nullptr, "Load client side settings."},
    {"-unicode", nullptr, "Use unicode text."},
    {"-ioversion", "nr", "I/O protocol version to use."},
    {"-no-properties", nullptr, "Do not extract document propeties."},
};

}  // namespace

RunnerOptions ParseRunnerOptions(int argc, char** argv) {
  RunnerOptions options;
  for (int i = 1; i < argc; ++i) {
    // ParseCommonOption gets i by pointer and can step it past a value it consumes; -no-properties
    // is checked only for arguments it did not take.
    if (runnercommon::ParseCommonOption(&options, argc, argv, &i)) continue;
    if (runnercommon::IsOption(argv[i], "-no-properties")) options.noProperties = true;
    // anything else is ignored
  }
  // FinishOptions runs once, after the whole scan, on the full set of options.
  runnercommon::FinishOptions(&options);
  return options;
}

void PrintUsage() {
  runnercommon::PrintUsage("textrunner", kUsageLines);
}

}  // namespace textrunner
