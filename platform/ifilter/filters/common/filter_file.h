// Reading a whole document for the shipped filters, with failures as
// status codes and a description.
#ifndef IFILTER_FILTERS_FILTER_FILE_H
#define IFILTER_FILTERS_FILTER_FILE_H

#include <string>

#include "ifilter/filter.h"

namespace ifilter {

// The file's bytes; STG_E_FILENOTFOUND, E_ACCESSDENIED, E_OUTOFMEMORY or
// E_FAIL (with the system's text as description) when it cannot be read.
HRESULT ReadWholeFile(const std::string& path, std::string* bytes);
// Opens the file for reading in passes (it must be seekable): 0 with *fd,
// or a status as ReadWholeFile gives.
HRESULT OpenSeekableFile(const std::string& path, int* fd);
// The status for an errno value, with "<path>: <system text>" as description.
HRESULT FileFailure(const std::string& path, int error);

}  // namespace ifilter

#endif
