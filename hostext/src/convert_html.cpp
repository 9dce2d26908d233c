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

#include <chrono>
#include <string>
#include <vector>

#include "ase_context.h"
#include "baselib/files.h"
#include "baselib/memory.h"
#include "baselib/process.h"
#include "drivers.h"
#include "link_server.h"
#include "worker_process.h"
#include "workerlink/packets.h"
#include "writer_thread.h"

namespace {

using Clock = std::chrono::steady_clock;
const char* const kCtx = "Hostext_ViewConvertToHtml";

bool odd(int status) { return (status & 1) != 0; }

long long secondsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - t).count();
}

std::string trimmed(const char* text) {
  std::string value = text;
  const char* blanks = " \t\r\n";
  size_t first = value.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return value.substr(first, value.find_last_not_of(blanks) - first + 1);
}

bool argumentGiven(AseContext* context, const char* key) {
  if (context->arguments == nullptr) return false;
  for (char** p = context->arguments; p[0] != nullptr && p[1] != nullptr; p += 2) {
    if (strcasecmp(p[0], key) == 0) return true;
  }
  return false;
}

void dropTrailingSeparator(std::string* path) {
  if (path->size() > 1 && (path->back() == '/' || path->back() == '\\')) path->pop_back();
}

// The canonical form of an existing directory, or "".
std::string canonicalDir(const std::string& dir) {
  char resolved[PATH_MAX];
  if (realpath(dir.c_str(), resolved) == nullptr) return {};
  return resolved;
}

struct Run {
  AseContext* context;
  FilterData* d;
  SOCKET listener = -1;
  uint32_t pid = 0;
  bool workerRuns = false;

  void killWorker() {
    if (!workerRuns) return;
    KvoKillProcessTree(pid);
    KvoWaitProcess(pid, 5000, nullptr);
    workerRuns = false;
  }

  // The writer goes first, so that nothing it uses is closed under it.
  void closeNetwork() {
    Writer_Stop(context);
    Logger_LogDebug(context->logger, kCtx, "Network communication is to be stopped.");
    KvoCloseSocket(listener);
    listener = -1;
    KvoCloseSocket(context->readSocket);
    context->readSocket = -1;
    KvoCloseSocket(context->writeSocket);
    context->writeSocket = -1;
    KvoStopNetwork();
    Logger_LogDebug(context->logger, kCtx, "Network communication stopped.");
  }

  void abort() {
    Logger_LogWarning(context->logger, kCtx, 0, "Reading aborted, converter process must be killed!");
    d->vyk_result = 0;
    if (d->vyk_message[0] == '\0') Hostext_SetMessage(context, "HTML conversion aborted (timeout).");
    killWorker();
    if (context->writer != nullptr) {
      Logger_LogDebug(context->logger, kCtx, "Writer thread is to be terminated!");
      Writer_Stop(context);
    }
    Logger_LogDebug(context->logger, kCtx, "Abortion succeeded.");
  }

  // A hand-back that cannot be done fails the call; the record keeps its
  // data and the archive stays where it is.
  void handBackFailed(const std::string& text) {
    Hostext_SetMessage(context, "%s\n", text.c_str());
    Logger_LogError(context->logger, kCtx, 0, "%s", d->vyk_message);
    d->vyk_result = 0;
  }

  // Only a regular file directly inside the directory the worker was to
  // write it to is taken, read without following a link, and removed.
  void handBackArchive(const std::string& archive, const std::string& expectedDir, const std::string& expectedName) {
    const size_t slash = archive.rfind('/');
    const std::string name = slash == std::string::npos ? archive : archive.substr(slash + 1);
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : archive.substr(0, slash);
    const std::string expected = canonicalDir(expectedDir);
    struct stat before;
    if (name.empty() || expected.empty() || canonicalDir(dir) != expected ||
        (!expectedName.empty() && name != expectedName) || lstat(archive.c_str(), &before) != 0 ||
        !S_ISREG(before.st_mode)) {
      handBackFailed("Generated archive " + archive + " is not a file in the expected directory; it is not transferred.");
      return;
    }
    int fd = open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_dev != before.st_dev ||
        info.st_ino != before.st_ino) {
      if (fd >= 0) close(fd);
      handBackFailed("Could not open generated file " + archive);
      return;
    }
    Logger_LogDebug(context->logger, kCtx, "Generated archive file %s is to be transferred to client.", archive.c_str());
    if (info.st_size > INT32_MAX) {
      close(fd);
      handBackFailed("Generated file " + archive + " is too large to be transferred.");
      return;
    }
    const size_t size = static_cast<size_t>(info.st_size);
    auto* buffer = static_cast<char*>(KvoMemAlloc(size > 0 ? size : 1));
    if (buffer == nullptr) {
      close(fd);
      handBackFailed("Could not allocate memory for generated file " + archive);
      return;
    }
    Logger_LogDebug(context->logger, kCtx, "Buffer reallocated to %d bytes.", static_cast<int>(size));
    size_t done = 0;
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
    if (!closed) {
      Hostext_SetMessage(context, "Error closing generated file %s\n", archive.c_str());
      Logger_LogWarning(context->logger, kCtx, 0, "%s", d->vyk_message);
    }
    Logger_LogDebug(context->logger, kCtx, "Generated file %s buffered successfuly.", archive.c_str());
    d->vyk_options |= FD_ARCHIVE;
    d->vyk_data = buffer;
    d->vyk_data_length = static_cast<int32_t>(size);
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

int Hostext_ViewConvertToHtml(AseContext* context) {
  Logger* log = context->logger;
  FilterData* d = Data(context);
  Logger_LogInfo(log, kCtx, "Orvoqel v%d.%d-%d:%d HTML conversion ASE for Orvoview clients entered.", kVersionMajor,
                 kVersionMinor, kVersionBuild, kVersionPatch);
  if (d == nullptr || context->copy->caller == nullptr) {
    Logger_LogFatalError(log, kCtx, kCodeMissingArgument, "NULL FilterData argument.");
    return kAseInvalidCall;
  }
  d->vyk_result = kAseSuccess;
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
  if (!Hostext_TestOptions(context, d->vyk_options, 0, 3, FD_MEMORY, FD_PATH, FD_FILE))
    return Hostext_BadOptionsMask(context, kCtx);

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
      if (GetPhraseValuePtr(context, number, part > 0 ? part : 0, 1, context->scratch) == 1) {
        name = strbuf_get(context->scratch);
        name = name.substr(0, name.find_first_of("\r\n"));
      }
    }
  }
  if (name.empty()) name = source;
  if (!name.empty()) {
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
    if (checked != 1) return checked;
    if (context->textField > 0) Logger_LogDebug(log, kCtx, "Text field defined, hits are supposed to be highlighted.");
  }

  Run run{context, d};
  int port = 0;
  int rc = Link_Listen(&run.listener, &port);
  if (rc != 0) {
    std::string text = Hostext_ErrorText(rc);
    Hostext_SetMessage(context, "Could not create listener socket. %s\n", text.c_str());
    Logger_LogError(log, kCtx, 0, "Could not create listener socket. %s", text.c_str());
    d->vyk_result = rc;
    return run.early();
  }
  Logger_LogDebug(log, kCtx, "Created listener on socket %d", port);

  dropTrailingSeparator(&directory);
  if (context->workerLogDir != nullptr) {
    size_t n = strlen(context->workerLogDir);
    if (n > 1 && (context->workerLogDir[n - 1] == '/' || context->workerLogDir[n - 1] == '\\'))
      context->workerLogDir[n - 1] = '\0';
  }
  std::string adapter;
  if (const char* a = Hostext_GetConfigValue(context, "DefaultHtmlAdapter"); a != nullptr && a[0] != '\0') adapter = a;
  else if (Hostext_IsOutsideinEnabled()) adapter = "outsidein";
  const std::string confDir = Hostext_WorkerConfDir(installDir);

  const bool pathDocument = (d->vyk_options & FD_PATH) != 0;
  std::vector<std::string> args = {std::string(installDir) + "/bin/htmlrunner", "-ioversion", "1", "-conf",
                                   confDir + "/nopa.conf"};
  if (!adapter.empty()) args.insert(args.end(), {"-adapter", adapter});
  if (context->workerLogDir != nullptr && context->workerLogDir[0] != '\0')
    args.insert(args.end(), {"-logdir", context->workerLogDir});
  args.insert(args.end(), {"-loglevel", std::to_string(context->logLevel), "-port", std::to_string(port)});
  if (pathDocument) {
    const char* bytes = static_cast<const char*>(d->vyk_data);
    size_t n = bytes != nullptr && d->vyk_data_length > 0 ? strnlen(bytes, static_cast<size_t>(d->vyk_data_length)) : 0;
    args.insert(args.end(), {"-in", std::string(bytes != nullptr ? bytes : "", n)});
  } else {
    args.insert(args.end(), {"-name", name});
  }
  if (!templ.empty()) args.insert(args.end(), {"-template", templ});
  if (!directory.empty()) args.insert(args.end(), {"-dir", directory});
  if (!out.empty()) args.insert(args.end(), {"-out", out});
  if (context->htmlFormat == 1) args.push_back("-archive");
  if (context->charset == VYK_CHARSET_UTF8) args.push_back("-unicode");
  if (!directory.empty() && CreatePath(directory.c_str()) != 0) {
    Logger_LogWarning(log, kCtx, errno, "Could not create the directory \"%s\".", directory.c_str());
  }
  Logger_LogDebug(log, kCtx, "OUT=\"%s\"", out.c_str());
  Logger_LogInfo(log, kCtx, "Converter is to be executed; %s", Hostext_DisplayCommand(args).c_str());
  rc = Hostext_StartWorker(args, &run.pid);
  if (rc != 0) {
    std::string text = Hostext_ErrorText(rc);
    Hostext_SetMessage(context, "Could not create converter process. %s\n", text.c_str());
    Logger_LogError(log, kCtx, rc, "Could not create converter process. %s", text.c_str());
    d->vyk_result = rc;
    return run.early();
  }
  run.workerRuns = true;

  if (!pathDocument) {
    context->writeSocket = AcceptSocket(context, run.listener, context->ioTimeout, run.pid);
    if (context->writeSocket < 0) return run.early();
    Logger_LogDebug(log, kCtx, "Write socket connected.");
    TuneSocket(context, context->writeSocket);
  }
  context->readSocket = AcceptSocket(context, run.listener, context->ioTimeout, run.pid);
  if (context->readSocket < 0) return run.early();
  Logger_LogDebug(log, kCtx, "Read socket connected.");
  TuneSocket(context, context->readSocket);
  // No further connection is taken.
  KvoCloseSocket(run.listener);
  run.listener = -1;
  // From here on every wait of the call, the writer's included, may last
  // as long as the whole request.
  context->ioTimeout = context->requestTimeout;
  if (!pathDocument) {
    // The document is never stored during HTML conversion.
    d->vyk_flags |= FD_NO_BLOB;
    rc = Writer_Start(context);
    if (rc != 0) {
      std::string text = Hostext_ErrorText(rc);
      Hostext_SetMessage(context, "Could not create writer thread. %s\n", text.c_str());
      Logger_LogError(log, kCtx, rc, "Could not create writer thread. %s", text.c_str());
      d->vyk_result = rc;
      return run.early();
    }
  }

  // The packet loop. An error packet fails the call; reading goes on to the
  // handshake, so the worker can end by itself.
  const int ioTimeout = context->ioTimeout;
  const auto start = Clock::now();
  auto previous = start;
  bool handshake = false;
  bool aborted = false;
  std::string archive;
  for (;;) {
    DecodeEnd end = DecodeFailed;
    DecodedPacket* packet =
        QelDecodeFromSocket(context->readSocket, ioTimeout, log, d->vyk_message, 255, &d->vyk_result, &end);
    if (packet == nullptr) {
      Logger_LogWarning(log, "ReadPacket", kCodeLink, "No packet received - connection reset?");
      context->readFailed = 1;
      if (end == DecodeEndOfStream && d->vyk_message[0] == '\0') {
        Hostext_SetMessage(context, "HTML conversion aborted: the converter ended the connection without finishing.\n");
      }
      break;
    }
    switch (packet->type) {
      case workerlink::PacketError:
        Hostext_SetMessage(context, "HTML conversion error. %s\n", packet->data.c_str());
        Logger_LogError(log, kCtx, 0, "HTML conversion error. %s", packet->data.c_str());
        d->vyk_result = 0;
        break;
      case workerlink::PacketInfo:
        if (packet->name == "ARCHIVE") {
          archive = packet->value;
          Logger_LogDebug(log, kCtx, "Received name of generated archive \"%s\"", archive.c_str());
        } else {
          Logger_LogWarning(log, kCtx, 0, "Unknown info message type \"%s\"", packet->name.c_str());
        }
        break;
      case workerlink::PacketHandshake:
        handshake = true;
        break;
      default:
        break;
    }
    delete packet;
    long long total = secondsSince(start);
    if (total > context->requestTimeout) {
      d->vyk_result = 0;
      Hostext_SetMessage(context, "HTML conversion aborted due to time restriction of max %d seconds per item.\n",
                         context->requestTimeout);
      Logger_LogWarning(log, kCtx, 0, "%s", d->vyk_message);
      aborted = true;
      break;
    }
    if (secondsSince(previous) > ioTimeout) {
      d->vyk_result = 0;
      Hostext_SetMessage(context, "HTML conversion aborted after %d seconds due to processing time restrictions.\n",
                         static_cast<int>(total));
      Logger_LogWarning(log, kCtx, 0, "%s", d->vyk_message);
      aborted = true;
      break;
    }
    if (handshake) break;
    previous = Clock::now();
  }

  if (!aborted) {
    if (handshake && !context->readFailed) TerminationHandshakeReply(context->readSocket);
    if (context->readFailed) {
      aborted = true;
    } else {
      uint32_t code = 0;
      int state = KvoWaitProcess(run.pid, 5000, &code);
      if (state == 0) {
        Logger_LogInfo(log, kCtx, "Communication ended, but converter process still runs - killing!");
        run.killWorker();
      } else {
        run.workerRuns = false;
        if (state == 1 && code != 0) {
          d->vyk_result = 0;
          if (d->vyk_message[0] == '\0')
            Hostext_SetMessage(context, "HTML conversion process failed (code #%d)\n", static_cast<int>(code));
          Logger_LogError(log, kCtx, static_cast<int>(code), "HTML conversion process failed (code #%d)",
                          static_cast<int>(code));
        }
      }
    }
  }
  if (aborted) run.abort();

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
      if (expectedDir.empty()) {
        char temp[kPathBufferSize];
        int n = KvoGetTempDir(temp, sizeof temp);
        expectedDir = n > 0 && n < static_cast<int>(sizeof temp) ? temp : "/tmp";
      }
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
  if (d == nullptr || context->copy->caller == nullptr) return Hostext_ViewConvertToHtml(context);
  std::string text;
  if (d->vyk_arguments != nullptr && d->vyk_arguments_length > 0) {
    size_t n = strnlen(d->vyk_arguments, static_cast<size_t>(d->vyk_arguments_length));
    text.assign(d->vyk_arguments, n < 3999 ? n : 3999);
  }
  // Line ends would add argument lines of their own.
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  std::vector<std::string> tokens;
  for (size_t begin = 0;;) {
    size_t comma = text.find(',', begin);
    tokens.push_back(text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  std::string out = tokens[0].size() > 6 ? tokens[0].substr(6) : "";
  std::string dir, templ, source, field;
  const std::pair<const char*, std::string*> prefixes[] = {
      {"Dir:=", &dir}, {"Template:=", &templ}, {"Source:=", &source}, {"Textfield:=", &field}};
  for (size_t i = 1; i < tokens.size(); ++i) {
    for (const auto& [prefix, target] : prefixes) {
      if (strncasecmp(tokens[i].c_str(), prefix, strlen(prefix)) == 0) *target = tokens[i].substr(strlen(prefix));
    }
  }
  Logger_LogInfo(context->logger, ctx, "Creating a v2.1 argument list.");
  std::string list = "FORMAT=0\nDIRECTORY=" + dir + "\nTEMPLATE=" + templ + "\nSOURCE=" + source + "\nOUT=" + out +
                     "\nTEXTFIELD=" + field + "\n";
  char* savedArguments = d->vyk_arguments;
  int32_t savedLength = d->vyk_arguments_length;
  d->vyk_arguments = list.data();
  d->vyk_arguments_length = static_cast<int32_t>(list.size() + 1);
  Logger_LogDebug(context->logger, ctx, "Argument list is now: [\n%s]", list.c_str());
  Hostext_ParseArguments(context);
  Logger_LogDebug(context->logger, ctx, "Calling qyConvertToHtml ASE.");
  int result = Hostext_ViewConvertToHtml(context);
  d->vyk_arguments = savedArguments;
  d->vyk_arguments_length = savedLength;
  return result;
}
