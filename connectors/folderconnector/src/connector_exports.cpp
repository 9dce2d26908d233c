// The connector contract of the folder connector.
#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "baselib/memory.h"
#include "baselib/shares.h"
#include "change_monitor.h"
#include "connector_state.h"
#include "connectorbase/connector_api.h"
#include "file_items.h"
#include "folder_scan.h"

// C linkage with default visibility exports each contract function under its plain name.
#define FOLDER_EXPORT extern "C" __attribute__((visibility("default")))

using namespace folderconnector;

namespace {

// A null example means DescribeProperty computes one when it is called.
struct PropertyRow {
  const char* name;
  const char* example;
  int flag;
  const char* description;
};

// The row order is the index DescribeProperty accepts. There are seven rows, indexes 0 to 6.
const PropertyRow kProperties[] = {
    // The example start path is the describing user's home directory.
    {"StartPath", nullptr, 1,
     "Where the file connector is to start crawling. For a network share on Windows, use a UNC formatted path "
     "(\\\\server\\share\\my\\start\\path)."},
    {"FileShareAlias", "\\\\fileserver\\documents", 0,
     "Indicates the file share as which the StartPath directory is exposed.This is only relevant if the StartPath is a "
     "local path. If specified, an alternate file share based path to each file is stored in the I_PROPVALUE field in "
     "the tuple for which the I_PROPNAME field contains the value \"SharedAs\"."},
    {"Mount", "False", 1,
     "Indicates if the StartPath indicates a mount point or a remote file system of some kind that need to be mounted "
     "by the connector."},
    {"FileShareUser", "DOMAIN\\account", 0,
     "The user name to mount the file share that the StartPath is located on. Required on Windows when StartPath is a "
     "UNC path and the connector is running as a service or when the file share is not previously mounted."},
    {"FileSharePass", "brindlex", 0, "The password associated with the 'FileShareUser' account."},
    {"Excludes", "*.exe;*.obj;*.lib;*.dll;*.tmp;*~;~*", 1,
     "Files or directory names that must not be processed.\n\nValue is a semicolon-delimited list with file name "
     "patterns (wildcards allowed)."},
    // The document formats the shipped adapters convert, and the usual names of plain text.
    {"Includes",
     "*.doc;*.docx;*.pdf;*.rtf;*.odt;*.ods;*.odp;*.xls;*.xlsx;*.ppt;*.pptx;*.txt;*.csv;*.log;*.htm;*.html;*.xml", 1,
     "Files that must be processed. Value is a list delimited by semicolon.\n\nValue is a semicolon-delimited list "
     "with file name patterns (wildcards allowed).\n\nIf undefined or empty, all files except those indicated by "
     "Exclude will be processed. If defined, only the files that match the patterns specified here will be "
     "processed."},
};

// HOME is used only when it is absolute. Otherwise the user's password-database entry is read
// through the reentrant call with a 16 KB buffer, and "/" is the last resort.
std::string HomeDirectory() {
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with found left null when there is no entry, hence both checks.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr)
    return found->pw_dir;
  return "/";
}

// The copy is cut to size-1 characters and always terminated. A null buffer or a size of 0 or less
// writes nothing.
void CopyCut(char* buffer, int size, const char* text) {
  if (buffer == nullptr || size <= 0) return;
  snprintf(buffer, static_cast<size_t>(size), "%s", text);
}

int TruthValue(const char* value) {
  // Only the first character counts: "Yes", "true" and "1" give 1, while "No", "False", "0", ""
  // and null give 0.
  return value != nullptr && value[0] != '\0' && strchr("TtYy1", value[0]) != nullptr ? 1 : 0;
}

void ReplaceText(char*& field, const char* value) {
  FreeText(field);
  field = KvoStrDup(value);
}

// The open monitor and scan are ended before the settings they may read are freed.
void ResetState(bool keepLog) {
  FolderConnectorState& s = State();
  if (s.monitor != nullptr) StopChangeMonitor(s.monitor);
  DeleteScanWalk(s.scan);
  FreeText(s.DataSource);
  FreeText(s.StartPath);
  FreeText(s.FileShareAlias);
  FreeText(s.FileShareDir);
  FreeText(s.FileShareUser);
  FreeSecret(s.FileSharePass);
  FreeText(s.localStart);
  FreePatternList(s.Excludes);
  FreePatternList(s.Includes);
  LogCallback callback = s.logCallback;
  void* user = s.logUser;
  int level = s.logLevel;
  // The memset also nulls every freed pointer, the monitor and scan included, and sets Mount to 0,
  // so the callers set Mount back to -1.
  memset(&s, 0, sizeof s);
  // Only the log callback, its user pointer and its level can survive the reset.
  if (keepLog) {
    s.logCallback = callback;
    s.logUser = user;
    s.logLevel = level;
  }
}

// Mounts the share of a UNC start path; false when that fails (reported).
bool MountShare(const char* startPath) {
  FolderConnectorState& s = State();
  int error = 0;
  // A result of 1 means the share is mounted already. Otherwise a non-zero error means the check
  // itself failed.
  if (IsShareConnected(startPath, &error) == 1) return true;
  if (error != 0) {
    ReportConnectorError(VyrErrorConfiguration, error, "OS error #%d checking file share mount status \"%s\"", error,
                         startPath);
    return false;
  }
  // The credentials are used only when both the user and the password are non-empty; otherwise the
  // plain connect is tried.
  int rc = (s.FileShareUser != nullptr && s.FileShareUser[0] != '\0' && s.FileSharePass != nullptr &&
            s.FileSharePass[0] != '\0')
               ? ShareConnectAs(startPath, s.FileShareUser, s.FileSharePass)
               : ShareConnect(startPath);
  if (rc != 0) {
    // A positive rc is passed on as the OS error. A negative one is passed as 0 but still printed
    // in the text.
    ReportConnectorError(VyrErrorConfiguration, rc > 0 ? rc : 0, "OS error #%d mounting file share \"%s\"", rc,
                         startPath);
    return false;
  }
  return true;
}

void LogSettings() {
  const FolderConnectorState& s = State();
  // Level 4 logs the flags; level 5 adds the pattern lists.
  if (!LogWanted(4)) return;
  const char* source = s.DataSource != nullptr ? s.DataSource : "";
  LogConnectorMessage(4, 0, "dirwalk.%s.StartPath=%s", source, s.StartPath);
  LogConnectorMessage(4, 0, "dirwalk.%s.Mount=%s", source, s.Mount > 0 ? "Yes" : "No");
  LogConnectorMessage(4, 0, "dirwalk.%s.IsUNCPath=%s", source, s.IsUNCPath ? "Yes" : "No");
  LogConnectorMessage(4, 0, "dirwalk.%s.StoreCopy=%s", source, s.StoreCopy ? "Yes" : "No");
  if (!LogWanted(5)) return;
  const char* names[] = {"Excludes", "Includes"};
  PatternList lists[] = {s.Excludes, s.Includes};
  for (int i = 0; i < 2; ++i) {
    std::string line = std::string("dirwalk.") + source + "." + names[i] + "=";
    // Patterns are joined with ';' and no separator before the first. {"*.exe","*.tmp"} prints
    // "dirwalk.src.Excludes=*.exe;*.tmp", and a null list prints an empty value.
    for (char** p = lists[i]; p != nullptr && *p != nullptr; ++p) line += (p == lists[i] ? "" : ";") + std::string(*p);
    LogConnectorMessage(5, 0, "%s", line.c_str());
  }
}

}  // namespace

FOLDER_EXPORT int InitializeConnector(void) {
  ResetState(false);
  FolderConnectorState& s = State();
  // -1 marks Mount as unset, so a later StartPath copies IsUNCPath into it.
  s.Mount = -1;
  return 0;
}

FOLDER_EXPORT int UninitializeConnector(void) {
  // The log callback is kept, so later calls can still log.
  ResetState(true);
  State().Mount = -1;
  return 0;
}

FOLDER_EXPORT int SetLogCallback(LogCallback callback, int maxLevel, void* user) {
  FolderConnectorState& s = State();
  s.logCallback = callback;
  s.logLevel = maxLevel;
  s.logUser = user;
  return 0;
}

FOLDER_EXPORT int SetConnectorProperty(const char* name, const char* value) {
  // Null and unknown names are ignored, and every call returns 0.
  if (name == nullptr) return 0;
  FolderConnectorState& s = State();
  if (strcasecmp(name, "DataSource") == 0) {
    ReplaceText(s.DataSource, value);
  } else if (strcasecmp(name, "FileShareAlias") == 0) {
    ReplaceText(s.FileShareAlias, value);
  } else if (strcasecmp(name, "FileShareDir") == 0) {
    ReplaceText(s.FileShareDir, value);
  } else if (strcasecmp(name, "FileShareUser") == 0) {
    ReplaceText(s.FileShareUser, value);
  } else if (strcasecmp(name, "FileSharePass") == 0) {
    // The password is released through FreeSecret, as in ResetState, not through ReplaceText.
    FreeSecret(s.FileSharePass);
    s.FileSharePass = KvoStrDup(value);
  } else if (strcasecmp(name, "StartPath") == 0) {
    ReplaceText(s.StartPath, value);
    // The cached local start is dropped, so the next LocalStart resolves the new path.
    FreeText(s.localStart);
    // The C literal here tests for two backslashes, the start of a UNC path.
    if (value != nullptr && value[0] == '\\' && value[1] == '\\') s.IsUNCPath = 1;
    // Mount follows IsUNCPath only while unset. A Mount set before StartPath is kept, and one set
    // after it overrides.
    if (s.Mount == -1) s.Mount = s.IsUNCPath;
  } else if (strcasecmp(name, "StoreCopy") == 0) {
    s.StoreCopy = TruthValue(value);
  } else if (strcasecmp(name, "Mount") == 0) {
    s.Mount = TruthValue(value);
  } else if (strcasecmp(name, "Excludes") == 0) {
    FreePatternList(s.Excludes);
    s.Excludes = SplitPatternList(value);
  } else if (strcasecmp(name, "Includes") == 0) {
    FreePatternList(s.Includes);
    s.Includes = SplitPatternList(value);
  }
  return 0;
}

FOLDER_EXPORT int DescribeProperty(int index, char* name, int nameSize, char* example, int exampleSize, int* flag,
                                   char* description, int descriptionSize) {
  // 7 with the table as it stands.
  const int rows = static_cast<int>(sizeof kProperties / sizeof kProperties[0]);
  if (index < 0 || index >= rows) return VyrSetLastError(VyrErrorNotFound, "No more items");
  const PropertyRow& row = kProperties[index];
  CopyCut(name, nameSize, row.name);
  // The temporary from HomeDirectory lives until the end of the full expression, so its c_str
  // stays valid through the copy.
  CopyCut(example, exampleSize, row.example != nullptr ? row.example : HomeDirectory().c_str());
  CopyCut(description, descriptionSize, row.description);
  if (flag != nullptr) *flag = row.flag;
  // A successful describe clears the last error.
  VyrSetLastError(0, "%s", "");
  return 0;
}

// After a failed item call of a monitor, CheckItem or LoadItem: that call's
// error (a monitor whose start path went gives 3022 whether or not a change
// came first). Otherwise, as after a failed scan call, 0 and no text: the
// error reported through the framework then stands as composed.
FOLDER_EXPORT int GetLastConnectorError(char* buffer, int size) {
  return CallError(buffer, size);
}

FOLDER_EXPORT ConnectionHandle Connect(int monitor) {
  FolderConnectorState& s = State();
  // Only one connection, scan or monitor, may be open at a time.
  if (s.scan != nullptr || s.monitor != nullptr) {
    LogConnectorMessage(2, VyrErrorNotSupported, "A connection to \"%s\" is open already",
                        s.StartPath != nullptr ? s.StartPath : "");
    return nullptr;
  }
  const char* startPath = s.StartPath != nullptr ? s.StartPath : "";
  // A mount is tried only for a UNC path with Mount 1; an unset Mount was already copied from
  // IsUNCPath.
  if (s.IsUNCPath == 1 && s.Mount == 1 && !MountShare(startPath)) return nullptr;
  // Resolved afresh: the share map or the working directory may differ from
  // the last connection's.
  FreeText(s.localStart);
  const char* local = LocalStart();
  // A null from LocalStart ends Connect without a further report here.
  if (local == nullptr) return nullptr;
  struct stat st;
  // stat follows links, so a link to a directory is accepted as the start.
  if (stat(local, &st) != 0) {
    ReportConnectorError(VyrErrorConfiguration, errno, "Unable to access start path \"%s\"", startPath);
    return nullptr;
  }
  if (!S_ISDIR(st.st_mode)) {
    LogConnectorMessage(2, VyrErrorConfiguration, "Start path is not a directory \"%s\"", startPath);
    return nullptr;
  }
  LogSettings();
  if (monitor != 0) {
    s.monitor = StartChangeMonitor(local);
    s.monitoring = s.monitor != nullptr ? 1 : 0;
    // The monitor pointer itself is the handle, null when starting failed.
    return s.monitor;
  }
  // The scan receives the stat result already taken.
  s.scan = NewScanWalk(local, st);
  return s.scan;
}

FOLDER_EXPORT int Disconnect(ConnectionHandle handle) {
  FolderConnectorState& s = State();
  if (handle == nullptr) return 0;
  // The handle is matched against both open connections. Any other handle is ignored and still
  // returns 0.
  if (handle == s.monitor) {
    s.monitoring = 0;
    StopChangeMonitor(s.monitor);
    s.monitor = nullptr;
  } else if (handle == s.scan) {
    DeleteScanWalk(s.scan);
    s.scan = nullptr;
  }
  return 0;
}

FOLDER_EXPORT VyrImportItem* FirstItem(ConnectionHandle handle) {
  FolderConnectorState& s = State();
  // Clearing first makes GetLastConnectorError describe this call only.
  ClearCallError();
  // On a monitor, FirstItem and NextItem both wait for the next change.
  if (handle != nullptr && handle == s.monitor) return NextChangeItem(s.monitor);
  if (handle != nullptr && handle == s.scan) {
    VyrImportItem* item = FirstScanItem(s.scan);
    // Cleared again so that a scan call reports 0 and no text, as GetLastConnectorError describes.
    ClearCallError();
    return item;
  }
  VyrSetLastError(VyrErrorInvalidArgument, "No connection is open");
  return nullptr;
}

FOLDER_EXPORT VyrImportItem* NextItem(ConnectionHandle handle) {
  FolderConnectorState& s = State();
  ClearCallError();
  if (handle != nullptr && handle == s.monitor) return NextChangeItem(s.monitor);
  if (handle != nullptr && handle == s.scan) {
    // A directory that could not be read was reported on its own: the end
    // of the scan stays a plain end.
    VyrImportItem* item = NextScanItem(s.scan);
    ClearCallError();
    return item;
  }
  // Unlike FirstItem, an unknown handle here reports not found rather than an invalid argument.
  VyrSetLastError(VyrErrorNotFound, "No more items");
  return nullptr;
}

// The handle is not used; the check works from the stored item alone.
FOLDER_EXPORT VyrCheckResult CheckItem(ConnectionHandle, VyrImportItem* stored) {
  ClearCallError();
  return CheckFileItem(stored);
}

FOLDER_EXPORT int LoadItem(ConnectionHandle, VyrImportItem* item) {
  ClearCallError();
  return LoadFileItem(item);
}
