/*
 * Drives one text extraction run, from the command line to the exit code. Run::Execute parses the
 * options, starts logging and checks the command line. Unless in TTY mode it then connects the
 * link sockets. After that it sets the document name, input and output, initialises the filter API
 * and lets ChooseAdapter try adapters through ExtractText. Every exit after the logger starts goes
 * through Finish, which releases the reader, link, filter API, buffers and files, then reports
 * write failures and the final result. The flags network_, handshake_, usage_ and filterApiUp_
 * record how far the run got, so Finish closes the link and the API only when their start was
 * attempted.
 */
#include "text_runner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "baselib/logging.h"
#include "baselib/sysinfo.h"
#include "filterhub/filter_api.h"
#include "runnercommon/adapter_choice.h"
#include "runnercommon/filter_steps.h"
#include "runnercommon/run_steps.h"
#include "workerlink/cached_reader.h"
#include "workerlink/error_text.h"
#include "workerlink/packets.h"

namespace textrunner {

namespace {

const char kContext[] = "Extractor";

void WorkerLogCallback(void* user, int level, int code, const char* text) {
  auto* context = static_cast<workerlink::WorkerContext*>(user);
  // The filter API hands the context back as user; a null context or text is dropped, and the rest
  // goes to the worker's logger at the API's level.
  if (context == nullptr || text == nullptr) return;
  runnercommon::LogFilterMessage(context->logger, kContext, level, code, text);
}

void ReportError(workerlink::WorkerContext* context, const char* text) {
  runnercommon::ReportError(context, kContext, 0, text);
}

// The choice walks the enabled adapters only, and says why it passes one by.
const runnercommon::ChoiceWords kChoiceWords = {
    .logContext = kContext,
    .outputType = static_cast<int>(AdapterOutputType::Text),
    .unsupportedCode = 1,
    .skipDisabled = true,
    .logLoadError = false,
    .logUnknownCheck = false,
    .named = {},
    .firstPass = {4, "Checking for adapters who will support the requested file format"},
    .secondPass = {4, "Checking for adapters who can possibly support the requested file format"},
    .disabled = {3, "Adapter %s is not enabled - skipping"},
    .checking = {},
    .loadFailed = {3, "File filter API initialization for adapter \"%s\" failed!"},
    .loaded = {4, "Loaded adapter \"%s\""},
    .refusedHead = {},
    .refusedTail = {3, "Adapter \"%s\" does not support this file type"},
    .maybe = {3, "Adapter \"%s\" may be able to handle this file type"},
    .failed = "Extraction failed - %s",
};

class Run {
public:
  // The context is initialised here, before any step, so Finish can always run on it.
  Run(int argc, char** argv) : argc_(argc), argv_(argv) { workerlink::WorkerContext_Init(&context_); }

  int Execute() {
    KvoAddAccessRights();  // the caller must be able to end this process
    options_ = ParseRunnerOptions(argc_, argv_);
    // This check comes before the logger exists, so the message goes to stderr and the run returns
    // 1 without Finish.
    if (options_.Missing("-loglevel")) {
      std::fprintf(stderr, "%s\n", "Missing specification to \"-loglevel\" argument.");
      PrintUsage();
      return 1;
    }
    StartLogger();
    if (int code = CheckCommandLine(); code != 0) return Finish(code);
    // In TTY mode there is no link: input and output come from files or the console.
    if (!options_.tty) {
      if (int code = Link(); code != 0) return Finish(code);
    }
    if (int code = DocumentAndOutput(); code != 0) return Finish(code);
    if (int code = InitializeFilterApi(); code != 0) return Finish(code);
    runnercommon::ChoiceOutcome choice =
        runnercommon::ChooseAdapter(kChoiceWords, options_, context_.documentName, &context_,
                                    [this](const char* id, runnercommon::LastError* failure) {
                                      return ExtractText(id, !options_.noProperties, &context_, failure);
                                    });
    // When the choice already reported its error early, no termination handshake follows and no
    // second report is sent.
    handshake_ = !choice.reportedEarly;
    if (choice.code != 0 && !choice.reportedEarly) ReportChoiceFailure(choice);
    return Finish(choice.code);
  }

private:
  void StartLogger() {
    runnercommon::StartRun(&context_, options_, argc_, argv_, "textrunner", kContext, "text extraction");
    // UTF-8 log encoding applies only to unicode runs on a console.
    if (options_.unicode && options_.tty) Logger_SetTextEncoding(context_.logger, "UTF-8");
  }

  // The third scan's messages; 1 for the usage text.
  int CheckCommandLine() {
    // Help prints the usage text and sets usage_, so Finish logs no result line.
    if (options_.help) return Usage();
    if (options_.Missing("-in")) {
      ReportError(&context_, "Missing file specification to \"-in\" argument.");
      return Usage();
    }
    // These missing values only give warnings; the run goes on without them.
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
    // Outside TTY mode, a port of at least 1 is required.
    if (options_.port < 1) {
      ReportError(&context_, "Required \"-port <portno>\" argument missing.");
      return -1;
    }
    KvoStartNetwork();
    // network_ is set before connecting, so Finish ends the link even when the connection fails.
    network_ = true;
    // A socket is requested only for what -in and -out do not cover: input comes from the link
    // unless -in is given, and output unless -out is given.
    if (runnercommon::ConnectStreams(&context_, options_.port, !options_.inGiven, !options_.outGiven, kContext) != 0) {
      // A failed connection gets no termination handshake at the end.
      handshake_ = false;
      return -1;
    }
    if (context_.inputSocket != INVALID_SOCKET) {
      // The input socket is wrapped in a cached reader that uses the context's timeout.
      workerlink::CreateCachedSocketReader(&context_);
      if (context_.reader != nullptr) context_.reader->timeout = context_.timeout;
    }
    return 0;
  }

  int DocumentAndOutput() {
    handshake_ = false;  // until the filter API is up, a failure ends the run without it
    // -name wins over -in as the document name; with -in alone, the input path is the name.
    const std::string& name = options_.nameGiven ? options_.name : options_.in;
    if (!options_.nameGiven && !options_.inGiven) {
      workerlink::QYWriteError(&context_, "%s", "Missing argument: -name or -in required");
      return -1;
    }
    if (!runnercommon::StoreName(context_.documentName, name)) {
      workerlink::QYWriteError(&context_, "Document name too long: %s", name.c_str());
      return -1;
    }
    // In TTY mode with a name but no input file, the document is read from standard input.
    if (options_.tty && options_.nameGiven && !options_.inGiven) {
      runnercommon::ReadStandardInput(&context_, kContext);
    }
    if (options_.inGiven && runnercommon::OpenInputFile(&context_, options_.in, kContext) != 0) return -1;
    if (options_.outGiven) {
      context_.outputFile = std::fopen(options_.out.c_str(), "wb");
      if (context_.outputFile == nullptr) {
        const int error = errno;
        workerlink::QYWriteError(&context_, "Could not open output file %s: %s", options_.out.c_str(),
                                 workerlink::SystemErrorText(error).c_str());
        return -1;
      }
      context_.outputMode = workerlink::OutputFile;
      // outputPath keeps the file name for the write-failure message.
      runnercommon::StoreName(context_.outputPath, options_.out);
      Logger_LogInfo(context_.logger, kContext, "Writing output to %s", options_.out.c_str());
    } else if (options_.tty && context_.linkMode == 0) {
      context_.outputFile = stdout;
      context_.outputMode = workerlink::OutputFile;
      Logger_LogInfo(context_.logger, kContext, "Writing extract to standard out.");
    }
    return 0;
  }

  int InitializeFilterApi() {
    // The flag is set before the call, so Finish shuts the API down even when initialisation
    // fails.
    filterApiUp_ = true;
    return runnercommon::InitializeFilterApi(&context_, kContext, options_.confGiven, options_.conf, argv_[0],
                                             WorkerLogCallback);
  }

  // Nothing extracted: the first failure's words, else the filter API's last.
  void ReportChoiceFailure(const runnercommon::ChoiceOutcome& choice) {
    std::string text = choice.firstError;
    if (text.empty()) text = runnercommon::TakeLastError().text;
    if (!text.empty()) {
      workerlink::QYWriteError(&context_, "Orvoqel %d.%d-%d:%d text extraction application failed: %s", kVersionMajor,
                               kVersionMinor, kVersionBuild, kVersionPatch, text.c_str());
    } else {
      workerlink::QYWriteError(&context_, "Orvoqel %d.%d-%d:%d text extraction application failed with return code %d.",
                               kVersionMajor, kVersionMinor, kVersionBuild, kVersionPatch, choice.code);
    }
  }

  int Finish(int code) {
    workerlink::DestroyCachedSocketReader(&context_);
    if (!options_.tty && network_) runnercommon::EndLink(&context_, handshake_);
    if (filterApiUp_) runnercommon::ShutDownFilterApi(context_.logger, kContext);
    strbuf_destroy(context_.textBuffer);
    context_.textBuffer = nullptr;
    // Standard input is never closed here, only a file this run opened.
    if (context_.inputFile != nullptr && context_.inputFile != stdin) std::fclose(context_.inputFile);
    context_.inputFile = nullptr;
    // Taken before CloseOutputFile, so the later message still knows whether the target was
    // standard output.
    const bool toStdout = context_.outputFile == stdout;
    workerlink::CloseOutputFile(&context_);
    if (!toStdout) std::fflush(stdout);
    // A write error turns the result into a failure even when the extraction succeeded.
    if (context_.writeError != 0) code = WriteFailed(code, toStdout);
    // After the usage text no result line is logged.
    if (!usage_) {
      if (code == 0) {
        Logger_LogInfo(context_.logger, kContext, "Orvoqel %d.%d-%d:%d text extraction succeeded.", kVersionMajor,
                       kVersionMinor, kVersionBuild, kVersionPatch);
      } else {
        // The full code: the exit status keeps only its low byte.
        Logger_LogError(context_.logger, kContext, code,
                        "Orvoqel %d.%d-%d:%d text extraction application failed with return code %d.", kVersionMajor,
                        kVersionMinor, kVersionBuild, kVersionPatch, code);
      }
    }
    // The API's log callback is cleared before the logger is deleted, so a later API message
    // cannot reach a deleted logger.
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
    // The message names the target: the link, standard output, or the output file path.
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
    // A nonzero code is kept; only a success becomes -1.
    return code != 0 ? code : -1;
  }

  int argc_;
  char** argv_;
  RunnerOptions options_;
  workerlink::WorkerContext context_;
  // Set once KvoStartNetwork has been called; Finish ends the link only then.
  bool network_ = false;
  // Starts true: the termination handshake is skipped only after a step clears it.
  bool handshake_ = true;
  // Set when the usage text was printed; it silences the result line in Finish.
  bool usage_ = false;
  bool filterApiUp_ = false;  // the filter API was initialised (and is shut down at the end)
};

}  // namespace

int RunTextRunner(int argc, char** argv) {
  // Each call builds its own Run, and with it a fresh context.
  Run run(argc, argv);
  return run.Execute();
}

}  // namespace textrunner
