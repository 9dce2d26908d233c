// Settings and the server answer text.
#include "baselib/strbuf.h"
#include "rest_state.h"

namespace restfilter {
namespace {

constexpr int kAnswerBlock = 4096;
// Null until the first Convert, then cleared for each later one, and freed and nulled again at
// ConversionClose.
strbuf* g_answer = nullptr;

}  // namespace

Settings& CurrentSettings() {
  static Settings settings;
  return settings;
}

int EffectivePort() {
  int port = CurrentSettings().port;
  // A port of 0 or below falls back to kDefaultPort.
  return port < 1 ? kDefaultPort : port;
}

strbuf* ServerAnswer() {
  return g_answer;
}

void ResetServerAnswer() {
  if (g_answer == nullptr) g_answer = strbuf_create(kAnswerBlock, "");
  else strbuf_clear(g_answer);
}

void ReleaseServerAnswer() {
  strbuf_destroy(g_answer);
  g_answer = nullptr;
}

}  // namespace restfilter
