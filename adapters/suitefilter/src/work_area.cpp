// The private work directory of a conversion and the temporary input of a
// data conversion.
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "adaptercommon/adapter_skeleton.h"
#include "conversion_steps.h"

using adaptercommon::LogMessage;

namespace officeconv {
namespace {

// Size of the stack buffer handed to the reader on each call; a larger count returned by the
// reader is clamped to it before writing.
constexpr int kPieceSize = 1024;
// Longest extension allowed, not counting its dot: PlainExtension accepts ".docx" (size 5) but
// rejects a 16-letter extension (size 17 > 16).
constexpr size_t kMaxExtension = 15;

// nftw callback: with FTW_DEPTH a directory arrives as FTW_DP after its contents, so rmdir finds
// it empty; returning 0 keeps the walk going even when a removal fails.
int RemoveEntry(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_DP) rmdir(path);
  else unlink(path);
  return 0;
}

// Loops until every byte is written and retries writes interrupted by a signal; a write of 0 bytes
// counts as failure, so the loop cannot spin forever.
bool WriteAll(int fd, const unsigned char* data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Index 0 is taken to be the dot and is not checked; only ASCII letters and digits may follow, so
// ".d;cx" and a lone "." are rejected.
bool PlainExtension(const std::string& extension) {
  if (extension.size() < 2 || extension.size() > kMaxExtension + 1) return false;
  for (size_t i = 1; i < extension.size(); ++i) {
    char c = extension[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

void RemoveTree(const std::string& path) {
  // FTW_PHYS removes symbolic links themselves rather than following them out of the tree; an
  // empty path means no directory was created, so nothing is walked.
  if (!path.empty()) nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

Workspace::~Workspace() {
  RemoveTree(path_);
}

// Trailing slashes are trimmed ("/" stays whole) before mkdtemp makes a conv directory with a
// random suffix. path_ is set before the subdirectories are made, so if one mkdir fails the
// destructor still removes the partial tree. Failures return errno and success returns 0; the
// profile path is only named here, not created.
int Workspace::Create(const std::string& workDir, RunPaths& paths) {
  std::string base = workDir;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string pattern = base + "/convXXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return errno;
  path_ = pattern;
  paths.workspace = path_;
  paths.outputDir = path_ + "/out";
  paths.home = path_ + "/home";
  paths.temp = path_ + "/tmp";
  paths.profile = path_ + "/profile";
  if (mkdir(paths.outputDir.c_str(), 0700) != 0 || mkdir(paths.home.c_str(), 0700) != 0 ||
      mkdir(paths.temp.c_str(), 0700) != 0)
    return errno;
  return 0;
}

// The temporary file keeps the document's extension only if PlainExtension accepts it. With
// csvAsUtf8Text, a .csv becomes .txt, and any .txt gets a UTF-8 BOM unless its data already starts
// with one. Returns 0 or the code set as the last conversion error.
int WriteTemporaryInput(const ConverterFlavor& flavor, const ConversionRecord& record, RunPaths& paths) {
  LogMessage(5, 0, "%s: CreateFileFromCallback - Creating temporary file for conversion.", flavor.prefix);
  std::string extension = ExtensionOf(record.fileName);
  if (!PlainExtension(extension)) extension.clear();
  bool checkMark = false;
  if (flavor.csvAsUtf8Text) {
    if (strcasecmp(extension.c_str(), ".csv") == 0) extension = ".txt";
    checkMark = strcasecmp(extension.c_str(), ".txt") == 0;
  }
  std::string path = paths.workspace + "/ffXXXXXX" + extension;
  // mkostemps keeps the last extension.size() characters as the suffix and fills the six X before
  // them; O_CLOEXEC keeps the descriptor out of any child process started later.
  int fd = mkostemps(path.data(), static_cast<int>(extension.size()), O_CLOEXEC);
  if (fd < 0)
    return adaptercommon::SetLastConversionError(
        AdapterErrorOpenFailed, "Could not create temporary file for %s (unknown cause).", path.c_str());
  // The path is recorded before any data is written; the file lies inside the workspace directory.
  paths.input = path;
  unsigned char piece[kPieceSize];
  bool first = true;
  int result = 0;
  // A null reader leaves an empty file.
  while (record.reader != nullptr) {
    int n = record.reader(piece, kPieceSize, record.readerUser);
    if (n < 0) {
      // A failed read would otherwise pass for the end of a shorter document.
      result = adaptercommon::SetLastConversionError(AdapterErrorOpenFailed, "Could not read the data of %s.",
                                                     record.fileName);
      break;
    }
    if (n == 0) break;
    if (n > kPieceSize) n = kPieceSize;
    // Only the first piece is checked, and only when it holds at least 3 bytes: a first piece of
    // "ab" is written with no mark.
    if (first && checkMark && n >= 3 && memcmp(piece, "\xEF\xBB\xBF", 3) != 0) {
      LogMessage(4, 0, "%s: Prepending UTF-8 BOM to temporary file.", flavor.prefix);
      // A failed mark write sets n to -1, so the piece itself is not written and the shared error
      // path below runs.
      if (!WriteAll(fd, reinterpret_cast<const unsigned char*>("\xEF\xBB\xBF"), 3)) n = -1;
    }
    first = false;
    if (n < 0 || !WriteAll(fd, piece, static_cast<size_t>(n))) {
      result = adaptercommon::SetLastConversionError(AdapterErrorOpenFailed, "Could not write temporary file for %s.",
                                                     path.c_str());
      break;
    }
  }
  // A close failure is reported only when no earlier error is set, so the first cause stays in the
  // last conversion error.
  if (close(fd) != 0 && result == 0)
    result = adaptercommon::SetLastConversionError(AdapterErrorOpenFailed, "Could not write temporary file for %s.",
                                                   path.c_str());
  return result;
}

}  // namespace officeconv
