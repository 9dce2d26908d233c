// A connector for the template writer's tests: it describes a fixed table
// of properties (long, multi-line, empty and unbroken descriptions, active
// and commented-out keys) and imports nothing.
#include <stdio.h>
#include <string.h>

#include "connectorbase/connector_contract.h"

// C linkage and default visibility export these functions under unmangled names.
#define DESCRIBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Property {
  const char* name;
  const char* example;
  int flag;
  const char* description;
};

// Each row exercises one case: a description long enough to wrap, CRLF paragraph breaks, an empty
// description, and an unbroken run longer than a line; Password and Pattern have flag 0 and come
// out commented out.
const Property kProperties[] = {
    {"RootPath", "/srv/documents", 1,
     "The folder whose files are imported. Every file below it is an item; the path may name a local folder or a "
     "share of the share map."},
    {"Password", "", 0, "The password of the share account.\r\n\r\nLeave it out for local folders."},
    {"Recurse", "True", 1, ""},
    {"Pattern", "*", 0,
     "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghij then words"},
};

// snprintf truncates to size - 1 characters and always terminates for a positive size.
void Copy(char* out, int size, const char* text) {
  snprintf(out, static_cast<size_t>(size), "%s", text);
}

}  // namespace

DESCRIBE_EXPORT int InitializeConnector(void) {
  return 0;
}
DESCRIBE_EXPORT int UninitializeConnector(void) {
  return 0;
}
DESCRIBE_EXPORT int SetLogCallback(LogCallback, int, void*) {
  return 0;
}
DESCRIBE_EXPORT int SetConnectorProperty(const char*, const char*) {
  return 0;
}
// Gives the same message whatever went wrong.
DESCRIBE_EXPORT int GetLastConnectorError(char* buffer, int size) {
  Copy(buffer, size, "no more properties");
  return 0;
}
DESCRIBE_EXPORT ConnectionHandle Connect(int) {
  return nullptr;
}
DESCRIBE_EXPORT int Disconnect(ConnectionHandle) {
  return 0;
}
DESCRIBE_EXPORT VyrImportItem* FirstItem(ConnectionHandle) {
  return nullptr;
}
DESCRIBE_EXPORT VyrImportItem* NextItem(ConnectionHandle) {
  return nullptr;
}
DESCRIBE_EXPORT VyrCheckResult CheckItem(ConnectionHandle, VyrImportItem*) {
  return VYR_CHECK_CURRENT;
}
DESCRIBE_EXPORT int LoadItem(ConnectionHandle, VyrImportItem*) {
  return 1;
}

DESCRIBE_EXPORT int DescribeProperty(int index, char* name, int nameSize, char* example, int exampleSize, int* flag,
                                     char* description, int descriptionSize) {
  // Any index past the table ends with a nonzero result, which stops the caller's describe loop.
  if (index < 0 || index >= static_cast<int>(sizeof kProperties / sizeof kProperties[0])) return 3002;
  const Property& property = kProperties[index];
  Copy(name, nameSize, property.name);
  Copy(example, exampleSize, property.example);
  *flag = property.flag;
  Copy(description, descriptionSize, property.description);
  return 0;
}
