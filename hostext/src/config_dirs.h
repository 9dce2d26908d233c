// The configuration: the product's configuration directory, hostext.conf's
// values, the log level and log directories, the worker's directories.
#ifndef HOSTEXT_CONFIG_DIRS_H
#define HOSTEXT_CONFIG_DIRS_H

#include <string>

#include "baselib/logging.h"
#include "context.h"

namespace hostext {

int GetQelConfigDir(char* target, Logger* logger);
const char* Hostext_GetConfigValue(AseContext* context, const char* key);
void Hostext_SetLogLevel(AseContext* context);
char* Hostext_GetLogFileName(AseContext* context, char* target);
void Hostext_SetDefaultLogDirectory(AseContext* context);
char* ResolveDir(AseContext* context, char* target);
int Hostext_IsOutsideinEnabled();
// Reads leading decimal digits; anything else gives 0.
int Hostext_ParseNumber(const char* text);
// The worker's configuration directory: the product's, else <install>/conf.
std::string Hostext_WorkerConfDir(const char* installDir);

}  // namespace hostext

#endif
