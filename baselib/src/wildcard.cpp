// Expanding wildcard arguments of a command line into matching names.
#include "baselib/files.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

namespace {

// Mask bits of the callers, and the mode bits of KvoStatFile they stand for.
struct MaskBit {
  int mask;
  int32_t mode;
};
constexpr MaskBit kMaskBits[] = {
    {0x1, KVO_FILE_READONLY},   {0x2, KVO_FILE_HIDDEN},   {0x4, KVO_FILE_SYSTEM},
    {0x10, KVO_FILE_DIRECTORY}, {0x20, KVO_FILE_ARCHIVE},
};

// ORs together the KvoStatFile mode bits of every mask bit that is set; mask bits missing from the
// table add nothing. For example, 0x11 gives KVO_FILE_READONLY | KVO_FILE_DIRECTORY.
int32_t modeForMask(int mask) {
  int32_t mode = 0;
  for (const MaskBit& bit : kMaskBits)
    if ((mask & bit.mask) != 0) mode |= bit.mode;
  return mode;
}

bool hasWildcard(const char* text) {
  return strpbrk(text, "*?") != nullptr;
}

// "*" any run of bytes, "?" one byte; everything else literal.
bool matches(const char* pattern, const char* name) {
  // Backtracking matcher: star holds the last '*' seen and resume the name position it was tried
  // from; on a mismatch the star takes one more byte and matching restarts just after it. For
  // example, "a*c" against "abbc" first lets '*' take nothing, fails on 'b' twice, then matches
  // 'c'.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name != '\0') {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' || *pattern == *name) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

bool byUnsignedBytes(const char* a, const char* b) {
  return strcmp(a, b) < 0;  // strcmp compares as unsigned char
}

// Names of one pattern, sorted; false when memory runs out (names freed).
bool expandPattern(const char* arg, int mask, std::vector<char*>& names) {
  // Takes the last '/' or '\\' so the directory part keeps its trailing separator, and listDir
  // plus an entry name forms a path.
  const char* slash = nullptr;
  for (const char* p = arg; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') slash = p;
  std::string dirPart = slash != nullptr ? std::string(arg, slash + 1) : std::string();
  const char* filePart = slash != nullptr ? slash + 1 : arg;
  // A pattern starting with "*." drops directories, which costs one KvoStatFile per matching
  // entry.
  bool skipDirectories = filePart[0] == '*' && filePart[1] == '.';
  std::string listDir = dirPart;
  // Backslashes become '/' both for opendir and in the names handed back.
  std::replace(listDir.begin(), listDir.end(), '\\', '/');
  int32_t wanted = modeForMask(mask);

  // Marks where this pattern's names begin so only they are sorted; earlier arguments keep their
  // command-line order.
  size_t first = names.size();
  DIR* dir = opendir(listDir.empty() ? "." : listDir.c_str());
  // A directory that cannot be opened yields no names; the caller then reports No Match.
  if (dir == nullptr) return true;  // nothing matches
  bool ok = true;
  while (dirent* entry = readdir(dir)) {
    if (!matches(filePart, entry->d_name)) continue;
    std::string name = listDir + entry->d_name;
    // Stats only when a filter applies; otherwise every entry the pattern matches is kept,
    // including "." and ".." when a pattern like "*" matches them.
    if (mask != 0 || skipDirectories) {
      KvoFileStat st;
      KvoStatFile(&st, name.c_str());
      if (skipDirectories && (st.mode & KVO_FILE_DIRECTORY) != 0) continue;
      // An entry passes when it has any one of the wanted mode bits, not all of them.
      if (mask != 0 && (st.mode & wanted) == 0) continue;
    }
    char* copy = strdup(name.c_str());
    if (copy == nullptr) {
      ok = false;
      break;
    }
    try {
      names.push_back(copy);
    } catch (const std::bad_alloc&) {
      free(copy);
      ok = false;
      break;
    }
  }
  closedir(dir);
  if (!ok) {
    printf("memory allocation failure in glob()->insert()\n");
    return false;
  }
  std::sort(names.begin() + static_cast<std::ptrdiff_t>(first), names.end(), byUnsignedBytes);
  return true;
}

void freeNames(std::vector<char*>& names) {
  for (char* name : names) free(name);
  names.clear();
}

}  // namespace

// Builds a malloc'd, null-terminated array in which each argument without '*' or '?' is copied as
// is and each pattern is replaced by its sorted matches. Returns 1 on success. On any failure it
// returns 0 and leaves *argc and *argv unchanged. The old array and its strings are not freed
// here.
KVO_API int WildcardExpander(int* argc, char*** argv, int mask) {
  if (argc == nullptr || argv == nullptr || *argc < 0 || (*argc > 0 && *argv == nullptr)) return 0;
  int count = *argc;
  char** old = *argv;
  std::vector<char*> names;
  for (int i = 0; i < count; ++i) {
    // A null argument is treated as the empty string and copied.
    const char* arg = old[i] != nullptr ? old[i] : "";
    size_t before = names.size();
    if (!hasWildcard(arg)) {
      char* copy = strdup(arg);
      bool stored = copy != nullptr;
      if (stored) {
        try {
          names.push_back(copy);
        } catch (const std::bad_alloc&) {
          free(copy);
          stored = false;
        }
      }
      if (!stored) {
        printf("memory allocation failure in glob()->insert()\n");
        freeNames(names);
        return 0;
      }
      continue;
    }
    if (!expandPattern(arg, mask, names)) {
      freeNames(names);
      return 0;
    }
    // A pattern matching nothing aborts the whole expansion instead of being passed on literally.
    if (names.size() == before) {
      printf("%s : No Match\n", arg);
      freeNames(names);
      return 0;
    }
  }
  // One extra slot holds the terminating null pointer.
  auto** fresh = static_cast<char**>(malloc(sizeof(char*) * (names.size() + 1)));
  if (fresh == nullptr) {
    printf("memory allocation error in WildcardExpander() : %s\n", "pnew");
    freeNames(names);
    return 0;
  }
  std::copy(names.begin(), names.end(), fresh);
  fresh[names.size()] = nullptr;
  *argc = static_cast<int>(names.size());
  *argv = fresh;
  return 1;
}
