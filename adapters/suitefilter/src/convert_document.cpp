// Convert: one converter run in a private work directory, then highlighting
// and delivery of the output.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "adaptercommon/adapter_skeleton.h"
#include "baselib/logging.h"
#include "conversion_steps.h"
#include "hithighlight/html_highlight.h"

using adaptercommon::LogMessage;

namespace officeconv {
namespace {

constexpr int kChunkSize = 8192;

// Returns the code it sets, so callers can write "return Fail(...)".
int Fail(int code, const std::string& text) {
  return adaptercommon::SetLastConversionErrorText(code, text.c_str());
}

// The adapter's log level: the highest level its callback takes.
int AdapterLogLevel() {
  // Levels are probed from 5 down, so the result is the most detailed level enabled, or 0 when
  // logging is off.
  for (int level = 5; level >= 1; --level)
    if (adaptercommon::LogEnabled(level)) return level;
  return 0;
}

void Highlight(const ConversionRecord& record, const std::string& path) {
  std::vector<const char*> words;
  for (const std::string& word : record.hitWords) words.push_back(word.c_str());
  Logger* logger = nullptr;
  // The highlighter gets a logger only when the adapter logs at all; otherwise it runs with a null
  // logger.
  if (int level = AdapterLogLevel(); level > 0) {
    logger = Logger_New(level, nullptr, 0);
    Logger_SetCallback(logger, hithighlight::RelayHighlightLogLine, nullptr);
  }
  // The input and output paths are the same, so the HTML is rewritten in place before delivery or
  // moving.
  hithighlight::htmlHighlight(logger, path.c_str(), path.c_str(), words.data(), static_cast<int>(words.size()));
  Logger_Delete(logger);
}

int DeliverToCallback(const ConversionRecord& record, const std::string& path) {
  // O_NOFOLLOW makes a symbolic link at the output name fail to open rather than deliver whatever
  // it points to.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Fail(AdapterErrorConversionFailed, "Unable to open conversion output file \"" + path + "\"");
  unsigned char chunk[kChunkSize];
  int result = 0;
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // A read error sets the result, but chunks already passed to the callback stay delivered.
    if (n < 0) result = Fail(AdapterErrorConversionFailed, "Unable to open conversion output file \"" + path + "\"");
    if (n <= 0) break;
    adaptercommon::DeliverOutput(record.mimeType, chunk, static_cast<int>(n));
  }
  close(fd);
  return result;
}

// Across file systems: a copy beside the target, renamed over it, so the
// target is either the old file or the whole new one.
int CopyReplacing(const std::string& from, const std::string& to) {
  // The temporary file goes beside the target so the final rename stays on one file system.
  // "out.html" gives ".", "/out.html" gives "" and then "/", and "/a/b.html" gives "/a".
  std::string directory = to.find('/') == std::string::npos ? std::string(".") : to.substr(0, to.rfind('/'));
  if (directory.empty()) directory = "/";
  std::string temporary = directory + "/.convXXXXXX";
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  int out = mkostemp(temporary.data(), O_CLOEXEC);
  if (out < 0) {
    int error = errno;
    close(in);
    return error;
  }
  struct stat source;
  // Only the permission bits are copied. If fstat fails, the copy keeps the mode mkostemp gave it.
  if (fstat(in, &source) == 0) fchmod(out, source.st_mode & 0777);
  int error = 0;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) error = errno;
      break;
    }
    for (ssize_t done = 0; done < n && error == 0;) {
      ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      // A write of 0 bytes becomes EIO, so the inner loop cannot spin without progress.
      if (w <= 0) error = w < 0 ? errno : EIO;
      else done += w;
    }
    if (error != 0) break;
  }
  close(in);
  // An error from close also counts, because a deferred write failure can first show there.
  if (close(out) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temporary.c_str(), to.c_str()) != 0) error = errno;
  // On any failure the partial copy is removed and the target stays as it was.
  if (error != 0) unlink(temporary.c_str());
  return error;
}

int MoveTo(const ConverterFlavor& flavor, const std::string& from, const std::string& to) {
  int error = rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  // Only EXDEV, a move across file systems, falls back to copying; any other rename error is
  // reported as it is.
  if (error == EXDEV) error = CopyReplacing(from, to);
  if (error == 0) {
    LogMessage(5, 0, "%s: Output file is \"%s\"", flavor.prefix, to.c_str());
    return 0;
  }
  // The errno value is printed with four digits, e.g. ENOENT as E0002.
  LogMessage(2, AdapterErrorConversionFailed, "%s: Cannot move temporary file to output file. E%04d: %s", flavor.prefix,
             error, strerror(error));
  LogMessage(5, 0, "%s: output file: \"%s\"", flavor.prefix, to.c_str());
  return Fail(AdapterErrorConversionFailed, "Cannot move temporary file to output file \"" + to + "\"");
}

// The document's absolute path, where the link in the work directory points.
std::string AbsoluteInput(const char* path) {
  // A relative path is joined with the current directory, because the link lives in the work
  // directory and would otherwise resolve from there. With cwd "/home/x", "docs/a.rtf" becomes
  // "/home/x/docs/a.rtf".
  if (path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return std::string("./") + path;
  return std::string(cwd) + "/" + path;
}

// The converter reads the document through a plainly named link in the work
// directory: LibreOffice cannot take a name that is not UTF-8 (or begins
// with "-") as its input, and the extension it goes by stays the document's.
int LinkInput(const ConverterFlavor& flavor, const char* fileName, RunPaths& paths) {
  std::string extension = ExtensionOf(fileName);
  // An extension that is not plain is dropped, so the link is just "document". "board notes.rtf"
  // still gives "document.rtf".
  if (!PlainExtension(extension)) extension.clear();
  paths.input = paths.workspace + "/document" + extension;
  const std::string target = AbsoluteInput(fileName);
  if (symlink(target.c_str(), paths.input.c_str()) == 0) return 0;
  int error = errno;
  LogMessage(2, AdapterErrorConversionFailed, "%s: Cannot link the input file into the work directory: %s",
             flavor.prefix, strerror(error));
  // The log line names the link failure, but the caller sees the same error as for a file that
  // cannot be opened.
  return Fail(AdapterErrorOpenFailed, "Unable to access file \"" + std::string(fileName) + "\"");
}

// What LibreOffice says when the named import filter cannot read the document.
constexpr char kNotLoaded[] = "source file could not be loaded";

// A missing or unreadable log reads as containing nothing, so the result is false.
bool LogSays(const std::string& logPath, const char* text) {
  std::ifstream in(logPath, std::ios::binary);
  std::string line;
  while (std::getline(in, line))
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// "/w/c/document.rtf" gives "document"; a temporary name without a dot is returned whole.
std::string BaseWithoutExtension(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

int Convert(const ConverterFlavor& flavor, ConversionHandle handle, const char* outputPath) {
  auto* record = static_cast<ConversionRecord*>(handle);
  if (record == nullptr) return Fail(AdapterErrorInvalidArgument, "NULL conversion handle supplied to Convert()");
  Settings& settings = CurrentSettings();
  // An empty WorkDir property falls back to the default here, at each conversion.
  if (settings.workDir.empty()) settings.workDir = DefaultWorkDir();

  // Each conversion has its own directory: no other conversion's output of
  // the same name can be taken for this one, and an input is never overwritten.
  RunPaths paths;
  // The workspace removes its directory on every return below, unless Keep was called.
  Workspace workspace;
  if (int error = workspace.Create(settings.workDir, paths); error != 0)
    return Fail(AdapterErrorOpenFailed,
                "Unable to create a work directory in \"" + settings.workDir + "\": " + strerror(error));
  if (record->mode == InputMode::Data) {
    if (int rc = WriteTemporaryInput(flavor, *record, paths); rc != 0) return rc;
  } else if (int rc = LinkInput(flavor, record->fileName, paths); rc != 0) {
    return rc;
  }
  int kind = 0;
  // The content is checked before anything runs, so a mislabelled document fails here without a
  // converter process.
  if (int rc = CheckContentKind(flavor, paths.input, record->fileName, &kind); rc != 0) return rc;
  // This may be null; later only a named import filter leads to the "damaged" message.
  record->importFilter = ImportFilterFor(kind, ExtensionOf(record->fileName), paths.input);
  // The output name follows the input link or temporary file, not the caller's name:
  // "document.rtf" with the html row gives outputDir + "/document.html".
  paths.expectedOutput = paths.outputDir + "/" + BaseWithoutExtension(paths.input) + "." + record->outputExtension;
  LogMessage(5, 0, "%s: (%s) Internal output file: %s", flavor.prefix,
             record->mode == InputMode::Data ? "CALLBACK" : "FILE", paths.expectedOutput.c_str());

  std::vector<std::string> argv, environment;
  if (int rc = flavor.command(*record, paths, argv, environment); rc != 0) return rc;
  std::string line;
  // The quotes are added for the log line only; argv reaches the process unchanged.
  for (const std::string& arg : argv) line += (line.empty() ? "\"" : " \"") + arg + "\"";
  LogMessage(5, 0, "%s: %s", flavor.prefix, line.c_str());

  bool started = false;
  // The converter log lies in the workspace, so it is removed with the workspace.
  PendingError pending = RunConverter(flavor, argv, environment, paths, paths.workspace + "/converter.log",
                                      kConvertTimeoutMs, settings.memoryLimitMb, &started);
  // A converter that never started, or a hard error such as the memory bound, decides the result
  // even when output exists.
  if (!started || pending.hard) return Fail(pending.code, pending.text);

  LogMessage(5, 0, "%s: Expected output file: %s", flavor.prefix, paths.expectedOutput.c_str());
  struct stat st;
  // lstat with S_ISREG means a link or directory at the output name counts as no output.
  if (lstat(paths.expectedOutput.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    // A soft error recorded by the run explains the missing output better than the generic
    // messages below.
    if (pending.code != 0) return Fail(pending.code, pending.text);
    LogMessage(2, AdapterErrorConversionFailed, "%s: Unable to stat expected output file", flavor.prefix);
    if (record->importFilter != nullptr && LogSays(paths.workspace + "/converter.log", kNotLoaded))
      return Fail(AdapterErrorConversionFailed, "The document \"" + std::string(record->fileName) +
                                                    "\" is damaged: LibreOffice's import filter \"" +
                                                    record->importFilter + "\" could not load it.");
    return Fail(AdapterErrorConversionFailed, "Conversion failed");
  }
  // An empty file with a pending error gives that error. An empty file after a clean run is
  // delivered empty, and highlighting is skipped.
  if (st.st_size == 0 && pending.code != 0) return Fail(pending.code, pending.text);

  // Highlighting runs only for HTML output that has content and only when hit words were set.
  if (!record->hitWords.empty() && record->outputType == static_cast<int>(AdapterOutputType::Html) && st.st_size > 0)
    Highlight(*record, paths.expectedOutput);

  if (outputPath == nullptr || outputPath[0] == '\0') return DeliverToCallback(*record, paths.expectedOutput);
  // The caller asked for the file already in place, so the directory is kept and the output stays
  // where it is.
  if (paths.expectedOutput == outputPath) {
    workspace.Keep();
    return 0;
  }
  // Any other path gets the output by rename, or by a copy across file systems. The workspace then
  // removes the rest.
  return MoveTo(flavor, paths.expectedOutput, outputPath);
}

}  // namespace officeconv
