// Which adapter extracts: the named one, then the enabled adapters that
// support the format, then those that may.
#include <string>
#include <vector>

#include "filterhub/filter_api.h"
#include "runnercommon/filter_steps.h"
#include "text_runner.h"
#include "workerlink/packets.h"

namespace textrunner {

namespace {

const char kContext[] = "Extractor";

using runnercommon::AdaptersInOrder;
using runnercommon::LastError;
using runnercommon::TakeLastError;

// Holds the state of one choice: result_ keeps the code of the latest failure and firstError_ the
// first nonempty error text, and Failed reports them when no adapter succeeds.
class Chooser {
public:
  Chooser(const RunnerOptions& options, workerlink::WorkerContext* context) : options_(options), context_(context) {}

  ChoiceResult Run() {
    ChoiceResult result;
    // A named adapter is tried only when -adapter was given with a value; an empty value goes
    // straight to the scans.
    if (options_.adapterGiven && !options_.adapter.empty()) {
      if (Named(&result)) return result;
    }
    // The first pass runs only when there is a document name to check formats against; the second
    // pass runs even without one.
    if (context_->documentName[0] != '\0' && FirstPass()) return ChoiceResult{};
    if (SecondPass()) return ChoiceResult{};
    return Failed();
  }

private:
  // True when the named adapter settled the run (success or a reported error).
  bool Named(ChoiceResult* result) {
    const char* id = options_.adapter.c_str();
    Logger* logger = context_->logger;
    runnercommon::NamedAdapterRefusal refusal = runnercommon::CheckNamedAdapter(
        id, static_cast<int>(AdapterOutputType::Text), context_->documentName, context_, kContext, 1);
    // CheckNamedAdapter has already logged the refusal and sent it to the caller, so the run ends
    // here with its code.
    if (refusal.refused) {
      *result = ChoiceResult{refusal.code, true};
      return true;
    }
    Logger_LogInfo(logger, kContext, "Attempting to use the \"%s\" file filter adapter.", id);
    LastError error;
    int code = ExtractText(id, !options_.noProperties, context_, &error);
    if (code == 0) {
      *result = ChoiceResult{};
      return true;
    }
    Logger_LogError(logger, kContext, code, "%s", error.text.c_str());
    // The named adapter's text is kept first, so it is what Failed reports if the fallback
    // adapters fail too.
    KeepFirst(error.text);
    result_ = code;
    // Without fallback the named adapter's failure ends the run; with it, Named returns false and
    // the scans go on.
    if (!options_.fallback) {
      // The adapter's own words go out as they are, never as a format.
      workerlink::QYWriteError(context_, "%s", error.text.c_str());
      *result = ChoiceResult{code, true};
      return true;
    }
    return false;
  }

  // Runs one extraction; true on success.
  bool Attempt(const std::string& id) {
    Logger* logger = context_->logger;
    Logger_LogInfo(logger, kContext, "Attempting to use the \"%s\" file filter adapter.", id.c_str());
    LastError error;
    int code = ExtractText(id.c_str(), !options_.noProperties, context_, &error);
    if (code == 0) {
      Logger_LogInfo(logger, kContext, "Conversion succeeded");
      return true;
    }
    Logger_LogError(logger, kContext, code, "Extraction failed - %s", error.text.c_str());
    KeepFirst(error.text);
    // Each failure overwrites result_, so the final code is that of the last adapter tried.
    result_ = code;
    return false;
  }

  bool FirstPass() {
    Logger* logger = context_->logger;
    Logger_LogInfo(logger, kContext, "Checking for adapters who will support the requested file format");
    for (const std::string& id : AdaptersInOrder()) {
      if (!runnercommon::AdapterEnabled(id)) {
        Logger_LogWarning(logger, kContext, 0, "Adapter %s is not enabled - skipping", id.c_str());
        continue;
      }
      // Each adapter is loaded before its format check; a load failure skips only that adapter.
      if (int code = NopaLoadAdapter(id.c_str(), 1); code != 0) {
        Logger_LogWarning(logger, kContext, code, "File filter API initialization for adapter \"%s\" failed!",
                          id.c_str());
        continue;
      }
      Logger_LogInfo(logger, kContext, "Loaded adapter \"%s\"", id.c_str());
      int ability = NopaCheckConversion(id.c_str(), static_cast<int>(AdapterOutputType::Text), context_->documentName);
      // A Supported adapter is tried at once and the first success ends the search; Maybe answers
      // are left to the second pass.
      if (ability == static_cast<int>(ConvertAbility::Supported)) {
        if (Attempt(id)) return true;
      } else if (ability == static_cast<int>(ConvertAbility::NotSupported)) {
        LastError error = TakeLastError();
        // The API's error is logged only when it carries both a code and a text.
        if (error.code != 0 && !error.text.empty()) {
          Logger_LogError(logger, kContext, error.code, "%s", error.text.c_str());
        }
        Logger_LogWarning(logger, kContext, 0, "Adapter \"%s\" does not support this file type", id.c_str());
      } else {
        Logger_LogWarning(logger, kContext, 0, "Adapter \"%s\" may be able to handle this file type", id.c_str());
      }
    }
    return false;
  }

  bool SecondPass() {
    Logger* logger = context_->logger;
    Logger_LogInfo(logger, kContext, "Checking for adapters who can possibly support the requested file format");
    for (const std::string& id : AdaptersInOrder()) {
      if (!runnercommon::AdapterEnabled(id)) {
        Logger_LogWarning(logger, kContext, 0, "Adapter %s is not enabled - skipping", id.c_str());
        continue;
      }
      // Only Maybe answers are tried here; the && stops before Attempt for every other answer.
      if (NopaCheckConversion(id.c_str(), static_cast<int>(AdapterOutputType::Text), context_->documentName) ==
              static_cast<int>(ConvertAbility::Maybe) &&
          Attempt(id)) {
        return true;
      }
    }
    return false;
  }

  ChoiceResult Failed() {
    // Nothing tried is a failure too, never a quiet success.
    if (result_ == 0) result_ = -1;
    // The first error text wins over later ones; with none, the API's last error is used, and with
    // no text at all the code is reported.
    std::string text = firstError_;
    if (text.empty()) text = TakeLastError().text;
    if (!text.empty()) {
      workerlink::QYWriteError(context_, "Orvoqel %d.%d-%d:%d text extraction application failed: %s", kVersionMajor,
                               kVersionMinor, kVersionBuild, kVersionPatch, text.c_str());
    } else {
      workerlink::QYWriteError(context_, "Orvoqel %d.%d-%d:%d text extraction application failed with return code %d.",
                               kVersionMajor, kVersionMinor, kVersionBuild, kVersionPatch, result_);
    }
    return ChoiceResult{result_, false};
  }

  void KeepFirst(const std::string& text) {
    // Only the first nonempty text is kept; later texts are dropped.
    if (firstError_.empty() && !text.empty()) firstError_ = text;
  }

  const RunnerOptions& options_;
  workerlink::WorkerContext* context_;
  int result_ = 0;
  std::string firstError_;
};

}  // namespace

ChoiceResult ChooseAndExtract(const RunnerOptions& options, workerlink::WorkerContext* context) {
  // Each call builds a fresh Chooser, so result_ and firstError_ start empty.
  return Chooser(options, context).Run();
}

}  // namespace textrunner
