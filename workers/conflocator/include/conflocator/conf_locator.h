// The product's configuration directory for programs started without a
// "-conf" option: the data area's conf/qel, then the server configuration's
// QEL_CONFIG_DIR, then the registry's ORVOQEL_HOME with "conf", and last the
// "conf" directory beside the program's own directory.
#ifndef CONFLOCATOR_CONF_LOCATOR_H
#define CONFLOCATOR_CONF_LOCATOR_H

namespace conflocator {

// programPath is the program's first command-line argument as started. The
// directory goes into buffer (size bytes); false, with buffer emptied, when
// it does not fit.
bool GetConfDirPath(const char* programPath, char* buffer, int size);

// As GetConfDirPath followed by "/" and fileName ("nopa.conf", "vyr.conf").
// Nothing checks that the file exists; the caller finds out when opening it.
bool GetConfFilePath(const char* programPath, const char* fileName, char* buffer, int size);

}  // namespace conflocator

#endif
