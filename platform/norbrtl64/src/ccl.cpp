/*
 * Parses one command line of the subset into a CclCommand. A Scanner moves a cursor over the text,
 * and each of its reads skips blanks first. keyword puts the cursor back when the word does not
 * match, so parseCcl can try one keyword after another. Keywords match in any ASCII case. A
 * command is accepted only when nothing but blanks follows it.
 */
#include "ccl.h"

#include "store_paths.h"

namespace norbrtl {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool isNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

class Scanner {
public:
  explicit Scanner(std::string_view text) : s_(text) {}

  void skipBlanks() {
    while (p_ < s_.size() && isBlank(s_[p_])) ++p_;
  }
  bool atEnd() {
    skipBlanks();
    return p_ == s_.size();
  }
  // A run of letters, digits and "_".
  bool name(std::string& out) {
    skipBlanks();
    size_t start = p_;
    while (p_ < s_.size() && isNameChar(s_[p_])) ++p_;
    out = std::string(s_.substr(start, p_ - start));
    return !out.empty();
  }
  bool keyword(const char* word) {
    size_t save = p_;
    std::string w;
    if (name(w) && lowerAscii(w) == lowerAscii(word)) return true;
    p_ = save;
    return false;
  }
  bool symbol(char c) {
    skipBlanks();
    if (p_ < s_.size() && s_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }
  bool number(int& out) {
    skipBlanks();
    size_t start = p_;
    long long v = 0;
    while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') {
      v = v * 10 + (s_[p_] - '0');
      // The bound is checked at each digit, so v never leaves int range; on overflow the cursor
      // stays mid-number and false is returned.
      if (v > 2147483647) return false;
      ++p_;
    }
    out = static_cast<int>(v);
    return p_ > start;
  }
  // A word, a quoted text ("" for one "), either after & for a prefix.
  bool term(std::string& out, bool& prefix) {
    skipBlanks();
    prefix = false;
    if (p_ < s_.size() && s_[p_] == '&') {
      prefix = true;
      ++p_;
    }
    out.clear();
    if (p_ < s_.size() && s_[p_] == '"') {
      ++p_;
      while (p_ < s_.size()) {
        char c = s_[p_++];
        if (c != '"') {
          out.push_back(c);
        } else if (p_ < s_.size() && s_[p_] == '"') {
          out.push_back('"');
          ++p_;
        } else {
          return true;
        }
      }
      return false;  // unterminated
    }
    // An unquoted term runs to the next blank. In FIN TI=&abc the term is abc with prefix set.
    size_t start = p_;
    while (p_ < s_.size() && !isBlank(s_[p_])) ++p_;
    out = std::string(s_.substr(start, p_ - start));
    return !out.empty();
  }

private:
  std::string_view s_;
  size_t p_ = 0;
};

bool condition(Scanner& in, CclCondition& c) {
  return in.name(c.field) && in.symbol('=') && in.term(c.term, c.prefix);
}

}  // namespace

bool parseCcl(std::string_view line, CclCommand& command) {
  command = CclCommand{};
  Scanner in(line);
  if (in.keyword("OPN")) {
    command.kind = CclCommand::Open;
    return in.name(command.store) && in.atEnd();
  }
  if (in.keyword("FIN")) {
    command.kind = CclCommand::Find;
    // Conditions are chained by ANR: FIN TI=x ANR AU=y yields two conditions, and a dangling ANR
    // fails the parse.
    do {
      CclCondition c;
      if (!condition(in, c)) return false;
      command.conditions.push_back(std::move(c));
    } while (in.keyword("ANR"));
    return in.atEnd();
  }
  if (in.keyword("DEL")) {
    if (in.keyword("SXX")) {
      command.kind = CclCommand::DropSets;
    } else if (in.keyword("RXX") && in.keyword("WHR") && in.keyword("SXX")) {
      command.kind = CclCommand::DeleteRecords;
    } else {
      return false;
    }
    return in.symbol('=') && in.number(command.set) && in.atEnd();
  }
  return false;
}

}  // namespace norbrtl
