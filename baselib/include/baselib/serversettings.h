// One setting of the database server's configuration, cached per thread.
#ifndef BASELIB_SERVERSETTINGS_H
#define BASELIB_SERVERSETTINGS_H

#include "baselib/export.h"

// The environment first, then the first "name=value" line of the server's
// configuration file; a copy to free with KvoMemFree, or null.
KVO_API char* KvoReadRCS(const char* name);

#endif
