/*
 * Runs one HTML conversion worker from its command line. Execute parses the options, starts
 * logging, checks them and settles the output path. It connects to the caller unless tty is set,
 * opens the document and reads a hit list from the input stream. It then initialises the filter
 * API and lets ChooseAdapter try adapters through HtmlConvert, optionally packing the output as a
 * MIME archive. Every exit passes through Finish. The flags network_, filterApiUp_, usage_ and
 * handshake_ record what the steps did, so Finish tears down only that and ends the link with or
 * without the handshake.
 */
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
#include "mimearchive/mime_archive.h"
#include "runnercommon/adapter_choice.h"
#include "runnercommon/filter_steps.h"
#include "runnercommon/run_steps.h"
#include "workerlink/cached_reader.h"
#include "workerlink/error_text.h"
#include "workerlink/packets.h"

namespace htmlrunner {

namespace {

const char kContext[] = "Converter";
const char kRunnerContext[] = "htmlrunner";

// Registered with the filter API when it is initialised. Finish clears it before deleting the
// logger it writes to.
void WorkerLogCallback(void* user, int level, int code, const char* text) {
  auto* context = static_cast<workerlink::WorkerContext*>(user);
  if (context == nullptr || text == nullptr) return;
  runnercommon::LogFilterMessage(context->logger, kRunnerContext, level, code, text);
}

// Every error reported through this helper carries code 1.
void ReportError(workerlink::WorkerContext* context, const char* text) {
  runnercommon::ReportError(context, kContext, 1, text);
}

// The choice asks no enabled flag: a disabled adapter fails to load.
const runnercommon::ChoiceWords kChoiceWords = {
    .logContext = kContext,
    .outputType = static_cast<int>(AdapterOutputType::Html),
    .unsupportedCode = -1,
    .skipDisabled = false,
    .logLoadError = true,
    .logUnknownCheck = true,
    .named = {5, "Adapter %s specified. Checking if it is usable."},
    .firstPass = {},
    .secondPass = {},
    .disabled = {},
    .checking = {5, "Checking if adapter %s can be used."},
    .loadFailed = {3, "File filter API initialization failed!"},
    .loaded = {},
    .refusedHead = {5, "Adapter %s cannot be used."},
    .refusedTail = {},
    .maybe = {5, "Adapter %s can possibly be used (postponed)."},
    .failed = "Conversion failed - %s",
};

using runnercommon::StoreName;

// The position of the last separator (slash first, then backslash), or npos.
size_t LastSeparator(const std::string& path) {
  // A backslash is found only when the path has no slash at all, so "C:/a\b" yields position 2.
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) cut = path.rfind('\\');
  return cut;
}

class Run {
public:
  Run(int argc, char** argv) : argc_(argc), argv_(argv) { workerlink::WorkerContext_Init(&context_); }

  // The steps run strictly in order, and the first non-zero code goes straight to Finish.
  // handshake_ stays off from Link until the adapter choice sets it, so any failure in between
  // ends the link without the handshake. In tty mode, no link is made at all.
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
      // A refusal is told to the caller with its reason, while a read failure is only logged.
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
    // Bind comes after every word is added, because the bound pointers refer to the strings in
    // words.
    highlight_.Bind();
    if (int code = InitializeFilterApi(); code != 0) return Finish(code);
    int attempts = 0;
    runnercommon::ChoiceOutcome choice = runnercommon::ChooseAdapter(
        kChoiceWords, options_, checkName_.c_str(), &context_, [&](const char* id, runnercommon::LastError* failure) {
          // A failed attempt's files never reach the archive of the next one.
          if (attempts++ > 0 && !workDir_.empty()) EmptyDirectory(workDir_);
          return HtmlConvert(id, &context_, highlight_, failure);
        });
    // An outcome that was already reported during the choice disables the handshake and suppresses
    // ReportFailure.
    handshake_ = !choice.reportedEarly;
    int code = choice.code;
    // The archive is written only after a successful conversion, and its error code replaces the
    // 0.
    if (code == 0 && options_.archive) code = WriteArchive();
    else if (code != 0 && !choice.reportedEarly) ReportFailure(code, choice);
    return Finish(code);
  }

private:
  void StartLogger() {
    runnercommon::StartRun(&context_, options_, argc_, argv_, "htmlrunner", kContext, "HTML conversion");
  }

  // 1 for the usage text.
  int CheckCommandLine() {
    if (options_.help) return Usage();
    static const struct {
      const char* option;
      const char* text;
    } kErrors[] =
        {
            {"-in", "Missing file specification to \"-in\" argument."},
            {"-out", "Missing file specification to \"-out\" argument."},
            {"-dir", "Missing dirname specification to \"-dir\" argument."},
            {"-template", "Missing file specification to \"-template\" argument."},
            {"-name", "Missing file specification to \"-name\" argument."},
            {"-port", "Missing specification to \"-port\" argument."},
            {"-loglevel", "Missing specification to \"-loglevel\" argument."},
        },
      kWarnings[] = {
          {"-adapter", "Missing value for \"-adapter\" argument."},
          {"-ioversion", "Missing specification to \"-ioversion\" argument."},
          {"-highlight", "Missing file specification to \"-highlight\" argument."},
      };
    // Only the first missing option in kErrors is reported. Missing values in kWarnings are just
    // logged, and the run goes on.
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

  // usage_ keeps Finish from logging the final success or failure line.
  int Usage() {
    PrintUsage();
    usage_ = true;
    handshake_ = false;
    return 1;
  }

  // A -out with a directory part is split, so "-out /x/y/page.html" without -dir gives dir "/x/y"
  // and out "page.html". When -dir is given, the directory part of -out is dropped. A separator at
  // position 0, as in "/page.html", leaves -out whole. In archive mode, the converted file goes
  // into a fresh temporary directory instead, and out and dir only reach WriteMIME.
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
      // Falls back to "/tmp/" when the temporary directory comes back empty or would not fit.
      std::string pattern = (length > 0 && length < static_cast<int>(sizeof temp) ? temp : "/tmp/");
      pattern += "htmlrunnerXXXXXX";
      // mkdtemp replaces the trailing XXXXXX in place, so pattern then holds the name of the
      // created directory.
      if (mkdtemp(pattern.data()) == nullptr) {
        const int error = errno;
        const std::string text = workerlink::SystemErrorText(error);
        Logger_LogError(context_.logger, kContext, error, "Error creating temp dir: %s\n", text.c_str());
        if (Logger_GetLogLevel(context_.logger) == 0)
          std::fprintf(stderr, "Error creating temp dir: %s\n", text.c_str());
        handshake_ = false;
        return error;
      }
      workDir_ = pattern;
      path = workDir_ + "/converted.html";
    } else if (options_.dirGiven && !options_.dir.empty()) {
      // Without -out, the file is called converted.html inside -dir.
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

  // network_ is set before connecting, so Finish ends the link even when ConnectStreams fails.
  int Link() {
    handshake_ = false;  // until the filter API is up, a failure ends the run without it
    if (options_.port < 1) {
      Logger_LogDebug(context_.logger, kContext, "Required \"-port <portno>\" argument missing.");
      if (Logger_GetLogLevel(context_.logger) == 0)
        std::fprintf(stderr, "Required \"-port <portno>\" argument missing.\n");
      return -1;
    }
    KvoStartNetwork();
    network_ = true;
    return runnercommon::ConnectStreams(&context_, options_.port, !options_.inGiven, true, kContext);
  }

  int Document() {
    const std::string& name = options_.inGiven ? options_.in : options_.name;
    if (!StoreName(context_.documentName, name)) {
      workerlink::QYWriteError(&context_, "Document name too long: %s", name.c_str());
      return -1;
    }
    // checkName_ is the name adapters are asked about: -name first, then -in, else "dummy.doc". It
    // is cut to its base name and stripped of one trailing quote, so C:\docs\a.doc" becomes a.doc.
    checkName_ = options_.nameGiven ? options_.name : options_.inGiven ? options_.in : "dummy.doc";
    if (size_t cut = LastSeparator(checkName_); cut != std::string::npos) checkName_ = checkName_.substr(cut + 1);
    if (!checkName_.empty() && checkName_.back() == '"') checkName_.pop_back();
    // With -in, the file is opened here; in tty mode without -in, the document is taken from
    // standard input.
    if (options_.inGiven) {
      if (runnercommon::OpenInputFile(&context_, options_.in, kContext) != 0) return -1;
    } else if (options_.tty) {
      runnercommon::ReadStandardInput(&context_, kContext);
    }
    if (options_.tty) Logger_LogInfo(context_.logger, kContext, "Writing output to %s", context_.outputPath);
    return 0;
  }

  int InitializeFilterApi() {
    // Set before the call, so Finish shuts the API down even after a failed initialisation.
    filterApiUp_ = true;
    if (runnercommon::InitializeFilterApi(&context_, kContext, options_.confGiven, options_.conf, argv_[0],
                                          WorkerLogCallback) == 0) {
      return 0;
    }
    handshake_ = false;
    return -1;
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
    // Without a link, the archive path goes to standard output, which Finish flushes.
    if (context_.linkMode != 0) {
      Logger_LogDebug(context_.logger, kContext, "Information is to be written to the caller.");
      workerlink::QYWriteInfo(&context_, "ARCHIVE", "%s", context_.archivePath);
    } else {
      std::printf("%s\n", context_.archivePath);
    }
    return 0;
  }

  // The text is chosen in order: a generic message when no adapter was attempted, else the
  // choice's last error, else the filter API's last error. When there is no text at all, the
  // return code is reported instead.
  void ReportFailure(int code, const runnercommon::ChoiceOutcome& choice) {
    std::string text = choice.lastError;
    if (!choice.attempted) {
      // Adapters that refused, or could not load, are not the cause: none
      // of the enabled ones takes this type to HTML.
      text = "No enabled adapter converts files of the type of \"" + checkName_ + "\" to HTML.";
    } else if (text.empty()) {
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

  // Undoes only what the run set up: the cached reader, an input file other than stdin, the
  // temporary directory, the link if the network was started, and the filter API if it was
  // initialised. A write error on the output stream turns a success into -1. The log callback is
  // cleared before the logger it uses is deleted.
  int Finish(int code) {
    workerlink::DestroyCachedSocketReader(&context_);
    if (context_.inputFile != nullptr && context_.inputFile != stdin) std::fclose(context_.inputFile);
    context_.inputFile = nullptr;
    if (!workDir_.empty()) {
      // Nothing of the run stays behind in the temporary directory.
      std::error_code ignored;
      std::filesystem::remove_all(workDir_, ignored);
    }
    if (!options_.tty && network_) runnercommon::EndLink(&context_, handshake_);
    if (filterApiUp_) runnercommon::ShutDownFilterApi(context_.logger, kRunnerContext);
    if (context_.writeError != 0 && code == 0) {
      ReportError(&context_, ("Could not send the results on the output stream: " +
                              workerlink::SystemErrorText(context_.writeError))
                                 .c_str());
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
  bool filterApiUp_ = false;  // the filter API was initialised (and is shut down at the end)
};

}  // namespace

// The conversion's code becomes the worker's result, and the usage text gives 1.
int RunHtmlRunner(int argc, char** argv) {
  Run run(argc, argv);
  return run.Execute();
}

}  // namespace htmlrunner
