// One worker run of a driver: the listener, the worker process, the sockets
// to it and the packet loop, shared by the text and the HTML driver. What
// differs between them is the wording of their texts and what they do with
// the packets that carry the result.
#ifndef HOSTEXT_WORKER_RUN_H
#define HOSTEXT_WORKER_RUN_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "context.h"
#include "link_server.h"

namespace hostext {

// How a driver speaks of its work and its worker.
struct WorkerTexts {
  const char* ctx;      // the log context of the driver
  const char* endCtx;   // the log context of its closing lines
  const char* task;     // "Text extraction"
  const char* worker;   // "extractor"
  const char* Worker;   // "Extractor"
  bool timeoutIsError;  // a timeout is logged as an error, else as a warning
  bool silentIsAbort;   // a worker that sends nothing at all counts as aborted
};

struct WorkerRun {
  AseContext* context;
  FilterData* d;
  const WorkerTexts& texts;
  SOCKET listener = -1;
  uint32_t pid = 0;
  bool workerRuns = false;
  // The worker's temporary directory, private to this call; "" before the start.
  std::string callTempDir{};

  // Stops a running worker with everything it started: asked first, so it
  // can clean up, then killed.
  void stopWorker();
  // At the call's end: stops the worker and removes its temporary directory.
  void killWorker();
  // The writer goes first, so that nothing it uses is closed under it.
  void closeNetwork();
  void abort();
  // Failures of the steps below have set vyk_result and the message.
  bool listen(int* port);
  bool start(const std::vector<std::string>& args);
  bool connect(bool pathDocument);
  bool startWriter();
  // Reads packets up to the handshake; errors and the handshake are handled
  // here, every other packet goes to onPacket. Returns whether the run was
  // aborted; *handshake tells whether the worker asked to end.
  bool readPackets(const std::function<void(const workerlink::DecodedPacket&)>& onPacket, bool* handshake);
  // After the loop: answers the handshake and waits for the worker's end.
  // Returns whether the run is to be aborted.
  bool awaitWorker(bool handshake);
};

// The worker's command line up to its port: runner, configuration, adapter
// (the configured one under adapterKey, else the shipped default) and log
// settings; a trailing separator of the worker log dir is dropped.
std::vector<std::string> Hostext_WorkerCommand(AseContext* context, const char* installDir, const char* runner,
                                               const char* adapterKey, int port);
// The document's arguments: its path when the call passes one, else its name.
void Hostext_AddDocumentArgs(std::vector<std::string>* args, const FilterData* d, const std::string& name);
// The older entry points: runs the driver with the argument list text in
// place of the call's own, then puts the call's back.
int Hostext_RunWithArguments(AseContext* context, const char* ctx, std::string* list, const char* driverName,
                             int (*driver)(AseContext*));

}  // namespace hostext

#endif
