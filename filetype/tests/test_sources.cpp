#include "test_sources.h"

#include <cstring>
#include <stdexcept>

namespace fixtures {

const char* viaName(Via via) {
  switch (via) {
    case Via::Memory: return "Memory";
    case Via::File: return "File";
    case Via::Function: return "Function";
  }
  return "?";
}

DocumentSource::DocumentSource(std::string document, Via via, const testsupport::TempDir& dir,
                               const std::string& name)
    : document_(std::move(document)) {
  source_.length = document_.size();
  switch (via) {
    case Via::Memory:
      source_.kind = BYTESOURCE_MEMORY;
      source_.source = document_.data();
      break;
    case Via::File:
      file_ = fopen(dir.write(name, document_).c_str(), "rb");
      if (file_ == nullptr) throw std::runtime_error("cannot open " + dir.file(name));
      source_.kind = BYTESOURCE_FILE;
      source_.source = file_;
      break;
    case Via::Function:
      source_.kind = BYTESOURCE_FUNCTION;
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
  if (offset >= self->document_.size()) return 0;
  size_t n = std::min<size_t>(count, self->document_.size() - offset);
  memcpy(buffer, self->document_.data() + offset, n);
  return n;
}

LogCapture::LogCapture() : logger_(Logger_New(LOG_LEVEL_DEBUG, nullptr, 0)) {
  Logger_SetCallback(
      logger_, [](void* user, const char* line) { static_cast<std::vector<std::string>*>(user)->push_back(line); },
      &lines_);
}

LogCapture::~LogCapture() { Logger_Delete(logger_); }

int LogCapture::count(const std::string& text) const {
  int n = 0;
  for (const std::string& line : lines_)
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

}  // namespace fixtures
