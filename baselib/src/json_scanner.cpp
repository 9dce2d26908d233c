// JSON scanner: tokens with their white space, values of numbers.
#include "json_scanner.h"

#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <string>

namespace baselib::json {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Decimal text to double without regard to the process locale.
double toDouble(const char* text) {
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return cLocale != static_cast<locale_t>(nullptr) ? strtod_l(text, nullptr, cLocale) : strtod(text, nullptr);
}

// An optional minus and decimal digits; false when the value leaves int64.
bool toInteger(const char* text, size_t length, int64_t& out) {
  bool negative = text[0] == '-';
  uint64_t limit = negative ? UINT64_C(9223372036854775808) : UINT64_C(9223372036854775807);
  uint64_t value = 0;
  for (size_t i = negative ? 1 : 0; i < length; ++i) {
    uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
  return true;
}

}  // namespace

const char* tokenName(Token token) {
  static const char* const kNames[kTokenCount] = {"$end",   "error",    "$undefined", "INTEGER",  "NUMBER",
                                                  "STRING", "TRUE_SYM", "FALSE_SYM",  "NULL_SYM", "O_BEGIN",
                                                  "O_END",  "A_BEGIN",  "A_END",      "COMMA",    "COLON"};
  return token >= 0 && token < kTokenCount ? kNames[token] : "$undefined";
}

Lexeme Scanner::next() {
  Lexeme lexeme;
  if (pos_ >= length_) return lexeme;  // $end

  size_t end = 0;
  if (data_[pos_] == '"' || data_[pos_] == '\'') {
    end = matchString(pos_);
    if (end > 0) {
      lexeme.token = kString;
      lexeme.text = data_ + pos_ + 1;
      lexeme.length = end - pos_ - 2;
    }
  } else {
    size_t core = pos_;
    while (core < length_ && isSpace(data_[core])) ++core;
    size_t coreEnd = matchCore(core, lexeme);
    if (coreEnd > 0) {
      end = coreEnd;
      while (end < length_ && isSpace(data_[end])) ++end;
    }
  }
  if (end == 0) {
    // No token fits: the byte stands alone. The grammar accepts it nowhere.
    lexeme = Lexeme{};
    lexeme.token = kUndefined;
    end = pos_ + 1;
  }
  advance(end);
  return lexeme;
}

// The end of the token (without trailing white space) whose text begins at
// at, or 0 when none does.
size_t Scanner::matchCore(size_t at, Lexeme& lexeme) const {
  if (at >= length_) return 0;
  auto word = [&](const char* text, Token token) -> size_t {
    size_t n = strlen(text);
    if (length_ - at < n || memcmp(data_ + at, text, n) != 0) return 0;
    lexeme.token = token;
    return at + n;
  };
  switch (data_[at]) {
    case '{':
      lexeme.token = kObjectBegin;
      return at + 1;
    case '}':
      lexeme.token = kObjectEnd;
      return at + 1;
    case '[':
      lexeme.token = kArrayBegin;
      return at + 1;
    case ']':
      lexeme.token = kArrayEnd;
      return at + 1;
    case ',':
      lexeme.token = kComma;
      return at + 1;
    case ':':
      lexeme.token = kColon;
      return at + 1;
    case 't':
      return word("true", kTrue);
    case 'f':
      return word("false", kFalse);
    case 'n':
      return word("null", kNull);
    default:
      return matchNumber(at, lexeme);
  }
}

size_t Scanner::matchNumber(size_t at, Lexeme& lexeme) const {
  size_t i = at;
  if (i < length_ && data_[i] == '-') ++i;
  if (i < length_ && data_[i] == '0') {
    ++i;
  } else if (i < length_ && data_[i] >= '1' && data_[i] <= '9') {
    while (i < length_ && isDigit(data_[i])) ++i;
  } else {
    return 0;
  }
  const size_t integerEnd = i;
  if (i + 1 < length_ && data_[i] == '.' && isDigit(data_[i + 1])) {
    i += 2;
    while (i < length_ && isDigit(data_[i])) ++i;
  }
  if (i < length_ && (data_[i] == 'e' || data_[i] == 'E')) {
    size_t j = i + 1;
    if (j < length_ && (data_[j] == '+' || data_[j] == '-')) ++j;
    if (j < length_ && isDigit(data_[j])) {
      while (j < length_ && isDigit(data_[j])) ++j;
      i = j;
    }
  }

  if (i == integerEnd) {
    lexeme.token = kInteger;
    if (!toInteger(data_ + at, i - at, lexeme.integer)) lexeme.failure = "integer out of range";
    return i;
  }
  lexeme.token = kNumber;
  std::string text(data_ + at, i - at);
  lexeme.number = toDouble(text.c_str());
  if (!std::isfinite(lexeme.number)) lexeme.failure = "number out of range";
  return i;
}

// A string runs to the first quote that no backslash precedes. Quotes after
// a backslash may also end it; the longest match takes the last of those
// when no plain quote follows. 0 when the string is not closed at all.
size_t Scanner::matchString(size_t at) const {
  const char quote = data_[at];
  size_t lastEscaped = 0;
  const char* p = data_ + at + 1;
  const char* const end = data_ + length_;
  while (p < end) {
    const char* hit = static_cast<const char*>(memchr(p, quote, static_cast<size_t>(end - p)));
    if (hit == nullptr) break;
    const size_t i = static_cast<size_t>(hit - data_);
    if (data_[i - 1] != '\\') return i + 1;
    lastEscaped = i + 1;
    p = hit + 1;
  }
  return lastEscaped;
}

void Scanner::advance(size_t end) {
  const size_t span = end - pos_;
  if (span < 16) {
    for (; pos_ < end; ++pos_) {
      if (data_[pos_] == '\n') {
        ++line_;
        column_ = 0;
      } else {
        ++column_;
      }
    }
    return;
  }
  // Long tokens (strings, mostly): find the line feeds instead of stepping.
  const char* p = data_ + pos_;
  const char* const stop = data_ + end;
  const char* lastBreak = nullptr;
  while (p < stop) {
    const char* hit = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(stop - p)));
    if (hit == nullptr) break;
    ++line_;
    lastBreak = hit;
    p = hit + 1;
  }
  if (lastBreak != nullptr) column_ = stop - (lastBreak + 1);
  else column_ += static_cast<int64_t>(span);
  pos_ = end;
}

}  // namespace baselib::json
