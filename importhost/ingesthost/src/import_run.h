// Logging of a run and the run itself.
#ifndef INGESTHOST_IMPORT_RUN_H
#define INGESTHOST_IMPORT_RUN_H

#include "options.h"

namespace ingesthost {

// The version the final lines and the service's first line name.
inline constexpr int kVersion[4] = {1, 6, 1, 0};

void SetupLogging(ImportOptions& options);
void ImportLogLine(void* options, const char* line);
void VyrLogRelay(void* logger, int level, int code, const char* text);
int RunImport(ImportOptions& options);

}  // namespace ingesthost

#endif
