// An adapter whose conversion runs in a process of its own that never ends:
// the child listens on a Unix socket named by SPAWNING_ADAPTER_SOCKET, as
// LibreOffice holds its single-instance socket, and Convert waits for it.
// Its pid goes to the file SPAWNING_ADAPTER_PIDFILE names.
// Only the exports a load needs; every document is "supported".
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "adaptercommon/adapter_skeleton.h"
#include "adaptercommon/contract_exports.h"
#include "baselib/export.h"

using namespace adaptercommon;

namespace {
int g_handle;
}

KVO_API int InitializeAdapter(void) {
  return 0;
}
KVO_API int GetAdapterApiVersion(void) {
  return 1;
}
KVO_API int SetConvertTextEncoding(const char* encoding) {
  return AcceptTextEncoding(encoding);
}
KVO_API int SetConversionCallback(ConversionCallback callback, void* user) {
  return StoreConversionCallback(callback, user);
}
KVO_API int SetPropertyCallback(PropertyCallback callback, void* user) {
  return StorePropertyCallback(callback, user);
}
KVO_API int CheckConversion(int, const char*) {
  return static_cast<int>(ConvertAbility::Supported);
}
KVO_API ConversionHandle ConversionOpenFile(int, const char*) {
  return &g_handle;
}
KVO_API ConversionHandle ConversionOpenData(int, const char*, ReadCallback, void*) {
  return &g_handle;
}

KVO_API int Convert(ConversionHandle, const char*) {
  const char* path = getenv("SPAWNING_ADAPTER_SOCKET");
  if (path == nullptr) return SetLastConversionError(AdapterErrorConversionFailed, "No socket path");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
  pid_t child = fork();
  if (child == 0) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) _exit(1);
    for (;;) pause();
  }
  if (child < 0) return SetLastConversionError(AdapterErrorConversionFailed, "Cannot start the converter");
  if (const char* pidFile = getenv("SPAWNING_ADAPTER_PIDFILE")) {
    if (FILE* file = fopen(pidFile, "w")) {
      fprintf(file, "%d\n", static_cast<int>(child));
      fclose(file);
    }
  }
  waitpid(child, nullptr, 0);
  return SetLastConversionError(AdapterErrorConversionFailed, "The converter ended");
}

KVO_API int ConversionClose(ConversionHandle) {
  ClearLastConversionError();
  return 0;
}
KVO_API int GetLastConversionError(char* buffer, int size) {
  return CopyLastConversionError(buffer, size);
}
