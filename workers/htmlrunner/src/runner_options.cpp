/*
 * Parses htmlrunner's command line. Each argument is offered first to the options shared by all
 * runners, and only the ones that are not taken reach the runner's own checks. FinishOptions then
 * settles the result once every argument has been seen. The usage table feeds PrintUsage, and
 * parsing does not use it.
 */
#include "runner_options.h"

namespace htmlrunner {

namespace {

// One row per option for the usage text: the name, the value placeholder (null for flags that take
// no value) and the description.
const runnercommon::UsageLine kUsageLines[] = {
    {"-conf", "configfile", "Read configuration from this file."},
    {"-adapter", "adapterid", "Preferred filter adapter for conversion."},
    {"-fallback", nullptr, "If specified adapter failed, attempt other adapters."},
    {"-in", "filepath", "Convert this file to HTML."},
    {"-out", "filepath", "Write output to this file (do not include path)."},
    {"-name", "filename", "File name to pass to converter."},
    {"-dir", "dirpath", "Directory to write generated files to."},
    {"-template", "filepath", "Template file to use for HTML conversion."},
    {"-port", "portnumber", "Read file data from this TCP port."},
    {"-archive", nullptr, "Store generated files in a multipart MIME file."},
    {"-loglevel", "level", "Set logging level (0=off, 5=debug)."},
    {"-tty", nullptr, "Run converter in TTY mode."},
    {"-client", nullptr, "Load client side settings."},
    {"-unicode", nullptr, "Use unicode text."},
    {"-ioversion", "nr", "I/O protocol version to use."},
    {"-highlight", "term", "Terms to highlight (may be repeated, for test only)"},
};

}  // namespace

RunnerOptions ParseRunnerOptions(int argc, char** argv) {
  RunnerOptions options;
  for (int i = 1; i < argc; ++i) {
    // Options shared by all runners are tried first. The index goes in by pointer, so a shared
    // option's value is not looked at again as an argument.
    if (runnercommon::ParseCommonOption(&options, argc, argv, &i)) continue;
    const char* argument = argv[i];
    std::string text;
    if (runnercommon::IsOption(argument, "-dir")) {
      runnercommon::TakeValue(&options, argc, argv, &i, "-dir", &options.dir, &options.dirGiven);
    } else if (runnercommon::IsOption(argument, "-template")) {
      // The value is still taken into a scratch string, so a template path is not mistaken for the
      // next option.
      runnercommon::TakeValue(&options, argc, argv, &i, "-template", &text);  // no template is used
    } else if (runnercommon::IsOption(argument, "-highlight")) {
      // Each repeated -highlight appends one term, keeping command-line order. A -highlight
      // without a value adds nothing.
      if (runnercommon::TakeValue(&options, argc, argv, &i, "-highlight", &text)) options.highlight.push_back(text);
    } else if (runnercommon::IsOption(argument, "-archive")) {
      options.archive = true;
    }
    // anything else is ignored
  }
  runnercommon::FinishOptions(&options);
  return options;
}

void PrintUsage() {
  runnercommon::PrintUsage("htmlrunner", kUsageLines);
}

}  // namespace htmlrunner
