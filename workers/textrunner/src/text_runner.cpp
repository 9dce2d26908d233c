#include "text_runner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "baselib/logging.h"
#include "baselib/sysinfo.h"
#include "filterhub/filter_api.h"
#include "workerlink/cached_reader.h"
#include "workerlink/error_text.h"
#include "workerlink/packets.h"

namespace textrunner {

namespace {

const char kContext[] = "Extractor";

void WorkerLogCallback(void* user, int level, int code, const char* text) {
  auto* context = static_cast<workerlink::WorkerContext*>(user);
  if (context == nullptr || text == nullptr) return;
  Logger* logger = context->logger;
  const int precision = Logger_GetMaxPrecision(level, text);
  switch (level) {
    case 1: Logger_LogFatalError(logger, kContext, code, "%.*s", precision, text); break;
    case 2: Logger_LogError(logger, kContext, code, "%.*s", precision, text); break;
    case 3: Logger_LogWarning(logger, kContext, code, "%.*s", precision, text); break;
    case 4: Logger_LogInfo(logger, kContext, "%.*s", precision, text); break;
    case 5: Logger_LogDebug(logger, kContext, "%.*s", precision, text); break;
    default: break;
  }
}

// An error of the command line or the link stage: logged, and on standard
// error too when logging is off, so a run by hand never fails silently.
void ReportError(workerlink::WorkerContext* context, const char* text) {
  Logger_LogError(context->logger, kContext, 0, "%s", text);
  if (Logger_GetLogLevel(context->logger) == 0) std::fprintf(stderr, "%s\n", text);
}

bool StoreName(char (&target)[workerlink::kPathSize], const std::string& value) {
  if (value.size() >= sizeof target) return false;
  std::memcpy(target, value.c_str(), value.size() + 1);
  return true;
}

class Run {
public:
  Run(int argc, char** argv) : argc_(argc), argv_(argv) { workerlink::WorkerContext_Init(&context_); }

  int Execute() {
    KvoAddAccessRights();  // the caller must be able to end this process
    options_ = ParseRunnerOptions(argc_, argv_);
    if (options_.Missing("-loglevel")) {
      std::fprintf(stderr, "%s\n", "Missing specification to \"-loglevel\" argument.");
      PrintUsage();
      return 1;
    }
    StartLogger();
    if (int code = CheckCommandLine(); code != 0) return Finish(code);
    if (!options_.tty) {
      if (int code = Link(); code != 0) return Finish(code);
    }
    if (int code = DocumentAndOutput(); code != 0) return Finish(code);
    if (int code = InitializeFilterApi(); code != 0) return Finish(code);
    ChoiceResult choice = ChooseAndExtract(options_, &context_);
    handshake_ = !choice.reportedEarly;
    return Finish(choice.code);
  }

private:
  void StartLogger() {
    char logName[KVO_LOG_NAME_SIZE] = {};
    CrtGetLogFileName(logName, sizeof logName, options_.logdir.empty() ? nullptr : options_.logdir.c_str(),
                      "textrunner", "log", 1, 0, 1);
    if (options_.logLevel > 0) context_.logger = Logger_New(options_.logLevel, logName, options_.tty ? 1 : 0);
    Logger_LogInfo(context_.logger, kContext, "Orvoqel %d.%d-%d:%d text extraction application starts.",
                   kVersionMajor, kVersionMinor, kVersionBuild, kVersionPatch);
    if (!options_.noArgLogging) {
      Logger_LogDebug(context_.logger, kContext, "Argument list:");
      for (int i = 0; i < argc_; ++i) Logger_LogDebug(context_.logger, kContext, "Argument %d: %s", i, argv_[i]);
    }
    context_.ioVersion = options_.ioVersion;
    context_.unicode = options_.unicode ? 1 : 0;
    context_.console = options_.tty ? 1 : 0;
    if (options_.unicode && options_.tty) Logger_SetTextEncoding(context_.logger, "UTF-8");
  }

  // The third scan's messages; 1 for the usage text.
  int CheckCommandLine() {
    if (options_.help) return Usage();
    if (options_.Missing("-in")) {
      ReportError(&context_, "Missing file specification to \"-in\" argument.");
      return Usage();
    }
    static const struct {
      const char* option;
      const char* warning;
    } kWarnings[] = {
        {"-adapter", "Missing value for \"-adapter\" argument."},
        {"-out", "Missing file specification to \"-out\" argument."},
        {"-name", "Missing file specification to \"-name\" argument."},
        {"-port", "Missing specification to \"-port\" argument."},
        {"-ioversion", "Missing specification to \"-ioversion\" argument."},
    };
    for (const auto& entry : kWarnings) {
      if (options_.Missing(entry.option)) Logger_LogWarning(context_.logger, kContext, 0, "%s", entry.warning);
    }
    return 0;
  }

  int Usage() {
    PrintUsage();
    usage_ = true;
    return 1;
  }

  int Link() {
    if (options_.port < 1) {
      ReportError(&context_, "Required \"-port <portno>\" argument missing.");
      return -1;
    }
    KvoStartNetwork();
    network_ = true;
    if (!options_.inGiven) {
      context_.inputSocket = workerlink::ConnectLinkStream(&context_, options_.port, 0);
      if (context_.inputSocket == INVALID_SOCKET) return LinkFailed();
      context_.inputMode = workerlink::InputStream;
    }
    if (!options_.outGiven) {
      context_.outputSocket = workerlink::ConnectLinkStream(&context_, options_.port, 1);
      if (context_.outputSocket == INVALID_SOCKET) return LinkFailed();
      context_.outputMode = workerlink::OutputStream;
      context_.linkMode = 1;
    }
    if (context_.inputSocket != INVALID_SOCKET) {
      workerlink::CreateCachedSocketReader(&context_);
      if (context_.reader != nullptr) context_.reader->timeout = context_.timeout;
    }
    if (context_.inputSocket != INVALID_SOCKET || context_.outputSocket != INVALID_SOCKET) {
      Logger_LogInfo(context_.logger, kContext, "Request I/O socket(s) are connected.");
    }
    return 0;
  }

  int LinkFailed() {
    if (Logger_GetLogLevel(context_.logger) == 0) std::fprintf(stderr, "Could not connect to port %d.\n", options_.port);
    handshake_ = false;
    return -1;
  }

  int DocumentAndOutput() {
    handshake_ = false;  // until the filter API is up, a failure ends the run without it
    const std::string& name = options_.nameGiven ? options_.name : options_.in;
    if (!options_.nameGiven && !options_.inGiven) {
      workerlink::QYWriteError(&context_, "%s", "Missing argument: -name or -in required");
      return -1;
    }
    if (!StoreName(context_.documentName, name)) {
      workerlink::QYWriteError(&context_, "Document name too long: %s", name.c_str());
      return -1;
    }
    if (options_.tty && options_.nameGiven && !options_.inGiven) {
      Logger_LogInfo(context_.logger, kContext, "Reading file data from standard input.");
      context_.inputFile = stdin;
      context_.inputMode = workerlink::InputFile;
      // Standard input may be a pipe: it is cached so adapters can rewind it.
      context_.reader = workerlink::NewCachedSocketReader(0, context_.logger, 0);
    }
    if (options_.inGiven) {
      context_.inputFile = std::fopen(options_.in.c_str(), "rb");
      if (context_.inputFile == nullptr) {
        const int error = errno;
        workerlink::QYWriteError(&context_, "Could not open input file %s: %s", options_.in.c_str(),
                                 workerlink::SystemErrorText(error).c_str());
        return -1;
      }
      context_.inputMode = workerlink::InputFile;
      Logger_LogDebug(context_.logger, kContext, "Reading file data from %s", options_.in.c_str());
    }
    if (options_.outGiven) {
      context_.outputFile = std::fopen(options_.out.c_str(), "wb");
      if (context_.outputFile == nullptr) {
        const int error = errno;
        workerlink::QYWriteError(&context_, "Could not open output file %s: %s", options_.out.c_str(),
                                 workerlink::SystemErrorText(error).c_str());
        return -1;
      }
      context_.outputMode = workerlink::OutputFile;
      StoreName(context_.outputPath, options_.out);
      Logger_LogInfo(context_.logger, kContext, "Writing output to %s", options_.out.c_str());
    } else if (options_.tty && context_.linkMode == 0) {
      context_.outputFile = stdout;
      context_.outputMode = workerlink::OutputFile;
      Logger_LogInfo(context_.logger, kContext, "Writing extract to standard out.");
    }
    return 0;
  }

  int InitializeFilterApi() {
    const std::string path = options_.confGiven ? options_.conf : FilterConfigPath(argv_[0]);
    NopaSetLogCallback(WorkerLogCallback, Logger_GetLogLevel(context_.logger), &context_);
    Logger_LogInfo(context_.logger, kContext, "Trying to read file filter adapter config from %s", path.c_str());
    if (NopaInitialize(path.c_str()) != 0) {
      char text[1024] = {};
      int code = NopaGetLastError(text, sizeof text);
      Logger_LogError(context_.logger, kContext, code, "%s", text);
      Logger_LogError(context_.logger, kContext, code, "File filter API initialization failed!");
      workerlink::QYWriteError(&context_, "File filter API initialization failed. %s", text);
      return -1;
    }
    return 0;
  }

  int Finish(int code) {
    workerlink::DestroyCachedSocketReader(&context_);
    if (!options_.tty && network_) {
      // A stream that already failed gets no handshake: the caller sees its
      // end instead, as after any failure.
      if (handshake_ && context_.writeError == 0) {
        workerlink::TerminationHandshakeRequest(context_.outputSocket, context_.timeout, context_.ioVersion,
                                                context_.logger);
      }
      workerlink::CloseLinkStream(context_.inputSocket);
      if (workerlink::CloseLinkStream(context_.outputSocket) != 0) workerlink::NoteWriteFailure(&context_, errno);
      context_.inputSocket = context_.outputSocket = INVALID_SOCKET;
      KvoStopNetwork();
    }
    strbuf_destroy(context_.textBuffer);
    context_.textBuffer = nullptr;
    if (context_.inputFile != nullptr && context_.inputFile != stdin) std::fclose(context_.inputFile);
    context_.inputFile = nullptr;
    const bool toStdout = context_.outputFile == stdout;
    workerlink::CloseOutputFile(&context_);
    if (!toStdout) std::fflush(stdout);
    if (context_.writeError != 0) code = WriteFailed(code, toStdout);
    if (!usage_) {
      if (code == 0) {
        Logger_LogInfo(context_.logger, kContext, "Orvoqel %d.%d-%d:%d text extraction succeeded.", kVersionMajor,
                       kVersionMinor, kVersionBuild, kVersionPatch);
      } else {
        // The full code: the exit status keeps only its low byte.
        Logger_LogError(context_.logger, kContext, code,
                        "Orvoqel %d.%d-%d:%d text extraction application failed with return code %d.",
                        kVersionMajor, kVersionMinor, kVersionBuild, kVersionPatch, code);
      }
    }
    NopaSetLogCallback(nullptr, 0, nullptr);
    Logger_Delete(context_.logger);
    context_.logger = nullptr;
    return code;
  }

  // Results that did not reach their target: said plainly, and a run that
  // would have succeeded fails.
  int WriteFailed(int code, bool toStdout) {
    const int error = context_.writeError;
    char text[2 * workerlink::kPathSize];
    if (context_.linkMode != 0) {
      std::snprintf(text, sizeof text, "Could not send the results on the output stream: %s",
                    workerlink::SystemErrorText(error).c_str());
    } else if (toStdout) {
      std::snprintf(text, sizeof text, "Could not write the results to standard output: %s",
                    workerlink::SystemErrorText(error).c_str());
    } else {
      std::snprintf(text, sizeof text, "Could not write output file %s: %s", context_.outputPath,
                    workerlink::SystemErrorText(error).c_str());
    }
    ReportError(&context_, text);
    return code != 0 ? code : -1;
  }

  int argc_;
  char** argv_;
  RunnerOptions options_;
  workerlink::WorkerContext context_;
  bool network_ = false;
  bool handshake_ = true;
  bool usage_ = false;
};

}  // namespace

int ExitStatusOf(int code) {
  if (code == 0) return 0;
  const int low = code & 0xFF;
  return low != 0 ? low : 1;
}

int RunTextRunner(int argc, char** argv) {
  Run run(argc, argv);
  return run.Execute();
}

}  // namespace textrunner
