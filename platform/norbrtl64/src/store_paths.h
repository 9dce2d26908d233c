// Where stores and accounts live, and which store names are valid.
#ifndef NORBRTL64_STORE_PATHS_H
#define NORBRTL64_STORE_PATHS_H

#include <string>
#include <string_view>

namespace norbrtl {

// Letters, digits and "_", 1 to 64 bytes.
bool validStoreName(std::string_view name);
// Letters, digits and "_", 1 to 64 bytes (fields share the store rule).
bool validFieldName(std::string_view name);
std::string lowerAscii(std::string_view text);
char foldAscii(char c);

// <data area>/norbrtl, created when missing. The data area is the setting
// NORBRTL_DATA_AREA, else the server's data area from the registry. False
// with a reason when there is none.
bool storeDirectory(std::string& dir, std::string& error);
std::string storeFilePath(const std::string& dir, std::string_view store);
std::string accountsFilePath(const std::string& dir);
std::string settingsFilePath(const std::string& dir);

}  // namespace norbrtl

#endif
