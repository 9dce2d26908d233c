/*
 * Collects each logger line through a callback under one mutex that every reader also takes. fresh
 * keeps a cursor, seen_, of lines handed out; clear resets it with the list.
 */
#include "log_lines.h"

namespace testsupport {

LogLines::LogLines() {
  logger_ = Logger_New(5, nullptr, 0);
  Logger_SetCallback(logger_, Collect, this);
}

LogLines::~LogLines() {
  Logger_Delete(logger_);
}

void LogLines::Collect(void* self, const char* line) {
  auto* log = static_cast<LogLines*>(self);
  std::lock_guard<std::mutex> hold(log->lock_);
  log->lines_.push_back(line);
}

int LogLines::count(const std::string& fragment) const {
  std::lock_guard<std::mutex> hold(lock_);
  int count = 0;
  // Counts lines, not occurrences: a line holding the fragment twice counts once.
  for (const std::string& line : lines_) count += line.find(fragment) != std::string::npos ? 1 : 0;
  return count;
}

std::vector<std::string> LogLines::lines() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lines_;
}

std::vector<std::string> LogLines::fresh() {
  std::lock_guard<std::mutex> hold(lock_);
  // seen_ never exceeds the size, since only clear shrinks the list and it resets seen_.
  std::vector<std::string> out(lines_.begin() + static_cast<std::ptrdiff_t>(seen_), lines_.end());
  seen_ = lines_.size();
  return out;
}

void LogLines::clear() {
  std::lock_guard<std::mutex> hold(lock_);
  lines_.clear();
  seen_ = 0;
}

void LogLines::print(FILE* out) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (const std::string& line : lines_) fprintf(out, "%s", line.c_str());
}

std::vector<std::string> ItemLines(const std::vector<std::string>& lines, const std::string& id) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& line : lines) {
    // Each "Processing item" line opens a section kept only if it holds id in double quotes, so a
    // matches "a" but not "ab"; lines before the first are dropped.
    if (line.find("Processing item") != std::string::npos) in = line.find("\"" + id + "\"") != std::string::npos;
    if (in) out.push_back(line);
  }
  return out;
}

bool Holds(const std::vector<std::string>& lines, const std::string& fragment) {
  for (const std::string& line : lines) {
    if (line.find(fragment) != std::string::npos) return true;
  }
  return false;
}

}  // namespace testsupport
