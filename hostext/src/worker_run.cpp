/*
 * Carries one worker run of a driver through its steps in order: listen, start the worker with its
 * own temporary directory, accept its sockets, start the writer, read packets up to the handshake,
 * then await the worker's end. stopWorker, killWorker, closeNetwork and abort take down what those
 * steps set up. Each failing step records vyk_result and the message on the call's FilterData, so
 * the driver only needs the returned bool. workerRuns tracks whether pid names a worker not yet
 * reaped. Free functions build the worker's command line and document arguments, and run a driver
 * on a substituted argument list.
 */
#include "worker_run.h"

#include <string.h>

#include <chrono>

#include "baselib/process.h"
#include "call_temp_dir.h"
#include "config_dirs.h"
#include "worker_process.h"
#include "workerlink/packets.h"
#include "writer_thread.h"

namespace hostext {

namespace {

using Clock = std::chrono::steady_clock;

// How long a worker and its converters get to end by themselves when asked.
constexpr int kStopGraceMs = 2000;

long long secondsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - t).count();
}

}  // namespace

void WorkerRun::stopWorker() {
  // workerRuns is true only between a successful start and the reaping, so stopping twice, or
  // before a start, does nothing.
  if (!workerRuns) return;
  Hostext_StopWorkerTree(pid, kStopGraceMs);
  // Reaps the stopped worker, waiting at most 5000 ms; its exit state is not looked at.
  KvoWaitProcess(pid, 5000, nullptr);
  workerRuns = false;
}

void WorkerRun::killWorker() {
  stopWorker();
  // The directory goes only after the stop, once the worker tree no longer uses it.
  Hostext_RemoveCallTempDir(callTempDir);
  callTempDir.clear();
}

void WorkerRun::closeNetwork() {
  Writer_Stop(context);
  Logger_LogDebug(context->logger, texts.ctx, "Network communication is to be stopped.");
  KvoCloseSocket(listener);
  // Each handle is set to -1 after closing, so later steps see it as closed.
  listener = -1;
  KvoCloseSocket(context->readSocket);
  context->readSocket = -1;
  KvoCloseSocket(context->writeSocket);
  context->writeSocket = -1;
  KvoStopNetwork();
  Logger_LogDebug(context->logger, texts.ctx, "Network communication stopped.");
}

void WorkerRun::abort() {
  Logger_LogWarning(context->logger, texts.endCtx, 0, "Reading aborted, %s process must be killed!", texts.worker);
  // The abort keeps any message already set, since that one names the first cause; only without
  // one is the timeout text written.
  d->vyk_result = 0;
  if (d->vyk_message[0] == '\0') Hostext_SetMessage(context, "%s aborted (timeout).", texts.task);
  stopWorker();
  // The writer may never have started, as when an earlier step failed.
  if (context->writer != nullptr) {
    Logger_LogDebug(context->logger, texts.ctx, "Writer thread is to be terminated!");
    Writer_Stop(context);
  }
  Logger_LogDebug(context->logger, texts.ctx, "Abortion succeeded.");
}

bool WorkerRun::listen(int* port) {
  int rc = Link_Listen(&listener, port);
  if (rc != 0) {
    std::string text = Hostext_ErrorText(rc);
    Hostext_SetMessage(context, "Could not create listener socket. %s\n", text.c_str());
    Logger_LogError(context->logger, texts.ctx, 0, "Could not create listener socket. %s", text.c_str());
    d->vyk_result = rc;
    return false;
  }
  Logger_LogDebug(context->logger, texts.ctx, "Created listener on socket %d", *port);
  return true;
}

bool WorkerRun::start(const std::vector<std::string>& args) {
  Logger_LogInfo(context->logger, texts.ctx, "%s is to be executed; %s", texts.Worker,
                 Hostext_DisplayCommand(args).c_str());
  int rc = 0;
  // An empty path means failure, with rc holding the error for the message.
  callTempDir = Hostext_MakeCallTempDir(&rc);
  if (callTempDir.empty()) {
    std::string text = Hostext_ErrorText(rc);
    Hostext_SetMessage(context, "Could not create the temporary directory of the %s. %s\n", texts.worker, text.c_str());
    Logger_LogError(context->logger, texts.ctx, rc, "Could not create the temporary directory of the %s. %s",
                    texts.worker, text.c_str());
    d->vyk_result = rc;
    return false;
  }
  // If the start fails, callTempDir stays set, so killWorker still removes the directory.
  rc = Hostext_StartWorker(args, Hostext_WorkerEnvironment(callTempDir), &pid);
  if (rc != 0) {
    std::string text = Hostext_ErrorText(rc);
    Hostext_SetMessage(context, "Could not create %s process. %s\n", texts.worker, text.c_str());
    Logger_LogError(context->logger, texts.ctx, rc, "Could not create %s process. %s", texts.worker, text.c_str());
    d->vyk_result = rc;
    return false;
  }
  workerRuns = true;
  return true;
}

bool WorkerRun::connect(bool pathDocument) {
  Logger* log = context->logger;
  // A path document gets no write socket. Otherwise the first accepted connection becomes the
  // write socket and the second the read socket, so the worker must connect in that order.
  if (!pathDocument) {
    context->writeSocket = AcceptSocket(context, listener, context->ioTimeout, pid);
    if (context->writeSocket < 0) return false;
    Logger_LogDebug(log, texts.ctx, "Write socket connected.");
    TuneSocket(context, context->writeSocket);
  }
  context->readSocket = AcceptSocket(context, listener, context->ioTimeout, pid);
  if (context->readSocket < 0) return false;
  Logger_LogDebug(log, texts.ctx, "Read socket connected.");
  TuneSocket(context, context->readSocket);
  // No further connection is taken.
  KvoCloseSocket(listener);
  listener = -1;
  return true;
}

bool WorkerRun::startWriter() {
  int rc = Writer_Start(context);
  if (rc == 0) return true;
  std::string text = Hostext_ErrorText(rc);
  Hostext_SetMessage(context, "Could not create writer thread. %s\n", text.c_str());
  Logger_LogError(context->logger, texts.ctx, rc, "Could not create writer thread. %s", text.c_str());
  d->vyk_result = rc;
  return false;
}

bool WorkerRun::readPackets(const std::function<void(const workerlink::DecodedPacket&)>& onPacket, bool* handshake) {
  Logger* log = context->logger;
  // start times the whole read; previous marks the end of the previous packet's handling.
  const auto start = Clock::now();
  auto previous = start;
  *handshake = false;
  int packets = 0;
  // Returning true makes a timeout an abort. The message set just before is logged as an error or
  // a warning, as the driver's texts choose.
  auto timedOut = [&] {
    d->vyk_result = 0;
    if (texts.timeoutIsError) Logger_LogError(log, texts.ctx, 0, "%s", d->vyk_message);
    else Logger_LogWarning(log, texts.ctx, 0, "%s", d->vyk_message);
    return true;
  };
  for (;;) {
    workerlink::DecodeEnd end = workerlink::DecodeFailed;
    workerlink::DecodedPacket* packet = workerlink::QelDecodeFromSocket(
        context->readSocket, context->ioTimeout, log, d->vyk_message, 255, &d->vyk_result, &end, kLinkDecodeRules);
    if (packet == nullptr) {
      Logger_LogWarning(log, "ReadPacket", kCodeLink, "No packet received - connection reset?");
      context->readFailed = 1;
      // Only an end of stream with no message yet gets this text; any other decode failure keeps
      // the decoder's message.
      if (end == workerlink::DecodeEndOfStream && d->vyk_message[0] == '\0') {
        Hostext_SetMessage(context, "%s aborted: the %s ended the connection without finishing.\n", texts.task,
                           texts.worker);
      }
      // A lost connection counts as an abort only when no packet came at all and the driver counts
      // silence as an abort. Otherwise the loop ends normally, and readFailed makes awaitWorker
      // skip its wait.
      return packets == 0 && texts.silentIsAbort;
    }
    ++packets;
    switch (packet->type) {
      case workerlink::PacketError:
        Hostext_SetMessage(context, "%s error. %s\n", texts.task, packet->data.c_str());
        Logger_LogError(log, texts.ctx, 0, "%s error. %s", texts.task, packet->data.c_str());
        d->vyk_result = 0;
        break;
      case workerlink::PacketHandshake:
        *handshake = true;
        break;
      default:
        onPacket(*packet);
        break;
    }
    delete packet;
    // Time is checked only after each packet, in whole seconds. With a requestTimeout of 60, a
    // packet handled at 60.9 s passes and one at 61 s aborts.
    long long total = secondsSince(start);
    if (total > context->requestTimeout) {
      Hostext_SetMessage(context, "%s aborted due to time restriction of max %d seconds per item.\n", texts.task,
                         context->requestTimeout);
      return timedOut();
    }
    if (secondsSince(previous) > context->requestTimeout) {
      Hostext_SetMessage(context, "%s aborted after %d seconds due to processing time restrictions.\n", texts.task,
                         static_cast<int>(total));
      return timedOut();
    }
    // The handshake ends reading normally, not as an abort.
    if (*handshake) return false;
    previous = Clock::now();
  }
}

bool WorkerRun::awaitWorker(bool handshake) {
  if (handshake && !context->readFailed) workerlink::TerminationHandshakeReply(context->readSocket);
  if (context->readFailed) return true;
  uint32_t code = 0;
  // Waits up to 5000 ms. State 0 means the worker still runs; state 1 brings its exit code. Any
  // non-zero state counts the worker as ended.
  int state = KvoWaitProcess(pid, 5000, &code);
  if (state == 0) {
    Logger_LogInfo(context->logger, texts.ctx, "Communication ended, but %s process still runs - killing!",
                   texts.worker);
    stopWorker();
    return false;
  }
  workerRuns = false;
  // A non-zero exit code fails the call and keeps an earlier, more specific message.
  if (state == 1 && code != 0) {
    d->vyk_result = 0;
    if (d->vyk_message[0] == '\0')
      Hostext_SetMessage(context, "%s process failed (code #%d)\n", texts.task, static_cast<int>(code));
    Logger_LogError(context->logger, texts.ctx, static_cast<int>(code), "%s process failed (code #%d)", texts.task,
                    static_cast<int>(code));
  }
  return false;
}

std::vector<std::string> Hostext_WorkerCommand(AseContext* context, const char* installDir, const char* runner,
                                               const char* adapterKey, int port) {
  if (context->workerLogDir != nullptr) {
    // The cut is made in the context's own string; n > 1 keeps a lone "/". Example: "/var/log/"
    // becomes "/var/log".
    size_t n = strlen(context->workerLogDir);
    if (n > 1 && (context->workerLogDir[n - 1] == '/' || context->workerLogDir[n - 1] == '\\'))
      context->workerLogDir[n - 1] = '\0';
  }
  std::string adapter;
  // A non-empty configured adapter wins, else "outsidein" when enabled; with neither, no -adapter
  // argument is passed.
  if (const char* a = Hostext_GetConfigValue(context, adapterKey); a != nullptr && a[0] != '\0') adapter = a;
  else if (Hostext_IsOutsideinEnabled()) adapter = "outsidein";
  const std::string confDir = Hostext_WorkerConfDir(installDir);
  std::vector<std::string> args = {std::string(installDir) + "/bin/" + runner, "-ioversion", "1", "-conf",
                                   confDir + "/nopa.conf"};
  if (!adapter.empty()) args.insert(args.end(), {"-adapter", adapter});
  if (context->workerLogDir != nullptr && context->workerLogDir[0] != '\0')
    args.insert(args.end(), {"-logdir", context->workerLogDir});
  // The port always comes last. Example: installDir "/opt/h" and runner "run" start the line with
  // /opt/h/bin/run -ioversion 1 -conf.
  args.insert(args.end(), {"-loglevel", std::to_string(context->logLevel), "-port", std::to_string(port)});
  return args;
}

void Hostext_AddDocumentArgs(std::vector<std::string>* args, const FilterData* d, const std::string& name) {
  if ((d->vyk_options & FD_PATH) != 0) {
    const char* bytes = static_cast<const char*>(d->vyk_data);
    // The path ends at its first NUL within vyk_data_length bytes, so it need not be terminated.
    // No data, or a length of 0 or less, gives an empty path.
    size_t n = bytes != nullptr && d->vyk_data_length > 0 ? strnlen(bytes, static_cast<size_t>(d->vyk_data_length)) : 0;
    args->insert(args->end(), {"-in", std::string(bytes != nullptr ? bytes : "", n)});
  } else {
    args->insert(args->end(), {"-name", name});
  }
}

int Hostext_RunWithArguments(AseContext* context, const char* ctx, std::string* list, const char* driverName,
                             int (*driver)(AseContext*)) {
  FilterData* d = Data(context);
  char* savedArguments = d->vyk_arguments;
  int32_t savedLength = d->vyk_arguments_length;
  // vyk_arguments points into list, so list must outlive the driver call; the length counts the
  // terminating NUL.
  d->vyk_arguments = list->data();
  d->vyk_arguments_length = static_cast<int32_t>(list->size() + 1);
  Logger_LogDebug(context->logger, ctx, "Argument list is now: [\n%s]", list->c_str());
  // Parsed before the driver runs, so the driver sees the options of the substituted list.
  Hostext_ParseArguments(context);
  Logger_LogDebug(context->logger, ctx, "Calling %s ASE.", driverName);
  int result = driver(context);
  d->vyk_arguments = savedArguments;
  d->vyk_arguments_length = savedLength;
  return result;
}

}  // namespace hostext
