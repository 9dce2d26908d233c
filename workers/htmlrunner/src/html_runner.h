// htmlrunner's flow: start, output place, link, document, hit list, filter
// API, adapter choice and end (archive, "ARCHIVE" information, handshake).
#ifndef HTMLRUNNER_HTML_RUNNER_H
#define HTMLRUNNER_HTML_RUNNER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "filterhub/filter_api.h"
#include "runner_options.h"
#include "runnercommon/filter_steps.h"
#include "runnercommon/run_steps.h"
#include "workerlink/worker_context.h"

namespace htmlrunner {

using runnercommon::kVersionBuild, runnercommon::kVersionMajor, runnercommon::kVersionMinor,
    runnercommon::kVersionPatch;

// What a hit list from the link may hold; anything larger is refused before
// memory is taken for it.
constexpr size_t kMaxHits = 1u << 20;
constexpr size_t kMaxHitWords = 10000;
constexpr size_t kMaxHitWordBytes = 1024;

// The hits and words to highlight, and the HitInfo over them.
struct Highlight {
  std::vector<char> hits;          // 8 bytes per hit, as received
  std::vector<std::string> words;  // received words, then the "-highlight" terms
  std::vector<HitWord> hitWords;
  HitInfo info{};
  void Bind();  // fills hitWords and info
  bool Empty() const { return info.hitCount == 0 && info.wordCount == 0; }
};

// The outcome of reading the hit list.
struct HitListResult {
  int code = 0;          // 0, or the run's exit code
  bool refused = false;  // sizes beyond the limits: reported to the caller
  std::string reason;
};

// Reads the hit list from the input socket, exactly its bytes, so the next
// byte of the stream is the document's first.
HitListResult ReadHitList(workerlink::WorkerContext* context, Highlight* highlight);

// One conversion with one adapter into context->outputPath: 0 or an error code.
// A failure's error is kept in *failure (the close may clear the API's own).
int HtmlConvert(const char* adapterId, workerlink::WorkerContext* context, const Highlight& highlight,
                runnercommon::LastError* failure);

// Removes everything inside dir (not dir itself), without following links.
void EmptyDirectory(const std::string& dir);

// The whole run; the full result code (0 success).
int RunHtmlRunner(int argc, char** argv);

}  // namespace htmlrunner

#endif
