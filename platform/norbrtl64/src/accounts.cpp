#include "accounts.h"

#include <crypt.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "norbrtl64/norbrtl.h"
#include "sqlite_db.h"
#include "store_paths.h"

namespace norbrtl {

namespace {

// Passwords are kept as salted yescrypt hashes of cost 3: 4 MiB of memory
// and a few milliseconds per login, where the library's default (16 MiB)
// took longer than an import run's whole check of a large unchanged tree.
// Hashes stored at another cost keep working: each is checked with its own
// setting.
constexpr const char* kHashMethod = "$y$";
constexpr unsigned long kHashCost = 3;

// A fresh setting (method, cost and salt) for a new hash; null on failure.
const char* newSetting(char* buffer, int size) {
  return crypt_gensalt_rn(kHashMethod, kHashCost, nullptr, 0, buffer, size);
}

sqlite3* openAccounts(const std::string& dir) {
  // The hashes are for the owner's eyes only: make the file 0600 before SQLite does.
  std::string path = accountsFilePath(dir);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  close(fd);
  sqlite3* db = openDatabase(path, false);
  if (db == nullptr) return nullptr;
  if (!execSql(db, "CREATE TABLE IF NOT EXISTS accounts(name TEXT PRIMARY KEY COLLATE NOCASE, hash TEXT NOT NULL)")) {
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

bool validUser(const std::string& user) {
  if (user.empty() || user.size() > 64) return false;
  for (unsigned char c : user)
    if (c < 0x21 || c == 0x7F) return false;
  return true;
}

bool sameBytes(const std::string& a, const std::string& b) {
  // Constant time over the stored hash's length.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < b.size(); ++i) diff |= static_cast<unsigned char>(b[i] ^ (i < a.size() ? a[i] : 0));
  return diff == 0;
}

std::string hashWith(const std::string& password, const char* setting) {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* h = crypt_r(password.c_str(), setting, data.get());
  if (h == nullptr || h[0] == '*') return std::string();
  return h;
}

const char* dummySetting() {
  // Unknown users are hashed against this so that they take as long as known ones.
  static const std::string setting = [] {
    char buf[CRYPT_GENSALT_OUTPUT_SIZE];
    const char* s = newSetting(buf, sizeof buf);
    return std::string(s != nullptr ? s : "");
  }();
  return setting.c_str();
}

}  // namespace

int addAccount(const std::string& dir, const std::string& user, const std::string& password, std::string& error) {
  if (!validUser(user)) {
    error = "invalid user name (1 to 64 printable characters without blanks)";
    return VYK_ERR_ARGUMENT;
  }
  if (password.empty()) {
    error = "the password is empty";
    return VYK_ERR_ARGUMENT;
  }
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (newSetting(salt, sizeof salt) == nullptr) {
    error = "cannot make a salt";
    return VYK_ERR_STORE_IO;
  }
  std::string hash = hashWith(password, salt);
  if (hash.empty()) {
    error = "cannot hash the password";
    return VYK_ERR_STORE_IO;
  }
  sqlite3* db = openAccounts(dir);
  if (db == nullptr) {
    error = "cannot open " + accountsFilePath(dir);
    return VYK_ERR_STORE_IO;
  }
  int status = VYK_OK;
  {
    Statement exists(db, "SELECT 1 FROM accounts WHERE name = ?1");
    Statement insert(db, "INSERT INTO accounts(name, hash) VALUES(?1, ?2)");
    exists.bind(1, user);
    if (exists.step() == SQLITE_ROW) {
      error = "account " + user + " exists";
      status = VYK_ERR_ACCOUNT_EXISTS;
    } else if (!insert.bind(1, user).bind(2, hash).run()) {
      error = std::string("cannot store the account: ") + sqlite3_errmsg(db);
      status = VYK_ERR_STORE_IO;
    }
  }
  sqlite3_close(db);
  return status;
}

bool checkLogin(const std::string& dir, const std::string& user, const std::string& password) {
  std::string stored;
  if (sqlite3* db = openAccounts(dir)) {
    {
      Statement find(db, "SELECT hash FROM accounts WHERE name = ?1");
      find.bind(1, user);
      if (find.step() == SQLITE_ROW) stored = find.text(0);
    }
    sqlite3_close(db);
  }
  if (stored.empty()) {
    hashWith(password, dummySetting());
    return false;
  }
  std::string computed = hashWith(password, stored.c_str());
  return !computed.empty() && sameBytes(computed, stored);
}

}  // namespace norbrtl
