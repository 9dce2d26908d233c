// link_sink -ioversion N -port P: a worker that only reads. It connects its
// streams as the workers do, reads the document through the worker's cached
// reader the way an adapter reads it (the total length, then 64 KiB reads),
// answers with the info packet BYTES=<bytes read> and ends with the
// handshake. The link benchmark times it with the link peer as the caller.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "baselib/sockets.h"
#include "runnercommon/run_steps.h"
#include "workerlink/cached_reader.h"
#include "workerlink/packets.h"
#include "workerlink/worker_context.h"

int main(int argc, char** argv) {
  workerlink::WorkerContext context;
  workerlink::WorkerContext_Init(&context);
  int port = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-port") == 0) port = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "-ioversion") == 0) context.ioVersion = std::atoi(argv[++i]);
  }
  if (port < 1) return 2;
  KvoStartNetwork();
  if (runnercommon::ConnectStreams(&context, port, true, true, "link_sink") != 0) return 1;
  workerlink::CreateCachedSocketReader(&context);
  if (context.reader == nullptr) return 1;
  const int length = workerlink::WorkerReadCallback(nullptr, -1, &context);
  std::unique_ptr<unsigned char[]> chunk(new unsigned char[65536]);
  long long got = 0;
  for (int n; (n = workerlink::WorkerReadCallback(chunk.get(), 65536, &context)) > 0;) got += n;
  workerlink::DestroyCachedSocketReader(&context);
  workerlink::QYWriteInfo(&context, "BYTES", "%lld", got);
  runnercommon::EndLink(&context, true);
  return length >= 0 && length == got ? 0 : 1;
}
