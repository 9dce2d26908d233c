/*
 * Reads the command line into ImportOptions, detects help, supplies the usage text and maps a
 * result code to a process exit code. Options match without regard to case. The logging and
 * account options are only skipped here; they are read later from options.arguments, which keeps
 * the whole line. Most job options add bits, but -list, -active and -daemon replace the bits set
 * before them. main then reduces the bits to a single job.
 */
#include "options.h"
#include "baselib_internal/help_options.h"

#include "baselib/strings.h"

namespace ingesthost {

namespace {

// A non-zero result from the case-insensitive compare means the two strings are equal.
bool Is(const char* argument, const char* option) {
  return KvoStrNoCaseEquals(argument, option) != 0;
}

}  // namespace

bool IsHelpOption(const char* argument) {
  return baselib::isImportHelpOption(argument);
}

// Starts at 1, so the program's own name is never taken for a help option.
bool AnyHelpOption(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (IsHelpOption(argv[i])) return true;
  }
  return false;
}

const char* UsageText() {
  return "USAGE: ingesthost [options]\n"
         "\n"
         "Options:\n"
         "  -conf       <configfile>  Read configuration from this file\n"
         "  -datasource <id>          The data source to connect to\n"
         "\n"
         "  -list                     List data sources\n"
         "  -new                      Locate new items\n"
         "  -modified                 Locate modified items\n"
         "  -deleted                  Clear out deleted items from index\n"
         "\n"
         "  -active                   Run in active (event triggered) mode\n"
         "  -headless                 Run in non-interactive mode\n"
         "  -daemon                   Run as a service (implies -active and -headless)\n"
         "  -in         <inputfile>   File to process (non-active/daemon use only)\n"
         "\n"
         "  -loglevel   <level>       Set logging level (0=off, 5=debug)\n"
         "  -logdir     <dirname>     Override logging directory\n"
         "  -logtofile                For interactive use: log to file instead of console\n"
         "\n"
         "  -install                  Install ingesthost as a service\n"
         "  -uninstall                Uninstall the ingesthost as a service\n"
         "  -username   <username>    DOMAIN/USERNAME for user to run the service as\n"
         "  -password   <password>    The password for the specified user\n"
         "\n"
         "When installing ingesthost as a service, you must specify the data\n"
         "source that the service will monitor (use the -datasource option).\n"
         "The service name will be \"ingesthost\" concatenated with the ID of\n"
         "the data source. For example \"ingesthost-localfiles\"\n"
         "\n"
         "Although username and password are optional when installing the service,\n"
         "they should always be used if the data source is such that it requires\n"
         "particular OS user credentials in order to access the data.\n"
         "\n";
}

// The full line is kept for the later readers of -loglevel, -logdir, -username and -password. An
// option whose value would lie past argc is ignored rather than read.
void ParseOptions(ImportOptions& options, int argc, char** argv) {
  options.arguments.assign(argv, argv + argc);
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    bool hasValue = i + 1 < argc;
    if (Is(argument, "-conf")) {
      if (hasValue) options.configPath = argv[++i];
    } else if (Is(argument, "-datasource")) {
      if (hasValue) {
        options.dataSource = argv[++i];
        options.hasDataSource = true;
      }
    } else if (Is(argument, "-list")) {
      // -list replaces earlier job bits, but a later -new or -modified adds to it; main then turns
      // any set that includes kJobList into listing alone.
      options.jobs = kJobList;
    } else if (Is(argument, "-new")) {
      options.jobs |= kJobNew;
    } else if (Is(argument, "-modified")) {
      options.jobs |= kJobModified;
    } else if (Is(argument, "-deleted")) {
      // -deleted also asks for the modified pass, so on its own it runs ProcessModifiedOnly with
      // its deleted flag set.
      options.jobs |= kJobModified | kJobDeleted;
    } else if (Is(argument, "-active")) {
      options.jobs = kJobActive;
    } else if (Is(argument, "-daemon")) {
      // Like -active, this discards earlier job bits, and it also switches on logging to a file
      // below.
      options.jobs = kJobActive;
      options.service = 1;
    } else if (Is(argument, "-headless")) {
      options.headless = 1;
    } else if (Is(argument, "-in")) {
      if (hasValue) {
        options.inputItem = argv[++i];
        options.hasInputItem = true;
      }
    } else if (Is(argument, "-logtofile")) {
      // Outside a service this sends log lines to a file instead of standard output.
      options.logToFile = 1;
    } else if (Is(argument, "-install")) {
      options.action = AdminAction::kInstall;
    } else if (Is(argument, "-uninstall")) {
      options.action = AdminAction::kUninstall;
    } else if (Is(argument, "-loglevel") || Is(argument, "-logdir") || Is(argument, "-username") ||
               Is(argument, "-password")) {
      // Read where they are used (logging set-up, installation); skip the value.
      if (hasValue) ++i;
    }
  }
  // Applied after the loop, so a service logs to a file whatever order the options came in.
  if (options.service) options.logToFile = 1;
}

int ExitCodeOf(int code) {
  if (code == 0) return 0;
  // Only the low byte survives as an exit status: 300 gives 44, and 256 gives a low byte of 0 and
  // so 1.
  int low = code & 0xFF;
  return low != 0 ? low : 1;
}

}  // namespace ingesthost
