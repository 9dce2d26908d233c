// The common answers of the setter exports and delivery through the sinks.
#include "adapter_sinks.h"

#include <string.h>

#include "adaptercommon/adapter_skeleton.h"
#include "baselib/strings.h"

namespace adaptercommon {
namespace {

// Holds an encoding name of at most 255 bytes plus its terminator; a longer name is cut to its
// first 255 bytes.
constexpr size_t kEncodingSize = 256;

// One set of callbacks for the whole process; each Store call replaces its own callback and user
// pair, and a null callback turns that delivery off.
AdapterSinks g_sinks;
char g_encoding[kEncodingSize] = "";

}  // namespace

AdapterSinks& Sinks() {
  return g_sinks;
}

// The level is an upper bound: LogEnabled lets through only levels from 1 up to this value, so a
// level of 0 silences logging. Like every setter here, success clears the last error.
int StoreLogCallback(LogCallback callback, int level, void* user) {
  g_sinks.log = callback;
  g_sinks.logLevel = level;
  g_sinks.logUser = user;
  ClearLastConversionError();
  return 0;
}

int StoreConversionCallback(ConversionCallback callback, void* user) {
  g_sinks.conversion = callback;
  g_sinks.conversionUser = user;
  ClearLastConversionError();
  return 0;
}

int StorePropertyCallback(PropertyCallback callback, void* user) {
  g_sinks.property = callback;
  g_sinks.propertyUser = user;
  ClearLastConversionError();
  return 0;
}

// Answers like StorePropertyCallback but keeps nothing of what it is given.
int IgnorePropertyCallback(PropertyCallback, void*) {
  ClearLastConversionError();
  return 0;
}

int AcceptTextEncoding(const char* encoding) {
  // Only the first three letters are compared, with case ignored. "UTF-8", "utf8" and "Utf" pass;
  // "latin1" or null is refused and the stored name stays as it was.
  if (encoding == nullptr || KvoCompareLenNoCase(encoding, "utf", 3) != 0) {
    return SetLastConversionError(AdapterErrorInvalidArgument, "Encoding \"%s\" is not supported by this adapter.",
                                  encoding != nullptr ? encoding : "");
  }
  // strnlen caps the copy at 255 bytes, so memcpy stays inside g_encoding. A 403-byte name keeps
  // its first 255 bytes.
  size_t length = strnlen(encoding, kEncodingSize - 1);
  memcpy(g_encoding, encoding, length);
  g_encoding[length] = '\0';
  ClearLastConversionError();
  return 0;
}

const char* TextEncoding() {
  return g_encoding;
}

int FinishUninitialize() {
  ClearLastConversionError();
  return 0;
}

bool HasConversionCallback() {
  return g_sinks.conversion != nullptr;
}

void DeliverOutput(const char* mimeType, const unsigned char* data, int length) {
  // The second text argument is always null. Nothing happens while no callback is stored.
  if (g_sinks.conversion != nullptr) g_sinks.conversion(mimeType, nullptr, data, length, g_sinks.conversionUser);
}

bool HasPropertyCallback() {
  return g_sinks.property != nullptr;
}

void DeliverProperty(const char* name, const char* value) {
  // A null name drops the property, and a null value is sent as empty text. The lengths are byte
  // counts, so "Élan" in UTF-8 is passed with length 5.
  if (g_sinks.property == nullptr || name == nullptr) return;
  if (value == nullptr) value = "";
  g_sinks.property(name, static_cast<int>(strlen(name)), value, static_cast<int>(strlen(value)), g_sinks.propertyUser);
}

}  // namespace adaptercommon
