#include "html_runner.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "baselib/files.h"
#include "baselib/logging.h"
#include "baselib/sysinfo.h"
#include "conflocator/conf_locator.h"
#include "mimearchive/mime_archive.h"
#include "workerlink/cached_reader.h"
#include "workerlink/error_text.h"
#include "workerlink/packets.h"

namespace htmlrunner {

namespace {

const char kContext[] = "Converter";
const char kRunnerContext[] = "htmlrunner";

void WorkerLogCallback(void* user, int level, int code, const char* text) {
  auto* context = static_cast<workerlink::WorkerContext*>(user);
  if (context == nullptr || text == nullptr) return;
  Logger* logger = context->logger;
  const int precision = Logger_GetMaxPrecision(level, text);
  switch (level) {
    case 1: Logger_LogFatalError(logger, kRunnerContext, code, "%.*s", precision, text); break;
    case 2: Logger_LogError(logger, kRunnerContext, code, "%.*s", precision, text); break;
    case 3: Logger_LogWarning(logger, kRunnerContext, code, "%.*s", precision, text); break;
    case 4: Logger_LogInfo(logger, kRunnerContext, "%.*s", precision, text); break;
    case 5: Logger_LogDebug(logger, kRunnerContext, "%.*s", precision, text); break;
    default: break;
  }
}

// An error of the command line or the link stage: logged, and on standard
// error too when logging is off, so a run by hand never fails silently.
void ReportError(workerlink::WorkerContext* context, const char* text) {
  Logger_LogError(context->logger, kContext, 1, "%s", text);
  if (Logger_GetLogLevel(context->logger) == 0) std::fprintf(stderr, "%s\n", text);
}

bool StoreName(char (&target)[workerlink::kPathSize], const std::string& value) {
  if (value.size() >= sizeof target) return false;
  std::memcpy(target, value.c_str(), value.size() + 1);
  return true;
}

// The position of the last separator (slash first, then backslash), or npos.
size_t LastSeparator(const std::string& path) {
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) cut = path.rfind('\\');
  return cut;
}

class Run {
public:
  Run(int argc, char** argv) : argc_(argc), argv_(argv) { workerlink::WorkerContext_Init(&context_); }

  int Execute() {
    KvoAddAccessRights();  // the caller must be able to end this process
    options_ = ParseRunnerOptions(argc_, argv_);
    StartLogger();
    if (int code = CheckCommandLine(); code != 0) return Finish(code);
    if (int code = OutputPlace(); code != 0) return Finish(code);
    if (!options_.tty) {
      if (int code = Link(); code != 0) return Finish(code);
    }
    if (int code = Document(); code != 0) return Finish(code);
    if (context_.inputMode == workerlink::InputStream) {
      HitListResult hits = ReadHitList(&context_, &highlight_);
      if (hits.refused) workerlink::QYWriteError(&context_, "Hit list refused: %s", hits.reason.c_str());
      if (hits.code != 0) {
        handshake_ = false;
        return Finish(hits.code);
      }
    }
    // The terms of the command line follow, the last given first.
    for (auto term = options_.highlight.rbegin(); term != options_.highlight.rend(); ++term) {
      highlight_.words.push_back(*term);
    }
    highlight_.Bind();
    if (int code = InitializeFilterApi(); code != 0) return Finish(code);
    ChoiceResult choice = ChooseAndConvert(options_, checkName_, workDir_, &context_, highlight_);
    handshake_ = !choice.reportedEarly;
    int code = choice.code;
    if (code == 0 && options_.archive) code = WriteArchive();
    else if (code != 0 && !choice.reportedEarly) ReportFailure(code, choice.lastError);
    return Finish(code);
  }

private:
  void StartLogger() {
    char logName[KVO_LOG_NAME_SIZE] = {};
    CrtGetLogFileName(logName, sizeof logName, options_.logdir.empty() ? nullptr : options_.logdir.c_str(),
                      "htmlrunner", "log", 1, 0, 1);
    if (options_.logLevel > 0) context_.logger = Logger_New(options_.logLevel, logName, options_.tty ? 1 : 0);
    Logger_LogInfo(context_.logger, kContext, "Orvoqel %d.%d-%d:%d HTML conversion application starts.",
                   kVersionMajor, kVersionMinor, kVersionBuild, kVersionPatch);
    if (!options_.noArgLogging) {
      Logger_LogDebug(context_.logger, kContext, "Argument list:");
      for (int i = 0; i < argc_; ++i) Logger_LogDebug(context_.logger, kContext, "Argument %d: %s", i, argv_[i]);
    }
    context_.ioVersion = options_.ioVersion;
    context_.unicode = options_.unicode ? 1 : 0;
    context_.console = options_.tty ? 1 : 0;
  }

  // 1 for the usage text.
  int CheckCommandLine() {
    if (options_.help) return Usage();
    static const struct {
      const char* option;
      const char* text;
    } kErrors[] = {
        {"-in", "Missing file specification to \"-in\" argument."},
        {"-out", "Missing file specification to \"-out\" argument."},
        {"-dir", "Missing dirname specification to \"-dir\" argument."},
        {"-template", "Missing file specification to \"-template\" argument."},
        {"-name", "Missing file specification to \"-name\" argument."},
        {"-port", "Missing specification to \"-port\" argument."},
        {"-loglevel", "Missing specification to \"-loglevel\" argument."},
    }, kWarnings[] = {
        {"-adapter", "Missing value for \"-adapter\" argument."},
        {"-ioversion", "Missing specification to \"-ioversion\" argument."},
        {"-highlight", "Missing file specification to \"-highlight\" argument."},
    };
    for (const auto& entry : kErrors) {
      if (options_.Missing(entry.option)) {
        ReportError(&context_, entry.text);
        return Usage();
      }
    }
    for (const auto& entry : kWarnings) {
      if (options_.Missing(entry.option)) Logger_LogWarning(context_.logger, kContext, 0, "%s", entry.text);
    }
    return 0;
  }

  int Usage() {
    PrintUsage();
    usage_ = true;
    handshake_ = false;
    return 1;
  }

  int OutputPlace() {
    if (size_t cut = LastSeparator(options_.out); options_.outGiven && cut != std::string::npos && cut > 0) {
      if (!options_.dirGiven) {
        options_.dir = options_.out.substr(0, cut);
        options_.dirGiven = true;
      }
      options_.out = options_.out.substr(cut + 1);
    }
    std::string path;
    if (options_.archive) {
      // A private directory of this run, removed at its end.
      char temp[workerlink::kPathSize];
      const int length = KvoGetTempDir(temp, sizeof temp);
      std::string pattern = (length > 0 && length < static_cast<int>(sizeof temp) ? temp : "/tmp/");
      pattern += "htmlrunnerXXXXXX";
      if (mkdtemp(pattern.data()) == nullptr) {
        const int error = errno;
        const std::string text = workerlink::SystemErrorText(error);
        Logger_LogError(context_.logger, kContext, error, "Error creating temp dir: %s\n", text.c_str());
        if (Logger_GetLogLevel(context_.logger) == 0) std::fprintf(stderr, "Error creating temp dir: %s\n", text.c_str());
        handshake_ = false;
        return error;
      }
      workDir_ = pattern;
      path = workDir_ + "/converted.html";
    } else if (options_.dirGiven && !options_.dir.empty()) {
      path = options_.dir + "/" + (options_.outGiven ? options_.out : std::string("converted.html"));
    } else if (options_.outGiven) {
      path = options_.out;
    } else {
      ReportError(&context_, "Missing argument: use either \"-dir\" or \"-out\".");
      handshake_ = false;
      return -1;
    }
    if (!StoreName(context_.outputPath, path)) {
      ReportError(&context_, "Output path too long.");
      handshake_ = false;
      return -1;
    }
    Logger_LogDebug(context_.logger, kContext, "Conversion output file set to \"%s\"", context_.outputPath);
    return 0;
  }

  int Link() {
    handshake_ = false;  // until the filter API is up, a failure ends the run without it
    if (options_.port < 1) {
      Logger_LogDebug(context_.logger, kContext, "Required \"-port <portno>\" argument missing.");
      if (Logger_GetLogLevel(context_.logger) == 0) std::fprintf(stderr, "Required \"-port <portno>\" argument missing.\n");
      return -1;
    }
    KvoStartNetwork();
    network_ = true;
    if (!options_.inGiven) {
      context_.inputSocket = workerlink::ConnectLinkStream(&context_, options_.port, 0);
      if (context_.inputSocket == INVALID_SOCKET) return LinkFailed();
      context_.inputMode = workerlink::InputStream;
    }
    context_.outputSocket = workerlink::ConnectLinkStream(&context_, options_.port, 1);
    if (context_.outputSocket == INVALID_SOCKET) return LinkFailed();
    context_.outputMode = workerlink::OutputStream;
    context_.linkMode = 1;
    Logger_LogInfo(context_.logger, kContext, "Request I/O socket(s) are connected.");
    return 0;
  }

  int LinkFailed() {
    if (Logger_GetLogLevel(context_.logger) == 0) std::fprintf(stderr, "Could not connect to port %d.\n", options_.port);
    return -1;
  }

  int Document() {
    const std::string& name = options_.inGiven ? options_.in : options_.name;
    if (!StoreName(context_.documentName, name)) {
      workerlink::QYWriteError(&context_, "Document name too long: %s", name.c_str());
      return -1;
    }
    checkName_ = options_.nameGiven ? options_.name : options_.inGiven ? options_.in : "dummy.doc";
    if (size_t cut = LastSeparator(checkName_); cut != std::string::npos) checkName_ = checkName_.substr(cut + 1);
    if (!checkName_.empty() && checkName_.back() == '"') checkName_.pop_back();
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
    } else if (options_.tty) {
      Logger_LogInfo(context_.logger, kContext, "Reading file data from standard input.");
      context_.inputFile = stdin;
      context_.inputMode = workerlink::InputFile;
      // Standard input may be a pipe: it is cached so adapters can rewind it.
      context_.reader = workerlink::NewCachedSocketReader(0, context_.logger, 0);
    }
    if (options_.tty) Logger_LogInfo(context_.logger, kContext, "Writing output to %s", context_.outputPath);
    return 0;
  }

  int InitializeFilterApi() {
    std::string path = options_.conf;
    if (!options_.confGiven) {
      char found[workerlink::kPathSize];
      if (conflocator::GetConfFilePath(argv_[0], "nopa.conf", found, sizeof found)) path = found;
    }
    NopaSetLogCallback(WorkerLogCallback, Logger_GetLogLevel(context_.logger), &context_);
    Logger_LogInfo(context_.logger, kContext, "Trying to read file filter adapter config from %s", path.c_str());
    if (NopaInitialize(path.c_str()) != 0) {
      char text[1024] = {};
      int code = NopaGetLastError(text, sizeof text);
      Logger_LogError(context_.logger, kContext, code, "%s", text);
      Logger_LogError(context_.logger, kContext, code, "File filter API initialization failed!");
      workerlink::QYWriteError(&context_, "File filter API initialization failed. %s", text);
      handshake_ = false;
      return -1;
    }
    return 0;
  }

  // Packs the work directory; the caller learns the archive's path. An
  // archive that could not be written fails the run (its error packet is sent).
  int WriteArchive() {
    Logger_LogInfo(context_.logger, kContext, "Multipart MIME is to be generated.");
    int error = mimearchive::WriteMIME(workDir_.c_str(), context_.outputPath,
                                       options_.outGiven && !options_.out.empty() ? options_.out.c_str() : nullptr,
                                       options_.dirGiven && !options_.dir.empty() ? options_.dir.c_str() : nullptr,
                                       &context_, context_.logger);
    if (error != 0) return error;
    if (context_.linkMode != 0) {
      Logger_LogDebug(context_.logger, kContext, "Information is to be written to the caller.");
      workerlink::QYWriteInfo(&context_, "ARCHIVE", "%s", context_.archivePath);
    } else {
      std::printf("%s\n", context_.archivePath);
    }
    return 0;
  }

  void ReportFailure(int code, const std::string& lastError) {
    std::string text = lastError;
    if (text.empty()) {
      char last[1024] = {};
      NopaGetLastError(last, sizeof last);
      text = last;
    }
    if (!text.empty()) {
      workerlink::QYWriteError(&context_, "Orvoqel %d.%d-%d:%d HTML conversion application failed: %s", kVersionMajor,
                               kVersionMinor, kVersionBuild, kVersionPatch, text.c_str());
    } else {
      workerlink::QYWriteError(&context_, "Orvoqel %d.%d-%d:%d HTML conversion application failed with return code %d.",
                               kVersionMajor, kVersionMinor, kVersionBuild, kVersionPatch, code);
    }
  }

  int Finish(int code) {
    workerlink::DestroyCachedSocketReader(&context_);
    if (context_.inputFile != nullptr && context_.inputFile != stdin) std::fclose(context_.inputFile);
    context_.inputFile = nullptr;
    if (!workDir_.empty()) {
      // Nothing of the run stays behind in the temporary directory.
      std::error_code ignored;
      std::filesystem::remove_all(workDir_, ignored);
    }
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
    if (context_.writeError != 0 && code == 0) {
      ReportError(&context_, ("Could not send the results on the output stream: " +
                              workerlink::SystemErrorText(context_.writeError)).c_str());
      code = -1;
    }
    if (!usage_) {
      if (code == 0) {
        Logger_LogInfo(context_.logger, kRunnerContext, "Orvoqel %d.%d-%d:%d HTML conversion application succeeded.",
                       kVersionMajor, kVersionMinor, kVersionBuild, kVersionPatch);
      } else {
        Logger_LogError(context_.logger, kRunnerContext, code,
                        "Orvoqel %d.%d-%d:%d HTML conversion application failed with return code %d.", kVersionMajor,
                        kVersionMinor, kVersionBuild, kVersionPatch, code);
      }
    }
    NopaSetLogCallback(nullptr, 0, nullptr);
    Logger_Delete(context_.logger);
    context_.logger = nullptr;
    std::fflush(stdout);
    return code;
  }

  int argc_;
  char** argv_;
  RunnerOptions options_;
  workerlink::WorkerContext context_;
  Highlight highlight_;
  std::string checkName_;
  std::string workDir_;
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

int RunHtmlRunner(int argc, char** argv) {
  Run run(argc, argv);
  return run.Execute();
}

}  // namespace htmlrunner
