/*
 * Builds a multipart/related MIME archive from an HTML file and the regular files of an output
 * directory, and saves it as a newly created file. BuildArchive assembles everything in memory:
 * the fixed header, the HTML part, then each other file in name order, each base64-encoded in
 * 76-character lines after a boundary line, and finally the closing boundary. WriteMIME chooses
 * the directory and file name, creates the file exclusively, writes the archive and stores its
 * path in the context. Failures are logged and also sent to the caller as an error packet through
 * QYWriteError.
 */
#include "mimearchive/mime_archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "baselib/base64.h"
#include "baselib/files.h"
#include "baselib/memory.h"
#include "mimearchive/mime_types.h"
#include "workerlink/error_text.h"
#include "workerlink/packets.h"

namespace mimearchive {

namespace {

const char kContext[] = "WriteMIME";
const char kWriterContext[] = "MultipartMimeWriter";

const char kHeader[] =
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/related;\r\n"
    "   \tboundary=\"----=_NextPart_000_1234\";\r\n"
    "   \ttype=text/html\r\n"
    "\r\n"
    "If you are reading this text, you might want to\r\n"
    "consider changing to a browser that understands\r\n"
    "how to properly display multipart messages.\r\n\r\n";

// A name that would end a header line early never goes into one.
bool SafeForHeader(const std::string& text) {
  return text.find_first_of("\r\n") == std::string::npos;
}

// The bytes of a regular file, opened without following a symbolic link and
// without blocking on a FIFO; false for anything else or a read error.
bool ReadRegularFile(const std::string& path, std::string* bytes) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. fstat runs on the open
  // descriptor, so the type check applies to the very file that is read.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return false;
  }
  bytes->clear();
  char block[65536];
  for (;;) {
    ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    bytes->append(block, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

bool AppendPart(std::string* archive, const char* type, const std::string& location, const std::string& bytes) {
  // Base64 output is 4 bytes per 3, so larger input would overflow KvoBase64Encode's int length;
  // such a file is left out with no message.
  if (bytes.size() > static_cast<size_t>(INT_MAX) / 4 * 3) return false;
  char* encoded = nullptr;
  const int length = KvoBase64Encode(bytes.data(), static_cast<int>(bytes.size()), &encoded);
  // An empty file may give no buffer; its length is 0, so the loop below writes no lines.
  if (!bytes.empty() && encoded == nullptr) return false;
  archive->append("\r\n--").append(kBoundary).append("\r\nContent-Type: ").append(type);
  archive->append("\r\nContent-Transfer-Encoding: base64");
  archive->append("\r\nContent-Location: ").append(location).append("\r\n\r\n");
  // A length of 200 gives lines of 76, 76 and 48 characters, each ended by CRLF.
  for (int at = 0; at < length; at += kBase64LineLength) {
    archive->append(encoded + at, static_cast<size_t>(std::min(kBase64LineLength, length - at))).append("\r\n");
  }
  KvoMemFree(encoded);
  return true;
}

bool NameBefore(const std::string& a, const std::string& b) {
  // Names are ordered case-insensitively, and ties are broken by byte order, so "A.png" and
  // "a.png" keep a fixed order and sort gets a strict ordering.
  int order = strcasecmp(a.c_str(), b.c_str());
  return order != 0 ? order < 0 : a < b;
}

// Writes all bytes; 0 or the errno value.
int WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes is reported as EIO, so a caller never gets 0 for an unfinished write.
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Logs the failure, sends it as an error packet and returns the error, so that callers can return
// this call's result directly.
int ReportWriteFailure(workerlink::WorkerContext* context, Logger* logger, int error) {
  const std::string text = workerlink::SystemErrorText(error);
  Logger_LogError(logger, kWriterContext, error, "I/O error writing MHT file. %s", text.c_str());
  workerlink::QYWriteError(context, "QYCWriteMime: %s", text.c_str());
  return error;
}

}  // namespace

int BuildArchive(const char* outputDir, const char* htmlPath, std::string* archive, Logger* logger) {
  archive->assign(kHeader);
  const std::string html = htmlPath != nullptr ? htmlPath : "";
  const size_t slash = html.rfind('/');
  // Part locations are relative to the HTML file's directory: with htmlPath "out/doc.html", the
  // prefix is "out/", so "out/img.png" is located as "img.png".
  const std::string prefix = slash == std::string::npos ? "" : html.substr(0, slash + 1);
  std::string bytes;
  // An empty or unreadable HTML path leaves the archive without an HTML part; the other files are
  // still packed.
  if (!html.empty() && ReadRegularFile(html, &bytes)) {
    const std::string location = html.compare(0, prefix.size(), prefix) == 0 ? html.substr(prefix.size()) : html;
    if (SafeForHeader(location) && AppendPart(archive, "text/html", location, bytes)) {
      Logger_LogDebug(logger, kContext, "Added \"%s\" to MIME", html.c_str());
    }
  }

  const std::string dir = outputDir != nullptr ? outputDir : "";
  // An empty outputDir lists the current directory.
  DIR* listing = opendir(dir.empty() ? "." : dir.c_str());
  // On failure the errno of opendir is returned, and the partly built archive is not used.
  if (listing == nullptr) return errno;
  std::vector<std::string> names;
  while (dirent* entry = readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
  }
  closedir(listing);
  // readdir gives no set order; sorting makes the archive the same for the same directory.
  std::sort(names.begin(), names.end(), NameBefore);

  for (const std::string& name : names) {
    // A slash is added only when dir does not already end in one.
    const std::string full = dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
    // The HTML file is already the first part; it is skipped here when the joined path equals
    // htmlPath as written.
    if (full == html) continue;
    if (!SafeForHeader(name)) {
      Logger_LogWarning(logger, kContext, 0, "A file name holding a line break is left out of the MIME archive.");
      continue;
    }
    // Sub-directories, symbolic links and special files are not packed.
    if (!ReadRegularFile(full, &bytes)) continue;
    // A file outside the prefix keeps its full path as its location.
    const std::string location = full.compare(0, prefix.size(), prefix) == 0 ? full.substr(prefix.size()) : full;
    const MimeTypeEntry* type = GetMimeType(location.c_str(), bytes.data(), bytes.size());
    // A part that cannot be encoded is left out with no debug line.
    if (AppendPart(archive, type->type, location, bytes)) {
      Logger_LogDebug(logger, kContext, "Added \"%s\" to MIME", full.c_str());
    }
  }
  // The boundary followed by "--" closes the multipart body.
  archive->append("\r\n--").append(kBoundary).append("--");
  return 0;
}

int WriteMIME(const char* outputDir, const char* htmlPath, const char* outName, const char* archiveDir,
              workerlink::WorkerContext* context, Logger* logger) {
  std::string archive;
  if (int error = BuildArchive(outputDir, htmlPath, &archive, logger); error != 0) {
    const std::string text = workerlink::SystemErrorText(error);
    workerlink::QYWriteError(context, "QYCWriteMime: %s", text.c_str());
    Logger_LogError(logger, kContext, error, "%s", text.c_str());
    return error;
  }

  std::string dir;
  if (archiveDir != nullptr && archiveDir[0] != '\0') {
    dir = archiveDir;
  } else if (context->console != 0) {
    dir = ".";
  } else {
    char temp[workerlink::kPathSize];
    const int length = KvoGetTempDir(temp, sizeof temp);
    // If KvoGetTempDir fails or its result does not fit the buffer, "/tmp/" is used.
    dir = length > 0 && length < static_cast<int>(sizeof temp) ? temp : "/tmp/";
  }
  // A trailing slash is dropped so that joining adds exactly one, while a bare "/" is kept.
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();

  std::string path;
  int fd = -1;
  if (outName == nullptr || outName[0] == '\0') {
    // The shared temporary directory: a name nobody can foresee.
    path = dir + "/qyc" + std::to_string(getpid()) + "XXXXXX.mht";
    // mkostemps replaces the six X characters and keeps the 4-character ".mht" suffix. path.data()
    // is writable, so the chosen name ends up in path.
    fd = mkostemps(path.data(), 4, O_CLOEXEC | O_NOFOLLOW);
  } else {
    // An outName holding a slash is used as the path, and dir is ignored.
    path = std::strchr(outName, '/') != nullptr ? std::string(outName) : dir + "/" + outName;
    // An earlier archive of that name is replaced; the new file is always a
    // new one of this process.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return ReportWriteFailure(context, logger, errno);
    // With O_EXCL and O_NOFOLLOW, a file or link that appears between the unlink and the open
    // makes the open fail instead of being written through.
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (fd < 0) return ReportWriteFailure(context, logger, errno);
  int error = WriteAll(fd, archive);
  // An error from close counts only when the write itself succeeded, so the first failure is the
  // one reported.
  if (close(fd) != 0 && error == 0) error = errno;
  // The path and its NUL must fit archivePath for the memcpy below. Otherwise the written file is
  // removed and ENAMETOOLONG is reported.
  if (error == 0 && path.size() >= sizeof context->archivePath) error = ENAMETOOLONG;
  if (error != 0) {
    // A partly written file is removed on any failure.
    unlink(path.c_str());
    return ReportWriteFailure(context, logger, error);
  }
  Logger_LogInfo(logger, kContext, "Saved MIME file \"%s\"", path.c_str());
  std::memcpy(context->archivePath, path.c_str(), path.size() + 1);
  return 0;
}

}  // namespace mimearchive
