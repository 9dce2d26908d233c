/*
 * Picks and runs a conversion adapter in up to three stages: the adapter named on the command
 * line, a first pass that loads each configured adapter and tries those whose check says
 * Supported, and a second pass that tries those saying Maybe. Chooser keeps one ChoiceOutcome
 * across the stages, and each attempt's failure is recorded through Failed. The first success
 * returns code 0 but keeps earlier error texts.
 */
#include "runnercommon/adapter_choice.h"

#include <vector>

#include "baselib_internal/log_at_level.h"
#include "workerlink/packets.h"

namespace runnercommon {

namespace {

// The line's text with its "%s" (if any) replaced by value.
std::string Fill(const char* text, const std::string& value) {
  // Only the first "%s" is replaced: "Using %s" with "pdf" gives "Using pdf". A text without "%s"
  // is returned unchanged.
  std::string line = text;
  if (size_t at = line.find("%s"); at != std::string::npos) line.replace(at, 2, value);
  return line;
}

class Chooser {
public:
  Chooser(const ChoiceWords& words, const CommonOptions& options, const char* checkName,
          workerlink::WorkerContext* context, const ConvertWith& convert)
      : words_(words), options_(options), checkName_(checkName), context_(context), convert_(convert) {}

  ChoiceOutcome Run() {
    // The first pass needs a document name and is skipped without one. The second pass runs in any
    // case, including after a named adapter that failed under -fallback.
    if (options_.adapterGiven && !options_.adapter.empty() && Named()) return outcome_;
    if (context_->documentName[0] != '\0' && FirstPass()) return Succeeded();
    if (SecondPass()) return Succeeded();
    // Nothing tried is a failure too, never a quiet success.
    if (outcome_.code == 0) outcome_.code = -1;
    return outcome_;
  }

private:
  void Log(const ChoiceLine& line, const std::string& id, int code = 0) {
    if (line.level != 0) {
      baselib::logAtLevel(context_->logger, words_.logContext, line.level, code, Fill(line.text, id).c_str());
    }
  }

  ChoiceOutcome Succeeded() {
    // Clears any earlier failure code, but firstError and lastError stay as recorded.
    outcome_.code = 0;
    return outcome_;
  }

  void Failed(int code, const std::string& text) {
    outcome_.code = code;
    outcome_.lastError = text;
    // firstError is set by the first failure with non-empty text; lastError is overwritten by
    // every failure.
    if (outcome_.firstError.empty()) outcome_.firstError = text;
  }

  int Convert(const std::string& id) {
    Logger_LogInfo(context_->logger, words_.logContext, "Attempting to use the \"%s\" file filter adapter.",
                   id.c_str());
    outcome_.attempted = true;
    LastError error;
    int code = convert_(id.c_str(), &error);
    if (code != 0) Failed(code, error.text);
    return code;
  }

  // True when the named adapter settled the run (success or a reported error).
  bool Named() {
    const char* id = options_.adapter.c_str();
    Log(words_.named, id);
    NamedAdapterRefusal refusal =
        CheckNamedAdapter(id, words_.outputType, checkName_, context_, words_.logContext, words_.unsupportedCode);
    // CheckNamedAdapter has already logged the refusal and sent it to the caller, so here it is
    // only recorded.
    if (refusal.refused) {
      outcome_.code = refusal.code;
      outcome_.reportedEarly = true;
      outcome_.lastError = refusal.text;
      return true;
    }
    int code = Convert(id);
    if (code == 0) return true;
    Logger_LogError(context_->logger, words_.logContext, code, "%s", outcome_.lastError.c_str());
    // With -fallback the failure code stays in the outcome and the passes run; a later success
    // resets it.
    if (options_.fallback) return false;
    // The adapter's own words go out as they are, never as a format.
    workerlink::QYWriteError(context_, "%s", outcome_.lastError.c_str());
    outcome_.reportedEarly = true;
    return true;
  }

  bool Attempt(const std::string& id) {
    int code = Convert(id);
    if (code == 0) {
      Logger_LogInfo(context_->logger, words_.logContext, "Conversion succeeded");
      return true;
    }
    // Logged as an error (level 2), with the failed line filled by the attempt's error text rather
    // than the adapter id.
    baselib::logAtLevel(context_->logger, words_.logContext, 2, code, Fill(words_.failed, outcome_.lastError).c_str());
    return false;
  }

  bool Usable(const std::string& id) {
    if (!words_.skipDisabled || AdapterEnabled(id)) return true;
    Log(words_.disabled, id);
    return false;
  }

  void Refused(const std::string& id) {
    Log(words_.refusedHead, id);
    LastError error = TakeLastError();
    // A refusal whose error code is 0 logs only the head and tail lines.
    if (error.code != 0) {
      if (!error.text.empty()) {
        Logger_LogError(context_->logger, words_.logContext, error.code, "%s", error.text.c_str());
      } else if (words_.logUnknownCheck) {
        Logger_LogError(context_->logger, words_.logContext, error.code, "Unknown error #%d in NopaCheckConversion",
                        error.code);
      }
    }
    Log(words_.refusedTail, id);
  }

  bool FirstPass() {
    Log(words_.firstPass, "");
    for (const std::string& id : AdaptersInOrder()) {
      if (!Usable(id)) continue;
      Log(words_.checking, id);
      // A load failure moves on to the next adapter. The API's error is taken only when
      // logLoadError asks, before loadFailed is logged with the code.
      if (int code = NopaLoadAdapter(id.c_str(), 1); code != 0) {
        if (words_.logLoadError) {
          LastError error = TakeLastError();
          Logger_LogWarning(context_->logger, words_.logContext, code, "%s", error.text.c_str());
        }
        Log(words_.loadFailed, id, code);
        continue;
      }
      Log(words_.loaded, id);
      int ability = NopaCheckConversion(id.c_str(), words_.outputType, checkName_);
      if (ability == static_cast<int>(ConvertAbility::Supported)) {
        if (Attempt(id)) return true;
      } else if (ability == static_cast<int>(ConvertAbility::NotSupported)) {
        Refused(id);
      } else {
        Log(words_.maybe, id);
      }
    }
    return false;
  }

  // Adapters are only checked here, not loaded. One that checked Supported and failed in the first
  // pass is not retried, since only Maybe is attempted.
  bool SecondPass() {
    Log(words_.secondPass, "");
    for (const std::string& id : AdaptersInOrder()) {
      if (!Usable(id)) continue;
      if (NopaCheckConversion(id.c_str(), words_.outputType, checkName_) == static_cast<int>(ConvertAbility::Maybe) &&
          Attempt(id)) {
        return true;
      }
    }
    return false;
  }

  // These reference the caller's objects, which stay valid because a Chooser lives only within the
  // ChooseAdapter call.
  const ChoiceWords& words_;
  const CommonOptions& options_;
  const char* checkName_;
  workerlink::WorkerContext* context_;
  const ConvertWith& convert_;
  ChoiceOutcome outcome_;
};

}  // namespace

ChoiceOutcome ChooseAdapter(const ChoiceWords& words, const CommonOptions& options, const char* checkName,
                            workerlink::WorkerContext* context, const ConvertWith& convert) {
  return Chooser(words, options, checkName, context, convert).Run();
}

}  // namespace runnercommon
