// Which adapter converts: the named one, then the adapters that support the
// format, then those that may.
#include <string>
#include <vector>

#include "html_runner.h"
#include "runnercommon/filter_steps.h"
#include "workerlink/packets.h"

namespace htmlrunner {

namespace {

const char kContext[] = "Converter";
const int kHtml = static_cast<int>(AdapterOutputType::Html);

using runnercommon::AdaptersInOrder;
using runnercommon::LastError;
using runnercommon::TakeLastError;

// Holds references to the caller's options, names and highlight, so it lives only for the single
// Run call that ChooseAndConvert makes. result_ and lastError_ carry the most recent failure
// across the named attempt and both passes.
class Chooser {
public:
  Chooser(const RunnerOptions& options, const std::string& checkName, const std::string& workDir,
          workerlink::WorkerContext* context, const Highlight& highlight)
      : options_(options), checkName_(checkName), workDir_(workDir), context_(context), highlight_(highlight) {}

  // When fallback is allowed, a failed named adapter leaves its code and text behind, and both
  // passes still run. When documentName is empty, the first pass is skipped, so only adapters that
  // answer Maybe are tried at all.
  ChoiceResult Run() {
    ChoiceResult result;
    if (options_.adapterGiven && !options_.adapter.empty()) {
      if (Named(&result)) return result;
    }
    if (context_->documentName[0] != '\0' && FirstPass()) return Done();
    if (SecondPass()) return Done();
    // Nothing tried is a failure too, never a quiet success.
    result.code = result_ != 0 ? result_ : -1;
    result.lastError = lastError_;
    return result;
  }

private:
  // A success still carries lastError_, so the text of an earlier failed attempt reaches the
  // caller alongside a successful result.
  ChoiceResult Done() {
    ChoiceResult result;
    result.lastError = lastError_;
    return result;
  }

  // attempts_ counts every call, so the work directory is emptied before the second attempt and
  // each one after it, never before the first.
  int Convert(const std::string& id, LastError* failure) {
    // A failed attempt's files never reach the archive of the next one.
    if (attempts_++ > 0 && !workDir_.empty()) EmptyDirectory(workDir_);
    return HtmlConvert(id.c_str(), context_, highlight_, failure);
  }

  // True when the named adapter settled the run (success or a reported error).
  bool Named(ChoiceResult* result) {
    const char* id = options_.adapter.c_str();
    Logger* logger = context_->logger;
    Logger_LogDebug(logger, kContext, "Adapter %s specified. Checking if it is usable.", id);
    runnercommon::NamedAdapterRefusal refusal =
        runnercommon::CheckNamedAdapter(id, kHtml, checkName_.c_str(), context_, kContext, -1);
    if (refusal.refused) {
      *result = ChoiceResult{refusal.code, true, refusal.text};
      return true;
    }
    Logger_LogInfo(logger, kContext, "Attempting to use the \"%s\" file filter adapter.", id);
    LastError error;
    int code = Convert(id, &error);
    if (code == 0) {
      *result = ChoiceResult{};
      return true;
    }
    Logger_LogError(logger, kContext, error.code, "%s", error.text.c_str());
    lastError_ = error.text;
    result_ = code;
    if (!options_.fallback) {
      // The adapter's own words go out as they are, never as a format.
      workerlink::QYWriteError(context_, "%s", error.text.c_str());
      *result = ChoiceResult{code, true, error.text};
      return true;
    }
    return false;
  }

  bool Attempt(const std::string& id) {
    Logger* logger = context_->logger;
    Logger_LogInfo(logger, kContext, "Attempting to use the \"%s\" file filter adapter.", id.c_str());
    LastError error;
    int code = Convert(id, &error);
    if (code == 0) {
      Logger_LogInfo(logger, kContext, "Conversion succeeded");
      return true;
    }
    Logger_LogError(logger, kContext, code, "Conversion failed - %s", error.text.c_str());
    lastError_ = error.text;
    result_ = code;
    return false;
  }

  // Each adapter is loaded before it is queried, and one that fails to load is logged twice and
  // skipped. Supported adapters are tried at once, and the first success ends the pass.
  // NotSupported ones only log a pending error, and any other answer is left for SecondPass.
  bool FirstPass() {
    Logger* logger = context_->logger;
    for (const std::string& id : AdaptersInOrder()) {
      Logger_LogDebug(logger, kContext, "Checking if adapter %s can be used.", id.c_str());
      if (int code = NopaLoadAdapter(id.c_str(), 1); code != 0) {
        LastError error = TakeLastError();
        Logger_LogWarning(logger, kContext, code, "%s", error.text.c_str());
        Logger_LogWarning(logger, kContext, code, "File filter API initialization failed!");
        continue;
      }
      int ability = NopaCheckConversion(id.c_str(), kHtml, checkName_.c_str());
      if (ability == static_cast<int>(ConvertAbility::Supported)) {
        if (Attempt(id)) return true;
      } else if (ability == static_cast<int>(ConvertAbility::NotSupported)) {
        Logger_LogDebug(logger, kContext, "Adapter %s cannot be used.", id.c_str());
        LastError error = TakeLastError();
        if (error.code != 0) {
          if (!error.text.empty()) Logger_LogError(logger, kContext, error.code, "%s", error.text.c_str());
          else Logger_LogError(logger, kContext, error.code, "Unknown error #%d in NopaCheckConversion", error.code);
        }
      } else {
        Logger_LogDebug(logger, kContext, "Adapter %s can possibly be used (postponed).", id.c_str());
      }
    }
    return false;
  }

  // Loads nothing itself and asks each adapter again, rather than keeping the answers from the
  // first pass.
  bool SecondPass() {
    for (const std::string& id : AdaptersInOrder()) {
      if (NopaCheckConversion(id.c_str(), kHtml, checkName_.c_str()) == static_cast<int>(ConvertAbility::Maybe) &&
          Attempt(id)) {
        return true;
      }
    }
    return false;
  }

  const RunnerOptions& options_;
  const std::string& checkName_;
  const std::string& workDir_;
  workerlink::WorkerContext* context_;
  const Highlight& highlight_;
  // The code of the latest failed attempt; it stays 0 until one fails, and Run turns that 0 into
  // -1.
  int result_ = 0;
  int attempts_ = 0;
  std::string lastError_;
};

}  // namespace

ChoiceResult ChooseAndConvert(const RunnerOptions& options, const std::string& checkName, const std::string& workDir,
                              workerlink::WorkerContext* context, const Highlight& highlight) {
  return Chooser(options, checkName, workDir, context, highlight).Run();
}

}  // namespace htmlrunner
