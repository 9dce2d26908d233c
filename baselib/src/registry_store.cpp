/*
 * Keeps registry keys and values in one text file. Reads go through the configuration reader, and
 * parseStored turns each raw entry into text or a dword number. Every change runs through modify:
 * it takes the lock on the side file, re-reads the file as a Document of lines, lets setValue,
 * deleteValue or deleteKey edit those lines, and writes the whole text back through replaceFile.
 * Sections are matched case-insensitively on the full key path that keySection builds.
 */
#include "registry_store.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "baselib/config.h"
#include "baselib/process.h"
#include "baselib_internal/ascii.h"
#include "config_lines.h"

namespace baselib::registry {

namespace {

using baselib::equalsNoCase;
using baselib::configlines::classify;
using baselib::configlines::Line;

constexpr const char* kSystemFile = "/etc/orvoqel/registry.conf";
constexpr const char* kDefaultValueName = "@";

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Only the executable's file name is stripped, so /opt/x/bin/tool gives
// /opt/x/bin/conf/registry.conf; any failure gives an empty string.
std::string installationFile() {
  char dir[4096];
  if (GetExecutablePath(dir, sizeof dir) == nullptr) return std::string();
  std::string root(dir);
  size_t slash = root.rfind('/');
  if (slash == std::string::npos) return std::string();
  root.erase(slash);
  return root + "/conf/registry.conf";
}

std::string_view valueName(const char* name) {
  return (name == nullptr || *name == '\0') ? std::string_view(kDefaultValueName) : std::string_view(name);
}

// Takes decimal, 0x hex, or a negative decimal folded to 32 bits as two's complement: "-1" gives
// 0xFFFFFFFF and "-2147483648" gives 0x80000000. An empty number, a stray character, a value below
// -2147483648 or one above 0xFFFFFFFF fails.
bool parseDword(std::string_view digits, uint32_t& number) {
  digits = baselib::configlines::trim(digits);
  bool negative = false;
  int base = 10;
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    base = 16;
    digits.remove_prefix(2);
  } else if (digits.starts_with("-")) {
    negative = true;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return false;
  uint64_t n = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    n = n * base + d;
    // Checking after each digit keeps n small, at most 0xFFFFFFFF times 16 plus 15, so the
    // uint64_t never wraps.
    if (n > 0xFFFFFFFFull) return false;
  }
  if (negative) {
    if (n > 0x80000000ull) return false;
    n = (0x100000000ull - n) & 0xFFFFFFFFull;
  }
  number = static_cast<uint32_t>(n);
  return true;
}

// A "dword:" prefix in any case commits the value to being a number; digits that do not parse
// leave it Malformed rather than text.
StoredValue parseStored(std::string_view stored) {
  StoredValue value;
  if (baselib::startsWithNoCase(stored, "dword:")) {
    if (parseDword(stored.substr(6), value.number)) value.type = StoredValue::Dword;
    return value;
  }
  value.type = StoredValue::Text;
  value.text = stored;
  return value;
}

// The file as lines (pieces of the configuration reader), edited in place.
struct Document {
  std::vector<std::string> lines;

  struct Section {
    size_t header;
    size_t end;  // one past its last line
    std::string_view name;
  };

  // A section runs from its header up to the next header or the end of the document; lines before
  // the first header belong to no section.
  std::vector<Section> sections() const {
    std::vector<Section> result;
    for (size_t i = 0; i < lines.size(); ++i) {
      Line line = classify(lines[i]);
      if (line.kind != Line::Header) continue;
      if (!result.empty()) result.back().end = i;
      result.push_back({i, lines.size(), line.name});
    }
    return result;
  }

  // drop needs one flag per line; the kept lines stay in their order.
  void remove(const std::vector<bool>& drop) {
    std::vector<std::string> kept;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (!drop[i]) kept.push_back(std::move(lines[i]));
    }
    lines = std::move(kept);
  }

  // Every line ends with a newline, the last one included.
  std::string text() const {
    std::string out;
    for (const std::string& line : lines) {
      out += line;
      out += '\n';
    }
    return out;
  }
};

// A missing file reads as an empty document.
int loadDocument(const std::string& path, Document& doc) {
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return errno == ENOENT ? 0 : errno;
  std::string piece;
  while (baselib::configlines::readPiece(file, piece, baselib::configlines::kLineBytes + 1)) {
    if (piece.ends_with('\n')) piece.pop_back();
    doc.lines.push_back(piece);
  }
  // A read error is reported, so a document built from part of the file is never written back.
  int rc = std::ferror(file) ? EIO : 0;
  std::fclose(file);
  return rc;
}

// write may take fewer bytes than asked, so this loops; EINTR retries and any other error returns
// its errno.
int writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Writes a new file beside the old one and renames it over it, so that
// readers see either the old or the new content.
int replaceFile(const std::string& path, const std::string& data) {
  // "/a/b.conf" gives "/a" and "b.conf", "/b.conf" gives "/", and a bare "b.conf" gives "." and
  // itself.
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

  mode_t mode = 0644;
  struct stat old;
  bool hadOld = stat(path.c_str(), &old) == 0;
  if (hadOld) mode = old.st_mode & 07777;

  std::string temp;
  int fd = -1;
  // The temporary name is hidden by a leading dot and has a random 64-bit suffix. O_EXCL with
  // O_NOFOLLOW refuses any existing name or link. Only EEXIST leads to another try, up to 100
  // tries.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    uint64_t random = 0;
    if (getrandom(&random, sizeof random, 0) != sizeof random) return errno != 0 ? errno : EIO;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(random));
    temp = dir + "/." + base + suffix;
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;

  int rc = 0;
  if (fchmod(fd, mode) != 0) rc = errno;
  // Root editing another account's file leaves it with that account.
  if (rc == 0 && hadOld && geteuid() == 0 && (old.st_uid != 0 || old.st_gid != 0)) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0) rc = errno;
  }
  if (rc == 0) rc = writeAll(fd, data);
  // The data reaches the disk before the rename makes it the file.
  if (rc == 0 && fsync(fd) != 0) rc = errno;
  if (close(fd) != 0 && rc == 0) rc = errno;
  if (rc == 0 && rename(temp.c_str(), path.c_str()) != 0) rc = errno;
  // On any failure the temporary file is removed and the old file is left as it was.
  if (rc != 0) {
    unlink(temp.c_str());
    return rc;
  }
  // Syncing the directory makes the rename durable; a failure here is ignored because the new
  // content is already in place.
  int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return 0;
}

// Holds an OFD lock on "<file>.lock" for one change of the file.
class FileLock {
public:
  // O_CREAT makes the lock file on first use. The zeroed flock covers the whole file, F_OFD_SETLKW
  // blocks until the lock is granted and retries after signals, and closing fd_ releases it. The
  // caller must check error().
  explicit FileLock(const std::string& path) {
    fd_ = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    while (fcntl(fd_, F_OFD_SETLKW, &lock) != 0) {
      if (errno != EINTR) {
        error_ = errno;
        return;
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  int error() const { return error_; }

private:
  int fd_ = -1;
  int error_ = 0;
};

// Locks the file, re-reads it, applies change and writes the result; change
// returns 0 to write, else an errno value that is passed on unwritten.
int modify(const std::function<int(Document&)>& change) {
  std::string path = filePath();
  if (path.empty()) return ENOENT;
  // The file is read only after the lock is held, so an edit another writer made in between is
  // kept.
  FileLock lock(path);
  if (lock.error() != 0) return lock.error();
  Document doc;
  if (int rc = loadDocument(path, doc)) return rc;
  if (int rc = change(doc)) return rc;
  return replaceFile(path, doc.text());
}

bool hasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// A value name survives a round trip through the reader only as a plain key.
bool validName(std::string_view name) {
  // Names with '=', line breaks or outer blanks would split or change when read back. classify
  // must also take the bare name as an entry, which refuses names that look like headers or
  // comments.
  if (name.empty() || hasLineBreak(name) || name.find('=') != std::string_view::npos) return false;
  if (baselib::configlines::trim(name) != name) return false;
  Line line = classify(std::string(name));
  return line.kind == Line::Entry;
}

// Strict descendants only: key "A\B" matches section "a\b\C" but not "A\BC", since the character
// after the prefix must be a backslash.
bool isBelow(std::string_view section, std::string_view key) {
  return section.size() > key.size() && section[key.size()] == '\\' && equalsNoCase(section.substr(0, key.size()), key);
}

}  // namespace

std::string filePath() {
  const char* env = std::getenv("ORVOQEL_REGISTRY");
  if (env != nullptr && *env != '\0') return env;
  std::string installed = installationFile();
  if (!installed.empty() && exists(installed)) return installed;
  if (exists(kSystemFile)) return kSystemFile;
  return installed.empty() ? kSystemFile : installed;
}

bool keySection(KvoRootKey root, std::string_view subKey, std::string& section) {
  switch (root) {
    case KVO_HKEY_CLASSES_ROOT:
      section = "HKEY_CLASSES_ROOT";
      break;
    case KVO_HKEY_CURRENT_USER:
      section = "HKEY_CURRENT_USER";
      break;
    case KVO_HKEY_LOCAL_MACHINE:
      section = "HKEY_LOCAL_MACHINE";
      break;
    case KVO_HKEY_USERS:
      section = "HKEY_USERS";
      break;
    default:
      return false;
  }
  if (!subKey.empty()) {
    section += '\\';
    section += subKey;
  }
  return true;
}

// Reads through the configuration reader and takes no lock; a file the reader cannot open, or an
// unknown root, gives NoKey.
Lookup lookup(KvoRootKey root, std::string_view subKey, std::string_view name, StoredValue& value) {
  std::string sectionName;
  if (!keySection(root, subKey, sectionName)) return Lookup::NoKey;
  Config* config = Config_Open(filePath().c_str());
  if (config == nullptr) return Lookup::NoKey;
  Lookup result = Lookup::NoKey;
  if (ConfigSection* section = Config_GetSection(config, sectionName.c_str())) {
    result = Lookup::NoValue;
    std::string key(name.empty() ? std::string_view(kDefaultValueName) : name);
    if (ConfigEntry* entry = Config_GetEntry(section, key.c_str())) {
      value = parseStored(entry->value);
      result = Lookup::Found;
    }
  }
  Config_Close(config);
  return result;
}

int setValue(KvoRootKey root, const char* subKey, const char* name, const std::string& stored) {
  std::string section;
  if (subKey == nullptr || !keySection(root, subKey, section)) return EINVAL;
  std::string_view key = valueName(name);
  if (hasLineBreak(section) || !validName(key) || hasLineBreak(stored)) return EINVAL;
  // The reader cuts lines at kLineBytes bytes: longer ones would be corrupted.
  if (section.size() + 2 > baselib::configlines::kLineBytes) return ENAMETOOLONG;
  if (key.size() + 1 + stored.size() > baselib::configlines::kLineBytes) return E2BIG;

  return modify([&](Document& doc) {
    std::vector<Document::Section> sections = doc.sections();
    for (const Document::Section& s : sections) {
      if (!equalsNoCase(s.name, section)) continue;
      // A new value goes after the section's last entry, so trailing blank lines and comments stay
      // below it; in a section with no entries it goes just under the header.
      size_t insertAt = s.header + 1;
      for (size_t i = s.header + 1; i < s.end; ++i) {
        Line line = classify(doc.lines[i]);
        if (line.kind != Line::Entry) continue;
        // Only the first matching section and its first matching entry change; later duplicates
        // are left alone.
        if (equalsNoCase(line.name, key)) {
          // Keep the name as it was first written.
          doc.lines[i] = std::string(line.name) + "=" + stored;
          return 0;
        }
        insertAt = i + 1;
      }
      doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(insertAt), std::string(key) + "=" + stored);
      return 0;
    }
    // A new section gets a blank line before it unless the file is empty or already ends in one.
    if (!doc.lines.empty() && !baselib::configlines::trim(doc.lines.back()).empty()) doc.lines.emplace_back();
    doc.lines.push_back("[" + section + "]");
    doc.lines.push_back(std::string(key) + "=" + stored);
    return 0;
  });
}

// Every matching entry in every section of that name is dropped; when nothing matches, ENOENT is
// returned and the file is not rewritten.
int deleteValue(KvoRootKey root, const char* subKey, const char* name) {
  std::string section;
  if (subKey == nullptr || !keySection(root, subKey, section)) return EINVAL;
  std::string_view key = valueName(name);
  return modify([&](Document& doc) {
    std::vector<bool> drop(doc.lines.size(), false);
    bool found = false;
    for (const Document::Section& s : doc.sections()) {
      if (!equalsNoCase(s.name, section)) continue;
      for (size_t i = s.header + 1; i < s.end; ++i) {
        Line line = classify(doc.lines[i]);
        if (line.kind == Line::Entry && equalsNoCase(line.name, key)) drop[i] = found = true;
      }
    }
    if (!found) return ENOENT;
    doc.remove(drop);
    return 0;
  });
}

int deleteKey(KvoRootKey root, const char* subKey) {
  std::string section;
  // The root keys themselves cannot be deleted.
  if (subKey == nullptr || *subKey == '\0' || !keySection(root, subKey, section)) return EINVAL;
  return modify([&](Document& doc) {
    std::vector<bool> drop(doc.lines.size(), false);
    bool found = false;
    for (const Document::Section& s : doc.sections()) {
      // A key goes with all its sub-keys, headers and bodies alike: deleting HKEY_CURRENT_USER\A
      // drops [hkey_current_user\a\B] but keeps [HKEY_CURRENT_USER\AB].
      if (!equalsNoCase(s.name, section) && !isBelow(s.name, section)) continue;
      for (size_t i = s.header; i < s.end; ++i) drop[i] = true;
      found = true;
    }
    if (!found) return ENOENT;
    doc.remove(drop);
    return 0;
  });
}

}  // namespace baselib::registry
