// Longest-match scanner of the JSON parser. White space belongs to the
// neighbouring token (never to a string); the location is the line and
// column of the end of the last token read.
#ifndef BASELIB_SRC_JSON_SCANNER_H
#define BASELIB_SRC_JSON_SCANNER_H

#include <stddef.h>
#include <stdint.h>

namespace baselib::json {

// In the order of the token table that error messages list them in.
enum Token : int {
  kEnd = 0,
  kError,
  kUndefined,
  kInteger,
  kNumber,
  kString,
  kTrue,
  kFalse,
  kNull,
  kObjectBegin,
  kObjectEnd,
  kArrayBegin,
  kArrayEnd,
  kComma,
  kColon,
  kTokenCount
};

const char* tokenName(Token token);

struct Lexeme {
  Token token = kEnd;
  const char* text = nullptr;  // kString: the bytes between the quotes
  size_t length = 0;
  int64_t integer = 0;
  double number = 0;
  const char* failure = nullptr;  // set when the token's value is unusable
};

class Scanner {
public:
  Scanner(const char* data, size_t length) : data_(data), length_(length) {}
  Lexeme next();
  int64_t line() const { return line_; }
  int64_t column() const { return column_; }

private:
  size_t matchCore(size_t at, Lexeme& lexeme) const;
  size_t matchNumber(size_t at, Lexeme& lexeme) const;
  size_t matchString(size_t at) const;
  void advance(size_t end);

  const char* data_;
  size_t length_;
  size_t pos_ = 0;
  int64_t line_ = 1;
  int64_t column_ = 1;
};

}  // namespace baselib::json

#endif
