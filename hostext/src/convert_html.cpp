// The HTML conversion driver: htmlrunner for the current record's document,
// the hits of a text field for highlighting, and the archive of the HTML
// files handed back in the record.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "baselib/files.h"
#include "baselib/memory.h"
#include "baselib/process.h"
#include "config_dirs.h"
#include "context.h"
#include "drivers.h"
#include "file_sig.h"
#include "link_server.h"
#include "record_fields.h"
#include "worker_run.h"
#include "workerlink/packets.h"
#include "writer_thread.h"

namespace hostext {

namespace {

const char* const kCtx = "Hostext_ViewConvertToHtml";

// Removes spaces, tabs, CR and LF from both ends. For example " a\r" becomes "a", and a string of
// only blanks becomes "".
std::string trimmed(const char* text) {
  std::string value = text;
  const char* blanks = " \t\r\n";
  size_t first = value.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return value.substr(first, value.find_last_not_of(blanks) - first + 1);
}

// Unlike Hostext_GetArgument, this tells a key given with an empty value, such as "EXPORT=", apart
// from a missing key. Both of those give "" there.
bool argumentGiven(AseContext* context, const char* key) {
  if (context->arguments == nullptr) return false;
  for (char** p = context->arguments; p[0] != nullptr && p[1] != nullptr; p += 2) {
    if (strcasecmp(p[0], key) == 0) return true;
  }
  return false;
}

void dropTrailingSeparator(std::string* path) {
  // Removes one trailing '/' or '\' but leaves a single "/" alone. For example "out/" becomes
  // "out".
  if (path->size() > 1 && (path->back() == '/' || path->back() == '\\')) path->pop_back();
}

// The canonical form of an existing directory, or "".
std::string canonicalDir(const std::string& dir) {
  char resolved[PATH_MAX];
  // realpath resolves links, "." and "..", so two spellings of the same directory compare equal. A
  // directory that does not exist gives "".
  if (realpath(dir.c_str(), resolved) == nullptr) return {};
  return resolved;
}

const WorkerTexts kTexts = {kCtx, kCtx, "HTML conversion", "converter", "Converter", false, false};

// Adds two things to the shared worker run: the exits of this driver and the hand-back of the
// generated archive into the record.
struct Run : WorkerRun {
  // A hand-back that cannot be done fails the call; the record keeps its
  // data and the archive stays where it is.
  void handBackFailed(const std::string& text) {
    Hostext_SetMessage(context, "%s\n", text.c_str());
    Logger_LogError(context->logger, kCtx, 0, "%s", d->vyk_message);
    // A result of 0 is even, so odd() reads it as failure in finish() and in the caller.
    d->vyk_result = 0;
  }

  // Only a regular file directly inside the directory the worker was to
  // write it to is taken, read without following a link, and removed.
  void handBackArchive(const std::string& archive, const std::string& expectedDir, const std::string& expectedName) {
    // Splits the path at its last '/'. "/tmp/x/a.mht" gives dir "/tmp/x" and name "a.mht". "a.mht"
    // gives dir ".", and "/a.mht" gives dir "/".
    const size_t slash = archive.rfind('/');
    const std::string name = slash == std::string::npos ? archive : archive.substr(slash + 1);
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : archive.substr(0, slash);
    const std::string expected = canonicalDir(expectedDir);
    struct stat before;
    // lstat does not follow links, so a symbolic link fails S_ISREG here. When expectedName is
    // empty, any name is accepted.
    if (name.empty() || expected.empty() || canonicalDir(dir) != expected ||
        (!expectedName.empty() && name != expectedName) || lstat(archive.c_str(), &before) != 0 ||
        !S_ISREG(before.st_mode)) {
      handBackFailed("Generated archive " + archive +
                     " is not a file in the expected directory; it is not transferred.");
      return;
    }
    int fd = open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    // The opened file must be the same device and inode that lstat saw. A file swapped in between
    // the two checks is therefore refused.
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_dev != before.st_dev ||
        info.st_ino != before.st_ino) {
      if (fd >= 0) close(fd);
      handBackFailed("Could not open generated file " + archive);
      return;
    }
    Logger_LogDebug(context->logger, kCtx, "Generated archive file %s is to be transferred to client.",
                    archive.c_str());
    // vyk_data_length is a 32-bit field, so anything above INT32_MAX bytes cannot be described in
    // the record.
    if (info.st_size > INT32_MAX) {
      close(fd);
      handBackFailed("Generated file " + archive + " is too large to be transferred.");
      return;
    }
    const size_t size = static_cast<size_t>(info.st_size);
    // At least one byte is allocated, so an empty archive still yields a non-null buffer with a
    // length of 0.
    auto* buffer = static_cast<char*>(KvoMemAlloc(size > 0 ? size : 1));
    if (buffer == nullptr) {
      close(fd);
      handBackFailed("Could not allocate memory for generated file " + archive);
      return;
    }
    Logger_LogDebug(context->logger, kCtx, "Buffer reallocated to %d bytes.", static_cast<int>(size));
    size_t done = 0;
    // Interrupted reads are retried. End of file or an error ends the loop early, and the short
    // count is then reported as a read failure.
    while (done < size) {
      ssize_t n = read(fd, buffer + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    const bool closed = close(fd) == 0;
    if (done < size) {
      KvoMemFree(buffer);
      handBackFailed("Could not read from generated file " + archive);
      return;
    }
    // A failed close after a full read only warns; the data already read is still handed back.
    if (!closed) {
      Hostext_SetMessage(context, "Error closing generated file %s\n", archive.c_str());
      Logger_LogWarning(context->logger, kCtx, 0, "%s", d->vyk_message);
    }
    Logger_LogDebug(context->logger, kCtx, "Generated file %s buffered successfuly.", archive.c_str());
    // The buffer now belongs to the record's vyk_data. FD_ARCHIVE marks the data as an archive.
    d->vyk_options |= FD_ARCHIVE;
    d->vyk_data = buffer;
    d->vyk_data_length = static_cast<int32_t>(size);
    // The file is removed only after it has been handed back. A failed removal only warns and
    // leaves the result unchanged.
    if (unlink(archive.c_str()) != 0) {
      const int error = errno;
      Hostext_SetMessage(context, "Error removing temporary generated file %s\n", archive.c_str());
      Logger_LogWarning(context->logger, kCtx, error, "%s", d->vyk_message);
    } else {
      Logger_LogDebug(context->logger, kCtx, "Generated file %s is removed.", archive.c_str());
    }
  }

  int finish() {
    Logger_LogDebug(context->logger, kCtx, "Buffer length on finish: %d.", d->vyk_data_length);
    closeNetwork();
    killWorker();
    if (odd(d->vyk_result)) Logger_LogWarning(context->logger, kCtx, 0, "Conversion to HTML finished successfully.");
    else Logger_LogWarning(context->logger, kCtx, 0, "Conversion to HTML finished with errors.");
    return d->vyk_result;
  }

  // Early failures: the routine returns 0, vyk_result holds the code.
  int early() {
    closeNetwork();
    killWorker();
    return 0;
  }
};

}  // namespace

// Drives one HTML conversion: it checks the record and options, reads the arguments, runs
// htmlrunner over a local connection and reads its packets. When an archive is asked for, it hands
// the archive back in the record.
int Hostext_ViewConvertToHtml(AseContext* context) {
  Logger* log = context->logger;
  FilterData* d = Data(context);
  Logger_LogInfo(log, kCtx, "Orvoqel v%d.%d-%d:%d HTML conversion ASE for Orvoview clients entered.", kVersionMajor,
                 kVersionMinor, kVersionBuild, kVersionPatch);
  // Without the record or its caller nothing can be reported there, so the code is only returned.
  if (d == nullptr || context->copy->caller == nullptr) {
    Logger_LogFatalError(log, kCtx, kCodeMissingArgument, "NULL FilterData argument.");
    return kAseInvalidCall;
  }
  // The call starts as a success; each later failure overwrites vyk_result.
  d->vyk_result = kAseSuccess;
  // A text field of 0 means no highlighting unless TEXTFIELD names a field that checks out.
  context->textField = 0;
  context->dataPart = context->propertyPart = 0;
  context->html = 1;
  char installDir[kPathBufferSize];
  if (ResolveDir(context, installDir) == nullptr) {
    Hostext_SetMessage(context, "Could not resolve Orvoqel installation directory");
    Logger_LogError(log, kCtx, 0, "Could not resolve Orvoqel installation directory");
    d->vyk_result = kAseInvalidCall;
    return kAseInvalidCall;
  }
  // With all = 0, any one of the three document bits is enough; a mask with none of them is
  // refused.
  if (!Hostext_TestOptions(context, d->vyk_options, 0, 3, FD_MEMORY, FD_PATH, FD_FILE))
    return Hostext_BadOptionsMask(context, kCtx);

  // DIRECTORY, TEMPLATE, SOURCE, FORMAT, EXPORT and OUT are trimmed. FILENAME, FILENAMEFIELD and
  // TEXTFIELD are used as given.
  std::string directory = trimmed(Hostext_GetArgument(context, "DIRECTORY"));
  const std::string templ = trimmed(Hostext_GetArgument(context, "TEMPLATE"));
  const std::string source = trimmed(Hostext_GetArgument(context, "SOURCE"));
  const std::string format = trimmed(Hostext_GetArgument(context, "FORMAT"));
  const std::string exportValue = trimmed(Hostext_GetArgument(context, "EXPORT"));
  const std::string fileName = Hostext_GetArgument(context, "FILENAME");
  const std::string fileNameField = Hostext_GetArgument(context, "FILENAMEFIELD");
  const std::string textFieldName = Hostext_GetArgument(context, "TEXTFIELD");
  const std::string out = trimmed(Hostext_GetArgument(context, "OUT"));
  context->htmlFormat = Hostext_ParseNumber(format.c_str());
  // Asking for the archive back means asking for an archive.
  if (argumentGiven(context, "EXPORT") && context->htmlFormat == 0) context->htmlFormat = 1;
  context->htmlExport = strcasecmp(exportValue.c_str(), "1") == 0 ? 1 : 0;
  if (context->logLevel == 5) {
    Logger_LogDebug(log, kCtx, "DIRECTORY=\"%s\"", directory.c_str());
    Logger_LogDebug(log, kCtx, "SOURCE=\"%s\"", source.c_str());
    Logger_LogDebug(log, kCtx, "FORMAT=\"%s\"", context->htmlFormat == 1 ? "MHT" : "HTML");
    Logger_LogDebug(log, kCtx, "EXPORT=\"%d\"", context->htmlExport);
    Logger_LogDebug(log, kCtx, "FILENAME=\"%s\"", fileName.c_str());
    Logger_LogDebug(log, kCtx, "FILENAMEFIELD=\"%s\"", fileNameField.c_str());
    Logger_LogDebug(log, kCtx, "TEXTFIELD=\"%s\"", textFieldName.c_str());
  }

  // The file name comes from the first source that yields one: FILENAME, then the field named by
  // FILENAMEFIELD, then SOURCE, then the fallback.
  std::string name = fileName;
  if (name.empty() && !fileNameField.empty()) {
    int number = 0, type = 0, flags = 0;
    if (odd(VykCheckField(d->vyk_record, fileNameField.c_str(), &number, &type, &flags))) {
      int part = 0;
      if (d->vyk_blob_cursor != nullptr) VykCursorInfo(d->vyk_blob_cursor, 3, &part);
      if (part > 0) {
        Logger_LogDebug(log, kCtx, "Retrieving file name from field %s (#%d) in part #%d", fileNameField.c_str(),
                        number, part);
      } else {
        Logger_LogDebug(log, kCtx, "Retrieving file name from field %s (#%d) in head record", fileNameField.c_str(),
                        number);
      }
      // The field is read from the blob cursor's part when that part is above 0, else from the
      // head record. Only the first line of the value is kept.
      if (GetPhraseValuePtr(context, number, part > 0 ? part : 0, 1, context->scratch) == 1) {
        name = strbuf_get(context->scratch);
        name = name.substr(0, name.find_first_of("\r\n"));
      }
    }
  }
  if (name.empty()) name = source;
  if (!name.empty()) {
    // A backslash is looked for first, then '/'. For example "C:\docs\a.doc" becomes "a.doc". A
    // name ending in a separator is kept whole.
    size_t cut = name.rfind('\\');
    if (cut == std::string::npos) cut = name.rfind('/');
    if (cut != std::string::npos && cut + 1 < name.size()) name = name.substr(cut + 1);
    Logger_LogDebug(log, kCtx, "Name of file to convert is \"%s\"", name.c_str());
  } else {
    name = Hostext_FallbackName(context, kCtx);
  }

  char message[512];
  if (!textFieldName.empty()) {
    strbuf* fieldName = strbuf_create(64, textFieldName.c_str());
    int checked = CheckTextField(context, fieldName, message, sizeof message);
    strbuf_destroy(fieldName);
    // Any result other than 1 from the text field check is returned as the call's result.
    if (checked != 1) return checked;
    if (context->textField > 0) Logger_LogDebug(log, kCtx, "Text field defined, hits are supposed to be highlighted.");
  }

  Run run{{context, d, kTexts}};
  // The record's blob is read whole before the worker starts: a document
  // that cannot be read whole is not converted at all.
  const bool blobDocument = (d->vyk_options & FD_MEMORY) != 0 && d->vyk_data == nullptr;
  if (blobDocument && !Writer_ReadBlobAhead(context)) {
    Writer_CheckDocument(context, kCtx);
    return run.finish();
  }
  int port = 0;
  if (!run.listen(&port)) return run.early();

  // One trailing separator is dropped before the path is used for -dir and for the archive's
  // expected directory.
  dropTrailingSeparator(&directory);
  std::vector<std::string> args = Hostext_WorkerCommand(context, installDir, "htmlrunner", "DefaultHtmlAdapter", port);
  const bool pathDocument = (d->vyk_options & FD_PATH) != 0;
  Hostext_AddDocumentArgs(&args, d, name);
  if (!templ.empty()) args.insert(args.end(), {"-template", templ});
  if (!directory.empty()) args.insert(args.end(), {"-dir", directory});
  if (!out.empty()) args.insert(args.end(), {"-out", out});
  // Only format 1 asks the worker for an archive. -unicode is added only when the session charset
  // is UTF-8.
  if (context->htmlFormat == 1) args.push_back("-archive");
  if (context->charset == VYK_CHARSET_UTF8) args.push_back("-unicode");
  // A directory that cannot be created only warns; the worker is still started.
  if (!directory.empty() && CreatePath(directory.c_str()) != 0) {
    Logger_LogWarning(log, kCtx, errno, "Could not create the directory \"%s\".", directory.c_str());
  }
  Logger_LogDebug(log, kCtx, "OUT=\"%s\"", out.c_str());
  if (!run.start(args) || !run.connect(pathDocument)) return run.early();
  // From here on every wait of the call, the writer's included, may last
  // as long as the whole request.
  context->ioTimeout = context->requestTimeout;
  // A path document needs no writer thread, so only the other document forms set FD_NO_BLOB and
  // start the writer.
  if (!pathDocument) {
    // The document is never stored during HTML conversion.
    d->vyk_flags |= FD_NO_BLOB;
    if (!run.startWriter()) return run.early();
  }

  // The packet loop. An error packet fails the call; reading goes on to the
  // handshake, so the worker can end by itself.
  std::string archive;
  bool handshake = false;
  bool aborted = run.readPackets(
      [&](const workerlink::DecodedPacket& packet) {
        // Only info packets matter here. When ARCHIVE arrives more than once, the last name
        // received wins.
        if (packet.type != workerlink::PacketInfo) return;
        if (packet.name == "ARCHIVE") {
          archive = packet.value;
          Logger_LogDebug(log, kCtx, "Received name of generated archive \"%s\"", archive.c_str());
        } else {
          Logger_LogWarning(log, kCtx, 0, "Unknown info message type \"%s\"", packet.name.c_str());
        }
      },
      &handshake);

  // awaitWorker returning true counts as an abort, just like a broken packet loop.
  if (!aborted && run.awaitWorker(handshake)) aborted = true;
  if (aborted) run.abort();
  // The writer's outcome is checked after any abort, so a failed blob read still reaches the
  // result.
  Writer_CheckDocument(context, kCtx);

  if (odd(d->vyk_result) && context->htmlFormat == 1) {
    if (context->htmlExport != 0 && !archive.empty()) {
      // Where the worker was told to put the archive.
      std::string expectedDir = directory;
      std::string expectedName;
      if (!out.empty()) {
        size_t cut = out.rfind('/');
        if (expectedDir.empty() && cut != std::string::npos && cut > 0) expectedDir = out.substr(0, cut);
        expectedName = cut == std::string::npos ? out : out.substr(cut + 1);
      }
      // Without a directory the worker writes into its temporary directory.
      if (expectedDir.empty()) expectedDir = run.callTempDir;
      run.handBackArchive(archive, expectedDir, expectedName);
    } else if (context->htmlExport != 0) {
      Logger_LogWarning(log, kCtx, 0, "Generated archive file name is unknown, can't transfer it to client!");
      Hostext_SetMessage(context, "Generated archive file name is unknown, can't transfer it to client!\n");
      d->vyk_result = 0;
    }
  }
  return run.finish();
}

int Hostext_OldConvertToHtml(AseContext* context) {
  const char* ctx = "Hostext_OldConvertToHtml";
  FilterData* d = Data(context);
  Logger_LogInfo(context->logger, ctx, "Rdirect implementation called.");
  // Without a record the new driver runs anyway; it logs the missing record and returns the code
  // for an invalid call.
  if (d == nullptr || context->copy->caller == nullptr) return Hostext_ViewConvertToHtml(context);
  std::string text;
  if (d->vyk_arguments != nullptr && d->vyk_arguments_length > 0) {
    size_t n = strnlen(d->vyk_arguments, static_cast<size_t>(d->vyk_arguments_length));
    // At most 3999 bytes are taken, and only up to the first NUL within the server's length.
    text.assign(d->vyk_arguments, n < 3999 ? n : 3999);
  }
  // Line ends would add argument lines of their own.
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  std::vector<std::string> tokens;
  // The text is split at every comma and empty tokens are kept. The loop always yields at least
  // one token, so tokens[0] exists.
  for (size_t begin = 0;;) {
    size_t comma = text.find(',', begin);
    tokens.push_back(text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  // The first token, past its first six characters, becomes OUT. A token of six characters or
  // fewer gives an empty OUT.
  std::string out = tokens[0].size() > 6 ? tokens[0].substr(6) : "";
  std::string dir, templ, source, field;
  const std::pair<const char*, std::string*> prefixes[] = {
      {"Dir:=", &dir}, {"Template:=", &templ}, {"Source:=", &source}, {"Textfield:=", &field}};
  // The prefixes match in any case. When a prefix appears twice, the later token wins.
  for (size_t i = 1; i < tokens.size(); ++i) {
    for (const auto& [prefix, target] : prefixes) {
      if (strncasecmp(tokens[i].c_str(), prefix, strlen(prefix)) == 0) *target = tokens[i].substr(strlen(prefix));
    }
  }
  Logger_LogInfo(context->logger, ctx, "Creating a v2.1 argument list.");
  // Each line ends with LF because Hostext_ParseArguments drops a last line that has no line feed.
  // FORMAT is always 0 here.
  std::string list = "FORMAT=0\nDIRECTORY=" + dir + "\nTEMPLATE=" + templ + "\nSOURCE=" + source + "\nOUT=" + out +
                     "\nTEXTFIELD=" + field + "\n";
  return Hostext_RunWithArguments(context, ctx, &list, "qyConvertToHtml", Hostext_ViewConvertToHtml);
}

}  // namespace hostext
