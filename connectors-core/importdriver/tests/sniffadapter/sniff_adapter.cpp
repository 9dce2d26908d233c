// A test adapter that sniffs the first bytes of a document, rewinds and then
// reads it whole, as adapters that detect the type from the content do. The
// document is its script: a first line "FAIL" makes the conversion fail;
// lines "prop <name>=<value>" are reported as properties; every other line
// is the text. CheckConversion accepts the endings listed in the adapter
// property Extensions (comma-separated).
#include <string.h>

#include <string>
#include <vector>

#include "adaptercommon/adapter_skeleton.h"
#include "adaptercommon/contract_exports.h"

using namespace adaptercommon;

namespace {

// Bytes read before the rewind; the document is then read again from its first byte.
constexpr int kSniffBytes = 4;

// Endings added by every Extensions property; each call adds to the list, and nothing clears it.
std::vector<std::string> g_extensions;

// The whole document read by ConversionOpenData, owned by the handle until ConversionClose.
struct Document {
  std::string bytes;
};

// Compares bytes exactly, so ".txt" matches "a.txt" but not "a.TXT".
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

KVO_API int InitializeAdapter(void) {
  return 0;
}
KVO_API int UninitializeAdapter(void) {
  return FinishUninitialize();
}
KVO_API int SetLogCallback(LogCallback callback, int level, void* user) {
  return StoreLogCallback(callback, level, user);
}

KVO_API int SetAdapterProperty(const char* key, const char* value) {
  // Other property keys are accepted and ignored.
  if (strcmp(key, "Extensions") == 0) {
    std::string list = value;
    size_t start = 0;
    // Splits on commas and skips empty pieces. For example "txt,,doc," adds txt and doc, and the
    // loop ends once start passes the end.
    while (start <= list.size()) {
      size_t comma = list.find(',', start);
      if (comma == std::string::npos) comma = list.size();
      if (comma > start) g_extensions.push_back(list.substr(start, comma - start));
      start = comma + 1;
    }
  }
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

KVO_API int CheckConversion(int, const char* path) {
  for (const std::string& ending : g_extensions) {
    // A null path never matches; the first matching ending makes the document supported.
    if (path != nullptr && EndsWith(path, ending)) return static_cast<int>(ConvertAbility::Supported);
  }
  return static_cast<int>(ConvertAbility::NotSupported);
}

KVO_API ConversionHandle ConversionOpenFile(int, const char* path) {
  // Only data opened through a reader is converted; opening a file always fails.
  SetLastConversionError(AdapterErrorInvalidArgument, "files are not read: %s", path);
  return nullptr;
}

KVO_API ConversionHandle ConversionOpenData(int, const char*, ReadCallback reader, void* user) {
  // The size reported here is used only in the log line.
  int total = reader(nullptr, -1, user);
  unsigned char sniff[kSniffBytes];
  reader(sniff, kSniffBytes, user);
  // The call with length 0 is the rewind, so the loop below reads again from the first byte,
  // sniffed bytes included.
  reader(nullptr, 0, user);
  auto* document = new Document;
  unsigned char buffer[5];
  int n;
  while ((n = reader(buffer, sizeof buffer, user)) > 0) document->bytes.append(reinterpret_cast<char*>(buffer), n);
  LogMessage(4, 0, "sniffadapter: read %zu of %d bytes", document->bytes.size(), total);
  return document;
}

KVO_API int Convert(ConversionHandle handle, const char*) {
  auto* document = static_cast<Document*>(handle);
  // Fails only when the document starts with FAIL; no output or property is delivered.
  if (document->bytes.rfind("FAIL", 0) == 0) {
    return SetLastConversionError(AdapterErrorConversionFailed, "the converter is not available");
  }
  size_t start = 0;
  const std::string& text = document->bytes;
  // Splits the text on '\n'. A trailing newline adds no empty last line, because the loop stops at
  // the end.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // For "prop author=Ann", the name is the text between "prop " and '=' and the value is the
    // text after '='.
    if (line.rfind("prop ", 0) == 0) {
      size_t equals = line.find('=');
      DeliverProperty(line.substr(5, equals - 5).c_str(), line.substr(equals + 1).c_str());
    } else {
      // The newline removed by the split is added back, and each text line is delivered on its
      // own.
      line += "\n";
      DeliverOutput("text/plain", reinterpret_cast<const unsigned char*>(line.data()), static_cast<int>(line.size()));
    }
  }
  return 0;
}

KVO_API int ConversionClose(ConversionHandle handle) {
  delete static_cast<Document*>(handle);
  return 0;
}

KVO_API int GetLastConversionError(char* buffer, int size) {
  return CopyLastConversionError(buffer, size);
}
