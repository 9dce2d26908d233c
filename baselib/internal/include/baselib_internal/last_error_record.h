// One last error of a component (the filter hub, each adapter library): a
// code and a text, with the copy rule its getter answers by. Process-wide
// records are plain globals, unlocked, as their owners serve one call at a time.
#ifndef BASELIB_INTERNAL_LAST_ERROR_RECORD_H
#define BASELIB_INTERNAL_LAST_ERROR_RECORD_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace baselib {

// Room for a text formatted before it is stored; the store keeps less.
inline constexpr size_t kErrorFormatSize = 2048;

// Copies text into buffer by the getters' rule: whole when shorter than
// size - 1 characters, else cut to size - 2. Nothing is written outside
// buffer[0 .. size-1], also for sizes 0 and 1.
inline void copyErrorText(const char* text, char* buffer, int size) {
  if (buffer == nullptr || size < 1) return;
  if (text == nullptr) text = "";
  size_t length = std::strlen(text);
  size_t room = static_cast<size_t>(size);
  if (length >= room - 1) length = room >= 2 ? room - 2 : 0;
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
}

class LastErrorRecord {
public:
  static constexpr size_t kTextSize = 512;

  // The code always; the text unchanged, never read as a format. A text of
  // 511 characters fits whole, a longer one keeps its first 510. Returns code.
  int32_t store(int32_t errorCode, const char* message) {
    code_ = errorCode;
    if (message == nullptr) message = "";
    size_t length = std::strlen(message);
    if (length >= kTextSize) length = kTextSize - 2;
    std::memcpy(text_, message, length);
    text_[length] = '\0';
    return errorCode;
  }
  void clear() { store(0, ""); }

  int32_t code() const { return code_; }
  const char* text() const { return text_; }

  // The getter's answer: the code, and the text copied by copyErrorText.
  int32_t copyOut(char* buffer, int size) const {
    copyErrorText(text_, buffer, size);
    return code_;
  }

private:
  int32_t code_ = 0;
  char text_[kTextSize] = {};
};

}  // namespace baselib

#endif
