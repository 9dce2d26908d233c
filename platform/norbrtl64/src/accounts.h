// Accounts of the stand-in: user names with salted password hashes
// (libxcrypt, the library's preferred method) in <store dir>/accounts.db.
#ifndef NORBRTL64_ACCOUNTS_H
#define NORBRTL64_ACCOUNTS_H

#include <string>

namespace norbrtl {

// A VYK_* status; VYK_ERR_ACCOUNT_EXISTS when the name is taken.
int addAccount(const std::string& dir, const std::string& user, const std::string& password, std::string& error);
// True when the user exists and the password matches its hash. Unknown
// users cost as much time as known ones.
bool checkLogin(const std::string& dir, const std::string& user, const std::string& password);

}  // namespace norbrtl

#endif
