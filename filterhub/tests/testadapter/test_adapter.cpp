// A scripted adapter for the filter API's tests. The document it opens is its
// script, one command a line:
//   mime <type>|-          MIME type of the following chunks (- is null)
//   chunk <bytes>          one output chunk; %XX stands for a byte
//   property <name>=<val>  reported through the property callback
//   sleep <ms>             Convert takes this long
//   fail <result> <code> [text]   Convert sets code/text and returns result
//   refuse <code> [text]          the open fails with code/text
//   hubfail <code> [text]         the open fails and sets the hub's own error
//   closefail <code>              ConversionClose fails with code
// Section properties FailInitialize / FailUninitialize (a code) make those
// exports fail; a property named Reject is refused. CheckConversion answers by
// extension: .txt supported, .maybe maybe, anything else not supported.
// Every export logs what it received and the working directory at level 5.
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "adaptercommon/adapter_skeleton.h"
#include "adaptercommon/contract_exports.h"
#include "baselib/export.h"

#ifndef TESTADAPTER_API_VERSION
// GetAdapterApiVersion reports this value unless the build defines another.
#define TESTADAPTER_API_VERSION 1
#endif

using namespace adaptercommon;

namespace {

// One scripted output chunk. nullMime makes Convert pass a null type, while mime keeps the
// script's text.
struct Chunk {
  bool nullMime;
  std::string mime;
  std::string bytes;
};

// State of one open document, parsed from its script. The handle the hub receives points to it,
// and ConversionClose frees it.
struct Conversion {
  int type = 0;
  std::string name;
  std::vector<Chunk> chunks;
  std::vector<std::pair<std::string, std::string>> properties;
  int sleepMs = 0;
  // A non-zero failResult makes Convert set failCode and failText and return failResult instead of
  // converting.
  int failResult = 0;
  int failCode = 0;
  std::string failText;
  int closeFailCode = 0;
};

// Every property SetAdapterProperty accepted, in arrival order with duplicates kept. Setting
// returns the first match, so a repeated key keeps its earliest value.
std::vector<std::pair<std::string, std::string>> g_settings;

std::string CurrentDir() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof(buffer)) != nullptr ? buffer : "?";
}

// The returned pointer stays valid only until g_settings grows, since emplace_back may reallocate.
const char* Setting(const char* key) {
  for (const auto& [name, value] : g_settings) {
    if (name == key) return value.c_str();
  }
  return nullptr;
}

// Turns %XX into one byte with hexadecimal strtol, so a%41b becomes aAb. A % needs two characters
// after it to be decoded, so a trailing %4 is copied unchanged.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(strtol(text.substr(i + 1, 2).c_str(), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Splits "<number> [text]".
std::pair<int, std::string> CodeAndText(const std::string& rest) {
  // "52 bad input" gives {52, "bad input"}, a lone "7" gives {7, ""}, and atoi turns a non-number
  // into 0.
  size_t blank = rest.find(' ');
  int code = atoi(rest.substr(0, blank).c_str());
  return {code, blank == std::string::npos ? "" : rest.substr(blank + 1)};
}

// Parses the script; false with the adapter's error set when the open must fail.
bool ParseScript(const std::string& script, Conversion* conversion) {
  // The MIME type starts as text/plain and applies to every later chunk until the next mime line.
  std::string mime = "text/plain";
  bool nullMime = false;
  size_t start = 0;
  while (start < script.size()) {
    size_t end = script.find('\n', start);
    // A last line without a newline is still parsed.
    if (end == std::string::npos) end = script.size();
    std::string line = script.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    size_t blank = line.find(' ');
    std::string command = line.substr(0, blank);
    std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (command == "mime") {
      // mime - sets nullMime but leaves - as the text; Convert checks the flag.
      nullMime = rest == "-";
      mime = rest;
    } else if (command == "chunk") {
      conversion->chunks.push_back({nullMime, mime, Unescape(rest)});
    } else if (command == "property") {
      size_t equals = rest.find('=');
      conversion->properties.emplace_back(rest.substr(0, equals),
                                          equals == std::string::npos ? "" : rest.substr(equals + 1));
    } else if (command == "sleep") {
      conversion->sleepMs = atoi(rest.c_str());
    } else if (command == "fail") {
      size_t second = rest.find(' ');
      conversion->failResult = atoi(rest.substr(0, second).c_str());
      // "fail 3" yields result 3 with code 0 and no text, while "fail 3 52 oops" yields result 3,
      // code 52 and text oops.
      auto [code, text] = CodeAndText(second == std::string::npos ? "0" : rest.substr(second + 1));
      conversion->failCode = code;
      conversion->failText = text;
    } else if (command == "refuse") {
      auto [code, text] = CodeAndText(rest);
      SetLastConversionErrorText(code, text.c_str());
      // Returning here ignores every later line, and OpenScript then discards the conversion.
      return false;
    } else if (command == "hubfail") {
      auto [code, text] = CodeAndText(rest);
      using HubSetter = int (*)(int, const char*, ...);
      // NopaSetLastError is looked up among the process's global symbols at run time, so the
      // adapter needs no link-time dependency on the hub. If the symbol is absent, only the
      // adapter's own error is set.
      auto setHubError = reinterpret_cast<HubSetter>(dlsym(RTLD_DEFAULT, "NopaSetLastError"));
      if (setHubError != nullptr) setHubError(code, "%s", text.c_str());
      SetLastConversionErrorText(code, "set through the hub");
      return false;
    } else if (command == "closefail") {
      conversion->closeFailCode = atoi(rest.c_str());
    } else {
      // Any other command makes the open fail rather than being ignored.
      SetLastConversionError(AdapterErrorInvalidArgument, "Unknown script line: %s", line.c_str());
      return false;
    }
  }
  return true;
}

// On success the caller owns the returned Conversion until ConversionClose. On a parse failure it
// is deleted here and null is returned.
ConversionHandle OpenScript(int type, const char* name, const std::string& script) {
  auto* conversion = new Conversion;
  conversion->type = type;
  conversion->name = name != nullptr ? name : "";
  if (!ParseScript(script, conversion)) {
    delete conversion;
    return nullptr;
  }
  return conversion;
}

// A setting of 0, a non-number or none means no failure; otherwise SetLastConversionError's result
// is returned. It is marked maybe_unused because its only callers drop out under
// TESTADAPTER_OMIT_OPTIONAL.
[[maybe_unused]] int ConfiguredFailure(const char* key, const char* what) {
  const char* value = Setting(key);
  int code = value != nullptr ? atoi(value) : 0;
  if (code == 0) return 0;
  return SetLastConversionError(code, "%s refused by the test script", what);
}

}  // namespace

#ifndef TESTADAPTER_OMIT_OPTIONAL
KVO_API int InitializeAdapter(void) {
  // The line is logged before the failure check, so even a refused initialization shows its
  // directory.
  LogMessage(5, 0, "testadapter/InitializeAdapter: cwd=%s", CurrentDir().c_str());
  // Only a FailInitialize property that arrived before this call can make it fail.
  if (int code = ConfiguredFailure("FailInitialize", "InitializeAdapter")) return code;
  ClearLastConversionError();
  return 0;
}

KVO_API int UninitializeAdapter(void) {
  LogMessage(5, 0, "testadapter/UninitializeAdapter: cwd=%s", CurrentDir().c_str());
  if (int code = ConfiguredFailure("FailUninitialize", "UninitializeAdapter")) return code;
  return FinishUninitialize();
}

KVO_API int SetLogCallback(LogCallback callback, int level, void* user) {
  return StoreLogCallback(callback, level, user);
}

KVO_API int SetAdapterProperty(const char* key, const char* value) {
  LogMessage(5, 0, "testadapter/SetAdapterProperty: %s=%s cwd=%s", key, value, CurrentDir().c_str());
  // Reject is refused and not stored, after its line has been logged.
  if (strcmp(key, "Reject") == 0) {
    return SetLastConversionError(AdapterErrorInvalidArgument, "Property \"%s\" is not accepted", key);
  }
  g_settings.emplace_back(key, value);
  ClearLastConversionError();
  return 0;
}

KVO_API int SetHitInfo(ConversionHandle handle, const HitInfo* info) {
  if (handle == nullptr || info == nullptr) {
    return SetLastConversionError(AdapterErrorInvalidArgument, "NULL conversion handle supplied to SetHitInfo()");
  }
  std::string words;
  // Words are copied by their given lengths and joined with commas.
  for (int i = 0; i < info->wordCount; ++i) {
    if (i > 0) words += ",";
    words.append(info->words[i].word, static_cast<size_t>(info->words[i].length));
  }
  LogMessage(5, 0, "testadapter/SetHitInfo: %d words: %s", info->wordCount, words.c_str());
  ClearLastConversionError();
  return 0;
}

KVO_API int LoadDotnetFilter(const char* assembly, const char* className) {
  LogMessage(5, 0, "testadapter/LoadDotnetFilter: %s %s", assembly, className);
  if (strcmp(className, "Fail") == 0) {
    return SetLastConversionError(AdapterErrorNotAvailable, ".NET class \"%s\" cannot be loaded", className);
  }
  ClearLastConversionError();
  return 0;
}

KVO_API int LoadJavaFilter(const char* javaVM, const char* jarDir, const char* libDir, const char* classPath,
                           const char* className) {
  // The hub tests match this vm= jars= libs= cp= class= line to see which paths the adapter
  // received.
  LogMessage(5, 0, "testadapter/LoadJavaFilter: vm=%s jars=%s libs=%s cp=%s class=%s", javaVM, jarDir, libDir,
             classPath, className);
  // A class named Fail is how a test makes loading fail.
  if (strcmp(className, "Fail") == 0) {
    return SetLastConversionError(AdapterErrorNotAvailable, "Java class \"%s\" cannot be loaded", className);
  }
  ClearLastConversionError();
  return 0;
}
#endif

KVO_API int GetAdapterApiVersion(void) {
  return TESTADAPTER_API_VERSION;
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

KVO_API int CheckConversion(int outputType, const char* path) {
  LogMessage(5, 0, "testadapter/CheckConversion: type=%d path=%s cwd=%s", outputType, path ? path : "(null)",
             CurrentDir().c_str());
  // Only the text after the last dot counts, compared with case: doc.txt is supported, while
  // doc.TXT and a path without a dot are not.
  const char* dot = path != nullptr ? strrchr(path, '.') : nullptr;
  if (dot != nullptr && strcmp(dot, ".txt") == 0) return static_cast<int>(ConvertAbility::Supported);
  if (dot != nullptr && strcmp(dot, ".maybe") == 0) return static_cast<int>(ConvertAbility::Maybe);
  return static_cast<int>(ConvertAbility::NotSupported);
}

KVO_API ConversionHandle ConversionOpenFile(int outputType, const char* path) {
  LogMessage(5, 0, "testadapter/ConversionOpenFile: type=%d path=%s cwd=%s", outputType, path, CurrentDir().c_str());
  FILE* file = fopen(path, "rb");
  if (file == nullptr) {
    SetLastConversionError(AdapterErrorOpenFailed, "Unable to open file \"%s\"", path);
    return nullptr;
  }
  // The whole file is read as the script, and its path becomes the conversion's name.
  std::string script;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) script.append(buffer, n);
  fclose(file);
  return OpenScript(outputType, path, script);
}

KVO_API ConversionHandle ConversionOpenData(int outputType, const char* name, ReadCallback reader, void* user) {
  // The total size is requested before the null check, guarded, and is only logged.
  int total = reader != nullptr ? reader(nullptr, -1, user) : 0;
  LogMessage(5, 0, "testadapter/ConversionOpenData: type=%d name=%s size=%d", outputType, name ? name : "(null)",
             total);
  if (reader == nullptr) {
    SetLastConversionError(AdapterErrorInvalidArgument, "No reader supplied to ConversionOpenData()");
    return nullptr;
  }
  reader(nullptr, 0, user);
  std::string script;
  unsigned char buffer[7];  // small, so that reads cross the caller's chunks
  int n;
  while ((n = reader(buffer, sizeof(buffer), user)) > 0) script.append(reinterpret_cast<char*>(buffer), n);
  // The loop ends on 0 at the end of data. A negative reader result fails the open and puts that
  // value in the error text.
  if (n < 0) {
    SetLastConversionError(AdapterErrorConversionFailed, "Read error %d", n);
    return nullptr;
  }
  return OpenScript(outputType, name, script);
}

#ifndef TESTADAPTER_OMIT_CONVERT
KVO_API int Convert(ConversionHandle handle, const char* outputPath) {
  if (handle == nullptr) {
    return SetLastConversionError(AdapterErrorInvalidArgument, "NULL conversion handle supplied to Convert()");
  }
  auto* conversion = static_cast<Conversion*>(handle);
  LogMessage(5, 0, "testadapter/Convert: out=[%s] cwd=%s", outputPath ? outputPath : "(null)", CurrentDir().c_str());
  // The sleep comes before the failure check, so a scripted failure still takes the scripted time.
  if (conversion->sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(conversion->sleepMs));
  if (conversion->failResult != 0) {
    SetLastConversionErrorText(conversion->failCode, conversion->failText.c_str());
    return conversion->failResult;
  }
  // Properties go out through the callback before any chunk, and also when the output goes to a
  // file.
  for (const auto& [name, value] : conversion->properties) DeliverProperty(name.c_str(), value.c_str());
  // A null or empty output path streams the chunks with their types through the conversion
  // callback. Otherwise only the bytes are written to that file and the types are dropped.
  if (outputPath == nullptr || outputPath[0] == '\0') {
    for (const Chunk& chunk : conversion->chunks) {
      DeliverOutput(chunk.nullMime ? nullptr : chunk.mime.c_str(),
                    reinterpret_cast<const unsigned char*>(chunk.bytes.data()), static_cast<int>(chunk.bytes.size()));
    }
    return 0;
  }
  FILE* out = fopen(outputPath, "wb");
  if (out == nullptr) return SetLastConversionError(AdapterErrorOpenFailed, "Unable to create \"%s\"", outputPath);
  for (const Chunk& chunk : conversion->chunks) fwrite(chunk.bytes.data(), 1, chunk.bytes.size(), out);
  fclose(out);
  return 0;
}
#endif

KVO_API int ConversionClose(ConversionHandle handle) {
  auto* conversion = static_cast<Conversion*>(handle);
  LogMessage(5, 0, "testadapter/ConversionClose: cwd=%s", CurrentDir().c_str());
  // The failure code is read before the delete, so the handle is freed even when close fails; a
  // null handle closes with 0.
  int failure = conversion != nullptr ? conversion->closeFailCode : 0;
  delete conversion;
  if (failure != 0) return SetLastConversionError(failure, "ConversionClose refused by the test script");
  ClearLastConversionError();
  return 0;
}

KVO_API int GetLastConversionError(char* buffer, int size) {
  return CopyLastConversionError(buffer, size);
}
