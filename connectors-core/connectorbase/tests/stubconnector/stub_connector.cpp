// A scripted connector for the loader tests. Every call appends a line to the
// journal file named by CONNSTUB_JOURNAL; answers come from the environment:
// CONNSTUB_INIT_RESULT, CONNSTUB_ERROR_CODE and CONNSTUB_ERROR_TEXT (what
// GetLastConnectorError reports), CONNSTUB_ITEMS (items before the end),
// CONNSTUB_CHECK_RESULT, CONNSTUB_CONNECT_FAIL. Built in variants that lack
// exports (STUB_OMIT_LOADITEM, STUB_OMIT_INITIALIZE) or bridge Java (STUB_JAVA).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "connectorbase/connector_contract.h"

// C linkage with default visibility keeps the names unmangled in the dynamic symbol table, where
// the loader looks them up by plain name.
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The file is opened in append mode and closed for each line, so a test reading the journal
// between calls sees every line so far; with no CONNSTUB_JOURNAL nothing is written.
void Journal(const std::string& line) {
  const char* path = getenv("CONNSTUB_JOURNAL");
  if (path == nullptr) return;
  FILE* file = fopen(path, "a");
  if (file == nullptr) return;
  fprintf(file, "%s\n", line.c_str());
  fclose(file);
}

// atoi makes non-numeric text 0; the fallback is used only when the variable is unset.
int EnvInt(const char* name, int fallback) {
  const char* value = getenv(name);
  return value != nullptr ? atoi(value) : fallback;
}

std::string CurrentDir() {
  char buffer[4096] = "";
  // A failed getcwd gives an empty string; the journaled directory lets tests check where the
  // connector was called from.
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

struct Connection {
  int monitor;
  int delivered;
};

}  // namespace

#ifndef STUB_OMIT_INITIALIZE
STUB_EXPORT int InitializeConnector(void) {
  Journal("InitializeConnector cwd=" + CurrentDir());
  return EnvInt("CONNSTUB_INIT_RESULT", 0);
}
#endif

STUB_EXPORT int UninitializeConnector(void) {
  Journal("UninitializeConnector");
  return 0;
}

STUB_EXPORT int SetLogCallback(LogCallback callback, int level, void* user) {
  Journal("SetLogCallback level=" + std::to_string(level));
  // One log line at level 4 is sent at once, so tests can see the forwarding of connector log
  // lines.
  if (callback != nullptr) callback(user, 4, 0, "stub connector log line");
  return 0;
}

STUB_EXPORT int SetConnectorProperty(const char* name, const char* value) {
  Journal(std::string("SetConnectorProperty ") + name + "=" + value);
  return 0;
}

STUB_EXPORT int GetLastConnectorError(char* buffer, int size) {
  const char* text = getenv("CONNSTUB_ERROR_TEXT");
  snprintf(buffer, static_cast<size_t>(size), "%s", text != nullptr ? text : "");
  return EnvInt("CONNSTUB_ERROR_CODE", 0);
}

STUB_EXPORT ConnectionHandle Connect(int monitor) {
  Journal("Connect cwd=" + CurrentDir());
  // A non-zero CONNSTUB_CONNECT_FAIL makes the connect fail with a null handle.
  if (EnvInt("CONNSTUB_CONNECT_FAIL", 0) != 0) return nullptr;
  return new Connection{monitor, 0};
}

STUB_EXPORT int Disconnect(ConnectionHandle handle) {
  Journal("Disconnect");
  delete static_cast<Connection*>(handle);
  return 0;
}

STUB_EXPORT VyrImportItem* NextItem(ConnectionHandle handle) {
  auto* connection = static_cast<Connection*>(handle);
  // With CONNSTUB_ITEMS=2 the ids are /item/1 and /item/2, and then null marks the end.
  if (connection->delivered >= EnvInt("CONNSTUB_ITEMS", 0)) return nullptr;
  std::string id = "/item/" + std::to_string(++connection->delivered);
  return VyrImportItem_New(id.c_str(), nullptr);
}

STUB_EXPORT VyrImportItem* FirstItem(ConnectionHandle handle) {
  // Resetting the count makes every new scan start again at /item/1.
  static_cast<Connection*>(handle)->delivered = 0;
  return NextItem(handle);
}

STUB_EXPORT VyrCheckResult CheckItem(ConnectionHandle, VyrImportItem*) {
  return EnvInt("CONNSTUB_CHECK_RESULT", 0);
}

#ifndef STUB_OMIT_LOADITEM
STUB_EXPORT int LoadItem(ConnectionHandle, VyrImportItem* item) {
  VyrImportValue* value = VyrImportValue_New("content");
  // The copy flag makes the value own "text"; once added, it is freed along with the item.
  VyrImportValue_SetText(value, "text", 4, 1);
  VyrImportItem_AddValue(item, value);
  return 0;
}
#endif

#ifdef STUB_JAVA
STUB_EXPORT int LoadJavaConnector(const char* javaVM, const char*, const char*, const char*, const char* className) {
  Journal(std::string("LoadJavaConnector vm=") + javaVM + " class=" + className);
  return 0;
}
#endif
