// Logging of a run and the run itself.
#ifndef INGESTHOST_IMPORT_RUN_H
#define INGESTHOST_IMPORT_RUN_H

#include "options.h"

namespace ingesthost {

// The version the final lines and the service's first line name.
inline constexpr int kVersion[4] = {1, 6, 1, 0};

void SetupLogging(ImportOptions& options);
void ImportLogLine(void* options, const char* line);
// Closes the log file at the end of the run (a failure is told as for a line).
void CloseLogFile(ImportOptions& options);
void VyrLogRelay(void* logger, int level, int code, const char* text);
// The first error of the run, in the words of whoever met it (the
// configuration, the connector framework, the registry, the connector);
// kept whatever the log level, so the line that ends a failed run names it.
// The first noted cause stays unless replace is set.
void NoteFailureCause(const std::string& cause, bool replace = false);
std::string FailureCause();
int RunImport(ImportOptions& options);

}  // namespace ingesthost

#endif
