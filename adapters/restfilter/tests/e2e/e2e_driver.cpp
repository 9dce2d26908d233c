// A host of the file filter API, run from an installation's bin/ so that
// restfilter starts the monitor beside it. Converts documents through the
// "tikaserver" adapter and writes, for the n-th document, <out>/<n>.text
// (the text), <out>/<n>.props (name=value lines) and <out>/<n>.result (the
// result code, the last error and then the MIME types of the output chunks,
// a line each).
//
//   e2e_driver <nopa.conf> <out> <mode> <document> [<mode> <document>]...
//
// Modes: "meta" (file, with properties), "text" (file, no property
// callback), "data" (read callback of unknown length, with properties).
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <set>
#include <string>

#include "filterhub/filter_api.h"

namespace {

constexpr char kAdapter[] = "tikaserver";

struct Output {
  std::string text;
  std::set<std::string> mimeTypes;
};

void collectText(const char* mimeType, const char*, const unsigned char* data, int length, void* user) {
  auto* out = static_cast<Output*>(user);
  out->mimeTypes.insert(mimeType != nullptr ? mimeType : "(null)");
  if (data != nullptr && length > 0) out->text.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}

void collectProperty(const char* name, int nameLength, const char* value, int valueLength, void* user) {
  auto* props = static_cast<std::string*>(user);
  props->append(name, static_cast<size_t>(nameLength)).append("=");
  props->append(value, static_cast<size_t>(valueLength)).append("\n");
}

void writeLog(void* user, int level, int code, const char* text) {
  fprintf(static_cast<FILE*>(user), "%d/%d %s\n", level, code, text);
  fflush(static_cast<FILE*>(user));
}

// Reports no length, so the upload goes out chunked.
int readDocument(unsigned char* buffer, int size, void* user) {
  FILE* file = static_cast<FILE*>(user);
  if (buffer == nullptr) {
    if (size == 0) return fseek(file, 0, SEEK_SET) == 0 ? 0 : -1;
    return -1;
  }
  size_t got = fread(buffer, 1, static_cast<size_t>(size), file);
  return ferror(file) ? -1 : static_cast<int>(got);
}

bool writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  return static_cast<bool>(out);
}

// On one line: the server's answer may hold line breaks.
std::string lastError() {
  char buffer[2048] = "";
  NopaGetLastError(buffer, sizeof buffer);
  std::string error = buffer;
  for (char& c : error)
    if (c == '\n' || c == '\r') c = ' ';
  return error;
}

struct Outcome {
  int rc = -1000;  // -1000: the document could not be opened
  std::string error;
};

Outcome convertOne(const std::string& mode, const std::string& path, std::string* props) {
  bool withProperties = mode != "text";
  NopaSetPropertyCallback(kAdapter, withProperties ? collectProperty : nullptr, withProperties ? props : nullptr);
  Outcome outcome;
  ConversionHandle handle = nullptr;
  FILE* data = nullptr;
  if (mode == "data") {
    data = fopen(path.c_str(), "rbe");
    if (data == nullptr) return outcome;
    const char* slash = strrchr(path.c_str(), '/');
    handle = NopaOpenData(kAdapter, static_cast<int>(AdapterOutputType::Text),
                          slash != nullptr ? slash + 1 : path.c_str(), readDocument, data);
  } else {
    handle = NopaOpenFile(kAdapter, static_cast<int>(AdapterOutputType::Text), path.c_str());
  }
  if (handle == nullptr) {
    outcome.error = lastError();
  } else {
    outcome.rc = NopaConvert(kAdapter, handle, nullptr);
    // Read before Close, which clears it.
    outcome.error = lastError();
    NopaClose(kAdapter, handle);
  }
  if (data != nullptr) fclose(data);
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || (argc - 3) % 2 != 0) {
    fprintf(stderr, "usage: %s <nopa.conf> <out> <mode> <document> [<mode> <document>]...\n", argv[0]);
    return 2;
  }
  const std::string out = argv[2];
  FILE* log = fopen((out + "/driver.log").c_str(), "ae");
  if (log == nullptr) return 2;
  NopaSetLogCallback(writeLog, 4, log);
  Output output;
  int failed = 0;
  if (NopaInitialize(argv[1]) != 0 || NopaLoadAdapter(kAdapter, 1) != 0 ||
      NopaSetTextEncoding(kAdapter, "UTF-8") != 0 || NopaSetConversionCallback(kAdapter, collectText, &output) != 0) {
    fprintf(stderr, "setup failed: %s\n", lastError().c_str());
    failed = 1;
  }
  for (int i = 3; failed == 0 && i + 1 < argc; i += 2) {
    output = Output{};
    std::string props;
    Outcome outcome = convertOne(argv[i], argv[i + 1], &props);
    std::string stem = out + "/" + std::to_string((i - 3) / 2);
    std::string result = std::to_string(outcome.rc) + "\n" + outcome.error + "\n";
    for (const std::string& type : output.mimeTypes) result += type + "\n";
    if (!writeFile(stem + ".text", output.text) || !writeFile(stem + ".props", props) ||
        !writeFile(stem + ".result", result))
      failed = 1;
  }
  NopaUninitializeAdapter(kAdapter);
  NopaShutdown();
  NopaSetLogCallback(nullptr, 0, nullptr);
  fclose(log);
  return failed;
}
