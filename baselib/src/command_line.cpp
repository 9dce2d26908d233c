// Splitting one command line into arguments by the Windows quoting rules.
#include "baselib/process.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// The program name: quotes group blanks, backslashes are plain characters.
const char* parseProgram(const char* p, std::string& out) {
  bool quoted = false;
  for (; *p != '\0' && (quoted || !isBlank(*p)); ++p) {
    if (*p == '"') quoted = !quoted;
    else out += *p;
  }
  return p;
}

// One argument: 2n backslashes before a quote give n backslashes and a
// quote that opens or closes; 2n+1 give n and a literal quote; "" inside
// quotes gives a literal quote; other backslashes stand for themselves.
const char* parseArgument(const char* p, std::string& out) {
  bool quoted = false;
  for (;;) {
    size_t slashes = 0;
    while (*p == '\\') {
      ++p;
      ++slashes;
    }
    bool copy = true;
    if (*p == '"') {
      if (slashes % 2 == 0) {
        if (quoted && p[1] == '"') {
          ++p;
        } else {
          copy = false;
          quoted = !quoted;
        }
      }
      slashes /= 2;
    }
    out.append(slashes, '\\');
    if (*p == '\0' || (!quoted && isBlank(*p))) return p;
    if (copy) out += *p;
    ++p;
  }
}

}  // namespace

KVO_API int KvoSplitCommandLine(const char* cmdline, int* argc, char*** argv) {
  if (argc != nullptr) *argc = 0;
  if (argv != nullptr) *argv = nullptr;
  if (cmdline == nullptr || argc == nullptr || argv == nullptr) return -1;
  const char* p = cmdline;
  while (isBlank(*p)) ++p;
  if (*p == '\0') return -1;

  std::vector<std::string> args(1);
  p = parseProgram(p, args[0]);
  for (;;) {
    while (isBlank(*p)) ++p;
    if (*p == '\0') break;
    args.emplace_back();
    p = parseArgument(p, args.back());
  }

  // One block holds the vector and its texts, so one free releases all.
  size_t bytes = sizeof(char*) * (args.size() + 1);
  for (const std::string& arg : args) bytes += arg.size() + 1;
  auto** vector = static_cast<char**>(malloc(bytes));
  if (vector == nullptr) return -1;
  char* text = reinterpret_cast<char*>(vector + args.size() + 1);
  for (size_t i = 0; i < args.size(); ++i) {
    vector[i] = text;
    memcpy(text, args[i].c_str(), args[i].size() + 1);
    text += args[i].size() + 1;
  }
  vector[args.size()] = nullptr;
  *argc = static_cast<int>(args.size());
  *argv = vector;
  return 0;
}

KVO_API void KvoFreeArgv(char** argv) {
  free(argv);
}
