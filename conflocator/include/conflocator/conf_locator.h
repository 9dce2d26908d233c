// The product's configuration directory: the data area's conf/qel, then the
// server configuration's QEL_CONFIG_DIR, then the registry's ORVOQEL_HOME
// with "conf". Programs started without a "-conf" option fall back last on
// the "conf" directory beside the program's own directory.
#ifndef CONFLOCATOR_CONF_LOCATOR_H
#define CONFLOCATOR_CONF_LOCATOR_H

#include <stddef.h>

#include <string>

#include "baselib/logging.h"

namespace conflocator {

// The installation directory's registry value, under the local machine.
inline constexpr char kHomeRegistryValue[] = "SOFTWARE\\Pellam\\Orvoqel\\ORVOQEL_HOME";

// The three lookups, without the program's fall-back. logger (null: silent)
// gets what each lookup found or missed, in the context "GetQelConfigDir",
// and the error line when none succeeds. A candidate of maxLength characters
// or more is passed over as if it were not there.
bool FindQelConfigDir(std::string& dir, Logger* logger = nullptr, size_t maxLength = std::string::npos);

// programPath is the program's first command-line argument as started. The
// directory goes into buffer (size bytes); false, with buffer emptied, when
// it does not fit.
bool GetConfDirPath(const char* programPath, char* buffer, int size);

// As GetConfDirPath followed by "/" and fileName ("nopa.conf", "vyr.conf").
// Nothing checks that the file exists; the caller finds out when opening it.
bool GetConfFilePath(const char* programPath, const char* fileName, char* buffer, int size);

// As GetConfDirPath for code inside a library: the fall-back is the "conf"
// directory beside the directory of the running program.
bool GetRunningProgramConfDir(char* buffer, int size);

}  // namespace conflocator

#endif
