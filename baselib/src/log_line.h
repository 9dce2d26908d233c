// The one log line format shared by Logger and the logger classes.
#ifndef BASELIB_SRC_LOG_LINE_H
#define BASELIB_SRC_LOG_LINE_H

#include <cstdarg>
#include <cstddef>

namespace baselib::logging {

// The message of one printf-style call, cut to at most capacity - 1 bytes.
class MessageText {
public:
  MessageText(size_t capacity, const char* fmt, va_list args);
  ~MessageText();
  MessageText(const MessageText&) = delete;
  MessageText& operator=(const MessageText&) = delete;
  const char* text() const { return heap_ != nullptr ? heap_ : small_; }

private:
  char small_[1024];
  char* heap_ = nullptr;
};

// The seven-character level word; seven blanks for 0 and unknown levels.
const char* levelWord(int level);

// "[" date, level word "] ", context ": ", "#code ", message and a line feed
// unless the message holds one. A block from KvoMemAlloc (null when memory
// is short); length receives the line's byte count.
char* buildLogLine(bool withDate, int level, const char* context, int code, const char* message, size_t* length);

}  // namespace baselib::logging

#endif
