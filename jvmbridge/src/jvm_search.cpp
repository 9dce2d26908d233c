// Finding libjvm.so: below a Java home, JAVA_HOME, /usr/lib/jvm and PATH.
#include "jvm_search.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "jvmhost/jvm_host.h"

namespace jvmhost {
namespace {

// Entry names other than . and .. come back sorted without regard to case, so the search order
// does not depend on readdir. A directory that cannot be opened gives an empty list.
std::vector<std::string> SortedEntries(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
  return names;
}

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#else
// On other machines the check passes only a header whose machine field is EM_NONE.
constexpr uint16_t kMachine = EM_NONE;
#endif

// A 64-bit ELF library of this machine (a 32-bit VM cannot load here).
bool IsOwnElf64(const std::string& path) {
  // Only the ELF header is read: the magic, the 64-bit class and this machine's type. A short read
  // counts as no match.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  Elf64_Ehdr header;
  bool ok = read(fd, &header, sizeof(header)) == static_cast<ssize_t>(sizeof(header)) &&
            memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
            header.e_machine == kMachine;
  close(fd);
  return ok;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The search is depth-first over sorted entries: a subdirectory is searched fully before its later
// siblings, and the first matching libjvm.so wins. Nothing more than 12 levels below the start is
// entered, which bounds recursion even through linked directories, since stat follows links.
bool SearchTree(const std::string& root, std::string* out, int depth) {
  if (depth > 12) return false;
  for (const std::string& name : SortedEntries(root)) {
    const std::string path = root + "/" + name;
    if (IsDirectory(path)) {
      // Directories named demo, in any case, are skipped.
      if (strcasecmp(name.c_str(), "demo") == 0) continue;
      if (SearchTree(path, out, depth + 1)) return true;
    } else if (name == "libjvm.so" && IsOwnElf64(path)) {
      *out = path;
      return true;
    }
  }
  return false;
}

// First-found order is kept, so a VM reached through both JAVA_HOME and PATH is tried once.
void AddUnique(std::vector<std::string>* list, const std::string& path) {
  if (std::find(list->begin(), list->end(), path) == list->end()) list->push_back(path);
}

}  // namespace

std::vector<std::string> ListJars(const std::string& directory) {
  std::vector<std::string> jars;
  // Returns plain names, not paths, of non-directory entries ending in ".jar"; the check is
  // case-sensitive. A name that is just ".jar" fails the size check.
  for (const std::string& name : SortedEntries(directory)) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jar") == 0 && !IsDirectory(directory + "/" + name))
      jars.push_back(name);
  }
  return jars;
}

bool FindJvmLibrary(const std::string& directory, bool isJavaHome, std::string* out) {
  out->clear();
  std::string root = directory;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (!isJavaHome) {
    // A PATH directory counts when it holds the java launcher; the search
    // starts at the Java home above the launcher's real location (so
    // /usr/bin/java, a link into /usr/lib/jvm, does not send us through /usr).
    const std::string launcher = root + "/java";
    if (access(launcher.c_str(), X_OK) != 0) return false;
    char* real = realpath(launcher.c_str(), nullptr);
    if (real == nullptr) return false;
    std::string resolved = real;
    free(real);
    size_t slash = resolved.rfind('/');
    if (slash == std::string::npos) return false;
    resolved.resize(slash);  // .../bin
    slash = resolved.rfind('/');
    // For example, "/opt/jdk/bin/java" is cut to "/opt/jdk/bin", the slash found at index 8 gives
    // root "/opt/jdk". "/bin/java" gives a slash at 0, which is refused, so the search never
    // starts at the filesystem root.
    if (slash == std::string::npos || slash < 3) return false;
    root = resolved.substr(0, slash);  // the Java home
  }
  return SearchTree(root, out, 0);
}

std::vector<std::string> ListInstalledJvms() {
  std::vector<std::string> found;
  std::string path;
  // JAVA_HOME is tried first, then each /usr/lib/jvm entry, then PATH, which sets the order
  // startVm tries them in.
  if (const char* home = getenv("JAVA_HOME"); home != nullptr && *home != '\0') {
    if (FindJvmLibrary(home, true, &path)) AddUnique(&found, path);
  }
  for (const std::string& name : SortedEntries("/usr/lib/jvm")) {
    if (FindJvmLibrary("/usr/lib/jvm/" + name, true, &path)) AddUnique(&found, path);
  }
  if (const char* env = getenv("PATH"); env != nullptr) {
    std::string all = env;
    size_t start = 0;
    // The loop runs while start <= size, so a trailing colon yields a final empty entry; "a::b"
    // yields an empty middle entry. Both are skipped.
    while (start <= all.size()) {
      size_t end = all.find(':', start);
      if (end == std::string::npos) end = all.size();
      std::string entry = all.substr(start, end - start);
      if (!entry.empty() && FindJvmLibrary(entry, false, &path)) AddUnique(&found, path);
      start = end + 1;
    }
  }
  return found;
}

}  // namespace jvmhost
