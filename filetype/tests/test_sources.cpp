/*
 * Feeds test documents to FileSig_Evaluate in three ways: from memory, from a file written to a
 * temporary directory, or through a read callback. It reports the match as an index into
 * SignatureTable. LogCapture collects a logger's lines for tests to count, and runProgram starts
 * an external tool with a time limit and kills its process group when it finishes or runs over.
 */
#include "test_sources.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "filetype/signatures.h"

extern char** environ;

namespace fixtures {

// The trailing return covers values outside the three enumerators.
const char* viaName(Via via) {
  switch (via) {
    case Via::Memory:
      return "Memory";
    case Via::File:
      return "File";
    case Via::Function:
      return "Function";
  }
  return "?";
}

DocumentSource::DocumentSource(std::string document, Via via, const testsupport::TempDir& dir, const std::string& name)
    : document_(std::move(document)) {
  // The length comes from document_ on every path; Memory and Function read the object's own copy,
  // so the DocumentSource must outlive any use of source_.
  source_.length = document_.size();
  switch (via) {
    case Via::Memory:
      source_.kind = BYTESOURCE_MEMORY;
      source_.source = document_.data();
      break;
    case Via::File:
      // File writes the document under name in dir and opens it for reading; the destructor closes
      // it.
      file_ = fopen(dir.write(name, document_).c_str(), "rb");
      if (file_ == nullptr) throw std::runtime_error("cannot open " + dir.file(name));
      source_.kind = BYTESOURCE_FILE;
      source_.source = file_;
      break;
    case Via::Function:
      source_.kind = BYTESOURCE_FUNCTION;
      // Function passes the static read as the callback and this as its user pointer.
      source_.source = reinterpret_cast<const void*>(&DocumentSource::read);
      source_.user = this;
      break;
  }
}

DocumentSource::~DocumentSource() {
  if (file_ != nullptr) fclose(file_);
}

size_t DocumentSource::read(void* user, void* buffer, uint64_t offset, size_t count) {
  auto* self = static_cast<DocumentSource*>(user);
  // Every request is recorded before the bounds check, so reads past the end still appear in
  // reads_.
  self->reads_.emplace_back(offset, count);
  if (offset >= self->document_.size()) return 0;
  // Reads are clipped at the end: reading 4 bytes at offset 8 of a 10-byte document copies 2.
  size_t n = std::min<size_t>(count, self->document_.size() - offset);
  memcpy(buffer, self->document_.data() + offset, n);
  return n;
}

LogCapture::LogCapture() : logger_(Logger_New(LOG_LEVEL_DEBUG, nullptr, 0)) {
  // Each logged line is appended to lines_, whose address is the callback's user pointer.
  Logger_SetCallback(
      logger_, [](void* user, const char* line) { static_cast<std::vector<std::string>*>(user)->push_back(line); },
      &lines_);
}

LogCapture::~LogCapture() {
  Logger_Delete(logger_);
}

// Counts lines that contain text at least once, not the total number of occurrences.
int LogCapture::count(const std::string& text) const {
  int n = 0;
  for (const std::string& line : lines_)
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

int runProgram(const std::vector<std::string>& argv, std::chrono::seconds limit, const std::string& home) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e)
    if (home.empty() || strncmp(*e, "HOME=", 5) != 0) environment.emplace_back(*e);
  if (!home.empty()) environment.push_back("HOME=" + home);
  std::vector<char*> env;
  for (std::string& e : environment) env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Process group 0 makes the child lead a new group whose id equals its pid, so kill(-pid)
  // reaches it and its descendants.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), env.data());
  posix_spawnattr_destroy(&attr);
  // Returns -1 when the program cannot be started, -2 on timeout, and otherwise its exit status,
  // or -1 if it did not exit normally.
  if (rc != 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    // Polls every 100 ms without blocking, so the deadline can be checked between polls.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(-pid, SIGKILL);  // helpers LibreOffice may have left in the group
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int rowOfContent(const std::string& document, Via via) {
  testsupport::TempDir scratch;
  DocumentSource source(document, via, scratch);
  const SignatureRecord* match = FileSig_Evaluate(source.get(), nullptr);
  return match ? static_cast<int>(match - SignatureTable) : -1;
}

}  // namespace fixtures
