/*
 * Holds the steps a runner takes around its conversion: starting the log, storing names, opening
 * the input file or standard input, connecting the link sockets and, at the end, closing them and
 * mapping the result to an exit status. All of these steps share one WorkerContext. Each sets
 * modes, sockets, files or logger fields there that later steps and the filter calls read.
 * ConnectStreams starts the caller watch that EndLink stops, and ExitStatusOf is applied last to
 * whatever code the run returns.
 */
#include "runnercommon/run_steps.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "baselib/logging.h"
#include "baselib/sysinfo.h"
#include "runnercommon/caller_watch.h"
#include "workerlink/cached_reader.h"
#include "workerlink/error_text.h"
#include "workerlink/packets.h"

namespace runnercommon {

namespace {

int LinkFailed(workerlink::WorkerContext* context, int port) {
  // Prints to stderr only when logging is off (level 0), so a run without a log still shows the
  // failure; the result is always -1.
  if (Logger_GetLogLevel(context->logger) == 0) std::fprintf(stderr, "Could not connect to port %d.\n", port);
  return -1;
}

}  // namespace

void StartRun(workerlink::WorkerContext* context, const CommonOptions& options, int argc, char** argv,
              const char* program, const char* logContext, const char* what) {
  char logName[KVO_LOG_NAME_SIZE] = {};
  // An empty logdir passes null, leaving the choice of directory to CrtGetLogFileName.
  CrtGetLogFileName(logName, sizeof logName, options.logdir.empty() ? nullptr : options.logdir.c_str(), program, "log",
                    1, 0, 1);
  // No logger is created for a level of 0 or below; the Logger_ calls below then get whatever
  // logger the context already held.
  if (options.logLevel > 0) context->logger = Logger_New(options.logLevel, logName, options.tty ? 1 : 0);
  Logger_LogInfo(context->logger, logContext, "Orvoqel %d.%d-%d:%d %s application starts.", kVersionMajor,
                 kVersionMinor, kVersionBuild, kVersionPatch, what);
  if (!options.noArgLogging) {
    Logger_LogDebug(context->logger, logContext, "Argument list:");
    for (int i = 0; i < argc; ++i) Logger_LogDebug(context->logger, logContext, "Argument %d: %s", i, argv[i]);
  }
  // These settings are copied into the context because the link and output code read them from
  // there, not from the options.
  context->ioVersion = options.ioVersion;
  context->unicode = options.unicode ? 1 : 0;
  context->console = options.tty ? 1 : 0;
}

void ReportError(workerlink::WorkerContext* context, const char* logContext, int code, const char* text) {
  Logger_LogError(context->logger, logContext, code, "%s", text);
  // Like LinkFailed, stderr gets the text only when logging is off.
  if (Logger_GetLogLevel(context->logger) == 0) std::fprintf(stderr, "%s\n", text);
}

bool StoreName(char (&target)[workerlink::kPathSize], const std::string& value) {
  // The value must fit with its terminator: with a kPathSize of N, a name of N-1 characters fits,
  // while one of N characters is refused and target is left unchanged.
  if (value.size() >= sizeof target) return false;
  std::memcpy(target, value.c_str(), value.size() + 1);
  return true;
}

int OpenInputFile(workerlink::WorkerContext* context, const std::string& path, const char* logContext) {
  // Binary mode keeps the document's bytes unaltered on platforms that translate line ends.
  context->inputFile = std::fopen(path.c_str(), "rb");
  if (context->inputFile == nullptr) {
    // errno is saved at once, before the calls that build the message could change it.
    const int error = errno;
    workerlink::QYWriteError(context, "Could not open input file %s: %s", path.c_str(),
                             workerlink::SystemErrorText(error).c_str());
    return -1;
  }
  // The mode is set only after a successful open, so a failure leaves the input mode as it was.
  context->inputMode = workerlink::InputFile;
  Logger_LogDebug(context->logger, logContext, "Reading file data from %s", path.c_str());
  return 0;
}

void ReadStandardInput(workerlink::WorkerContext* context, const char* logContext) {
  Logger_LogInfo(context->logger, logContext, "Reading file data from standard input.");
  // The mode is InputFile, but because a reader now exists, OpenConversion feeds the data through
  // the read callback instead of opening it by path.
  context->inputFile = stdin;
  context->inputMode = workerlink::InputFile;
  // Standard input may be a pipe: it is cached so adapters can rewind it.
  context->reader = workerlink::NewCachedSocketReader(0, context->logger, 0);
}

int ConnectStreams(workerlink::WorkerContext* context, int port, bool input, bool output, const char* logContext) {
  if (input) {
    // Input and output each get their own connection to the same port, told apart by the last
    // argument; linkMode marks that results go back over the socket.
    context->inputSocket = workerlink::ConnectLinkStream(context, port, 0);
    // A failure on either socket returns at once, so the caller watch starts only when every
    // requested socket is connected.
    if (context->inputSocket == INVALID_SOCKET) return LinkFailed(context, port);
    context->inputMode = workerlink::InputStream;
  }
  if (output) {
    context->outputSocket = workerlink::ConnectLinkStream(context, port, 1);
    if (context->outputSocket == INVALID_SOCKET) return LinkFailed(context, port);
    context->outputMode = workerlink::OutputStream;
    context->linkMode = 1;
  }
  if (input || output) Logger_LogInfo(context->logger, logContext, "Request I/O socket(s) are connected.");
  StartCallerWatch(context);
  return 0;
}

void EndLink(workerlink::WorkerContext* context, bool handshake) {
  StopCallerWatch();
  // A stream that already failed gets no handshake: the caller sees its end
  // instead, as after any failure.
  if (handshake && context->writeError == 0) {
    workerlink::TerminationHandshakeRequest(context->outputSocket, context->timeout, context->ioVersion,
                                            context->logger);
  }
  workerlink::CloseLinkStream(context->inputSocket);
  // A failed close of the output socket is recorded with NoteWriteFailure and the current errno.
  if (workerlink::CloseLinkStream(context->outputSocket) != 0) workerlink::NoteWriteFailure(context, errno);
  // Both sockets are marked invalid so nothing closes them a second time.
  context->inputSocket = context->outputSocket = INVALID_SOCKET;
  KvoStopNetwork();
}

int ExitStatusOf(int code) {
  if (code == 0) return 0;
  // An exit status keeps 8 bits, so the low byte is used: -1 gives 255 and 0x205 gives 5, while a
  // code whose low byte is 0, such as 256, becomes 1 so that it still reads as a failure.
  const int low = code & 0xFF;
  return low != 0 ? low : 1;
}

}  // namespace runnercommon
