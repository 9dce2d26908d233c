#include "runner_options.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>

namespace htmlrunner {

namespace {

struct OptionText {
  const char* name;
  const char* value;  // null: takes no value
  const char* usage;
};

const OptionText kUsageLines[] = {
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

bool Is(const char* argument, const char* name) { return strcasecmp(argument, name) == 0; }

}  // namespace

bool RunnerOptions::Missing(const char* option) const {
  for (const std::string& name : missing) {
    if (name == option) return true;
  }
  return false;
}

RunnerOptions ParseRunnerOptions(int argc, char** argv) {
  RunnerOptions options;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    // A value option takes the next argument whatever it looks like.
    auto value = [&](const char* name, std::string* target, bool* given) {
      if (i + 1 >= argc) {
        options.missing.emplace_back(name);
        return false;
      }
      *target = argv[++i];
      if (given != nullptr) *given = true;
      return true;
    };
    std::string text;
    if (Is(argument, "-conf")) value("-conf", &options.conf, &options.confGiven);
    else if (Is(argument, "-adapter")) value("-adapter", &options.adapter, &options.adapterGiven);
    else if (Is(argument, "-in")) value("-in", &options.in, &options.inGiven);
    else if (Is(argument, "-out")) value("-out", &options.out, &options.outGiven);
    else if (Is(argument, "-name")) value("-name", &options.name, &options.nameGiven);
    else if (Is(argument, "-dir")) value("-dir", &options.dir, &options.dirGiven);
    else if (Is(argument, "-template")) value("-template", &text, nullptr);  // no template is used
    else if (Is(argument, "-logdir")) value("-logdir", &options.logdir, nullptr);
    else if (Is(argument, "-highlight")) {
      if (value("-highlight", &text, nullptr)) options.highlight.push_back(text);
    } else if (Is(argument, "-port")) {
      if (value("-port", &text, nullptr)) options.port = atoi(text.c_str());
    } else if (Is(argument, "-loglevel")) {
      if (value("-loglevel", &text, nullptr)) options.logLevel = atoi(text.c_str());
    } else if (Is(argument, "-ioversion")) {
      if (value("-ioversion", &text, nullptr)) options.ioVersion = atoi(text.c_str());
    } else if (Is(argument, "-fallback")) options.fallback = true;
    else if (Is(argument, "-archive")) options.archive = true;
    else if (Is(argument, "-tty")) options.tty = true;
    else if (Is(argument, "-unicode")) options.unicode = true;
    else if (Is(argument, "-no-arg-logging")) options.noArgLogging = true;
    else if (Is(argument, "-h") || Is(argument, "-help") || Is(argument, "--help") || Is(argument, "-?")) {
      options.help = true;
    }
    // -client and -64 are accepted and change nothing; anything else is ignored.
  }
  if (options.logLevel < 0) options.logLevel = 0;
  if (options.logLevel > 5) options.logLevel = 5;
  return options;
}

void PrintUsage() {
  std::fputs("USAGE: htmlrunner [options]\n", stdout);
  std::fputs("Options:\n", stdout);
  for (const OptionText& line : kUsageLines) {
    std::string left = line.name;
    if (line.value != nullptr) left += std::string(" <") + line.value + ">";
    std::printf("  %-26s %s\n", left.c_str(), line.usage);
  }
  std::fputs("\n", stdout);
  std::fputs("NOTE: This is a Orvoqel internal module and should not be called directly!\n", stdout);
  std::fflush(stdout);
}

}  // namespace htmlrunner
