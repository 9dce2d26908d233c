// The folder connector's one process-wide state record and the two routines
// that carry every message of the library.
#ifndef FOLDERCONNECTOR_CONNECTOR_STATE_H
#define FOLDERCONNECTOR_CONNECTOR_STATE_H

#include <stdint.h>

#include <string>

#include "connectorbase/connector_contract.h"

namespace folderconnector {

// Names ended by a null entry; an empty list holds only the null entry.
typedef char** PatternList;

struct ScanWalk;
struct ChangeMonitor;

struct FolderConnectorState {
  char* DataSource;
  int32_t monitoring;
  char* StartPath;
  char* FileShareAlias;
  char* FileShareDir;
  int32_t Mount;  // -1 unset, 0 no, 1 yes
  int32_t IsUNCPath;
  int32_t StoreCopy;
  PatternList Excludes;
  PatternList Includes;
  ScanWalk* scan;  // the scan-mode connection
  char* FileShareUser;
  char* FileSharePass;
  LogCallback logCallback;
  void* logUser;
  int32_t logLevel;
  ChangeMonitor* monitor;  // the monitor-mode connection
  // The local, absolute start directory without a final "/"; made from
  // StartPath at Connect and again whenever StartPath changes.
  char* localStart;
};

FolderConnectorState& State();

// The message (and " : " with the system's text for systemError when it
// has one) becomes the framework's last error and is logged at level 2.
int ReportConnectorError(int code, int systemError, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Levels 1 and 2 also set the framework's last error.
int LogConnectorMessage(int level, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
// True when a line of this level reaches the log callback.
bool LogWanted(int level);

// The last error reported on this thread since ClearCallError: what
// GetLastConnectorError answers after a failed item call, so that the
// framework's error keeps the code and cause of the failure rather than
// an unknown one.
void ClearCallError();
int CallError(char* buffer, int size);

// Frees a heap text after overwriting it (passwords).
void FreeSecret(char*& text);
void FreeText(char*& text);
void FreePatternList(PatternList& list);
PatternList SplitPatternList(const char* value);

// The start directory to work in: the share map's directory for a UNC
// StartPath, made absolute, final "/" removed. 0 or an errno value.
int ResolveStartPath(std::string& local);
// The resolved start directory, resolved once per StartPath; null when
// it cannot be resolved (reported).
const char* LocalStart();

}  // namespace folderconnector

#endif
