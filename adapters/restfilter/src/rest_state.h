// restfilter's process-wide settings, its conversion record and the steps
// that Convert runs.
#ifndef RESTFILTER_REST_STATE_H
#define RESTFILTER_REST_STATE_H

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "baselib_internal/cross_process_names.h"
#include "filterhub/adapter_contract.h"

struct strbuf;
typedef void CURL;

namespace restfilter {

inline constexpr int kDefaultPort = baselib::kTextServerDefaultPort;
inline constexpr char kLoopbackHost[] = "127.0.0.1";

struct Settings {
  int port = kDefaultPort;
  std::string htmlExportDir;  // stored, not used
};
// Settings take their defaults on first use.
Settings& CurrentSettings();
int EffectivePort();

enum class InputMode : int { File = 1, Data = 2 };

struct ConversionRecord {
  InputMode mode = InputMode::File;
  FILE* file = nullptr;
  ReadCallback reader = nullptr;
  void* readerUser = nullptr;
  int64_t size = 0;  // 0: unknown
  char fileName[1024] = "";
  int outputType = 0;
  CURL* http = nullptr;    // only while a transfer runs
  int32_t done = 0;        // X-ZODEZOD-DONE
  char message[256] = "";  // X-ZODEZOD-MESSAGE
};

// The body of a failed answer; lives from Convert to ConversionClose.
strbuf* ServerAnswer();
void ResetServerAnswer();
void ReleaseServerAnswer();

// Who listens on the server's port: this installation's server (its
// process, of our own user, is the Java program and runs a class path that
// begins with the installation's server jar; the monitor's record of its
// server names the process to look at first), nobody, or anything else
// (why, in words).
enum class Listener { Own, None, Foreign };
struct ListenerProof {
  Listener kind = Listener::None;
  std::string why;
};
ListenerProof ProveListener(const std::string& installation);

// Sends the document to this installation's server, and to nothing else.
// When the installation's monitor holds its lock the document goes at once,
// and only while nothing listens yet does it wait (bounded) for the server
// to answer; otherwise watchsvc is started first and waited for. 0 or an
// adapter error code (last error set).
int ConvertWithServer(ConversionRecord* record, bool withProperties);
// GET /status within timeoutMs; the HTTP status, or 0 when none came.
long StatusCheck(long timeoutMs);
// libcurl's body callback; the record is null for the status request.
size_t BodyCallback(char* data, size_t size, size_t count, void* record);
// PUT of the document; 0 or an adapter error code (last error set). With
// refused given, a refused connection only sets it (nothing logged, 0).
int SendDocument(ConversionRecord* record, bool withProperties, bool* refused = nullptr);

}  // namespace restfilter

#endif
