/*
 * Holds the connector's single process-wide state record, built on the first call to State(), and
 * routes every message through it. Each message is formatted once and then goes to three places:
 * the framework's last error, a per-thread copy that CallError reads back, and the log callback
 * when the level passes logLevel. The same record caches the start directory: ResolveStartPath
 * turns StartPath into an absolute local path, and LocalStart keeps a copy in localStart. The file
 * also frees heap texts and pattern lists and splits semicolon-separated pattern strings.
 */
#include "connector_state.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "baselib/codepage.h"
#include "baselib/dynlib.h"
#include "baselib/memory.h"
#include "baselib/shares.h"
#include "connectorbase/connector_api.h"

namespace folderconnector {
namespace {

// Size of every formatted message buffer; vsnprintf cuts longer texts to fit.
constexpr size_t kMessageSize = 8192;

void Vformat(char* buffer, const char* format, va_list args) {
  // A formatting failure leaves an empty message rather than whatever the buffer held.
  if (vsnprintf(buffer, kMessageSize, format, args) < 0) buffer[0] = '\0';
}

// Per thread: the walking and monitoring threads report too.
thread_local int tCallErrorCode = 0;
thread_local std::string tCallErrorText;

void NoteCallError(int code, const char* text) {
  tCallErrorCode = code;
  tCallErrorText = text;
}

}  // namespace

FolderConnectorState& State() {
  static FolderConnectorState state;
  return state;
}

bool LogWanted(int level) {
  const FolderConnectorState& s = State();
  // Lower numbers are more urgent, so a logLevel of 4 passes levels 1 to 4 but not level 5.
  return s.logCallback != nullptr && level <= s.logLevel;
}

int ReportConnectorError(int code, int systemError, const char* format, ...) {
  char text[kMessageSize];
  va_list args;
  va_start(args, format);
  Vformat(text, format, args);
  va_end(args);
  char system[1024];
  // The system's text is added only for a nonzero systemError whose text lookup returns a positive
  // length.
  if (systemError != 0 && KvoGetErrorText(systemError, system, sizeof system) > 0) {
    char* converted = nullptr;
    int length = AcpToUtf8(system, -1, 0, &converted);
    // Falls back to the unconverted text when conversion fails or yields an empty string.
    const char* shown = (length > 0 && converted != nullptr && converted[0] != '\0') ? converted : system;
    size_t used = strlen(text);
    // The suffix is cut to the space the message leaves in the buffer.
    snprintf(text + used, kMessageSize - used, " : %s", shown);
    KvoMemFree(converted);
  }
  VyrSetLastError(code, "%s", text);
  NoteCallError(code, text);
  const FolderConnectorState& s = State();
  // Always logged at level 2 whenever a callback exists, whatever logLevel is.
  if (s.logCallback != nullptr) s.logCallback(s.logUser, 2, code, text);
  return code;
}

int LogConnectorMessage(int level, int code, const char* format, ...) {
  const bool sets = level == 1 || level == 2;
  // Levels 1 and 2 are formatted even with no log wanted, because they still set the last error;
  // other levels return before formatting.
  if (!LogWanted(level) && !sets) return code;
  char text[kMessageSize];
  va_list args;
  va_start(args, format);
  Vformat(text, format, args);
  va_end(args);
  if (sets) {
    VyrSetLastError(code, "%s", text);
    NoteCallError(code, text);
  }
  const FolderConnectorState& s = State();
  if (LogWanted(level)) s.logCallback(s.logUser, level, code, text);
  return code;
}

void ClearCallError() {
  NoteCallError(0, "");
}

int CallError(char* buffer, int size) {
  // The text is cut to size - 1 characters; the code is returned even when no buffer is given.
  if (buffer != nullptr && size > 0) snprintf(buffer, static_cast<size_t>(size), "%s", tCallErrorText.c_str());
  return tCallErrorCode;
}

void FreeText(char*& text) {
  KvoMemFree(text);
  text = nullptr;
}

void FreeSecret(char*& text) {
  // Overwrites the bytes up to the terminator so the secret does not stay in freed memory.
  if (text != nullptr) explicit_bzero(text, strlen(text));
  FreeText(text);
}

void FreePatternList(PatternList& list) {
  if (list == nullptr) return;
  for (char** entry = list; *entry != nullptr; ++entry) KvoMemFree(*entry);
  KvoMemFree(list);
  list = nullptr;
}

PatternList SplitPatternList(const char* value) {
  if (value != nullptr) {
    while (*value == ' ' || *value == '\t') ++value;
  }
  size_t count = 0;
  if (value != nullptr && *value != '\0') {
    count = 1;
    // One entry per semicolon plus one, so "a;;b" gives three entries, the middle one empty.
    for (const char* c = value; *c != '\0'; ++c) count += *c == ';';
  }
  auto list = static_cast<PatternList>(KvoMemAlloc((count + 1) * sizeof(char*)));
  // Null or blank input gives the list without entries; allocation failure gives null.
  if (list == nullptr || count == 0) return list;
  const char* start = value;
  for (size_t i = 0; i < count; ++i) {
    const char* end = strchr(start, ';');
    size_t length = end != nullptr ? static_cast<size_t>(end - start) : strlen(start);
    list[i] = static_cast<char*>(KvoMemAlloc(length + 1));
    if (list[i] != nullptr) memcpy(list[i], start, length);
    if (list[i] == nullptr) {
      // Failing to allocate one entry discards the whole list.
      FreePatternList(list);
      return nullptr;
    }
    // The next entry starts just past the semicolon.
    start = end != nullptr ? end + 1 : start + length;
  }
  return list;
}

int ResolveStartPath(std::string& local) {
  const FolderConnectorState& s = State();
  local.clear();
  if (s.StartPath == nullptr || s.StartPath[0] == '\0') return ENOENT;
  char mapped[4096];
  // A nonzero result of the share mapping is returned unchanged.
  if (int rc = KvoShareLocalPath(s.StartPath, mapped, sizeof mapped)) return rc;
  local = mapped;
  // A relative result is made absolute against the current directory.
  if (local[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return errno;
    local = std::string(cwd) + "/" + local;
  }
  while (local.size() > 1 && local.back() == '/') local.pop_back();
  return 0;
}

const char* LocalStart() {
  FolderConnectorState& s = State();
  // Once resolved, the cached value is returned without resolving again.
  if (s.localStart != nullptr) return s.localStart;
  std::string local;
  if (int rc = ResolveStartPath(local)) {
    // Nothing is cached on failure, so the next call tries again.
    ReportConnectorError(VyrErrorConfiguration, rc, "Unable to access start path \"%s\"",
                         s.StartPath != nullptr ? s.StartPath : "");
    return nullptr;
  }
  s.localStart = KvoStrDup(local.c_str());
  return s.localStart;
}

}  // namespace folderconnector
