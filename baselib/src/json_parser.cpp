// JSON parser: an LALR(1) automaton over the scanner's tokens. Every state
// that reduces does so without looking ahead, so a syntax error shows in a
// state that shifts, and its expected tokens are those it can shift.
#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "baselib/json.h"
#include "baselib/memory.h"
#include "json_internal.h"
#include "json_scanner.h"

namespace baselib::json {
namespace {

enum Symbol { kStart, kObject, kArray, kMembers, kPair, kElements, kValue };

// The states, named by the item they stand for.
enum State : int {
  sBegin = 0,      // . START $end
  sStartDone,      // START . $end
  sObjectOpen,     // O_BEGIN . (O_END | MEMBERS O_END)
  sArrayOpen,      // A_BEGIN . (A_END | ELEMENTS A_END)
  sStartObject,    // START: OBJECT .
  sStartArray,     // START: ARRAY .
  sObjectEmpty,    // OBJECT: O_BEGIN O_END .
  sPairName,       // PAIR: STRING . COLON VALUE
  sObjectMembers,  // OBJECT: O_BEGIN MEMBERS . O_END, MEMBERS: MEMBERS . COMMA PAIR
  sMembersFirst,   // MEMBERS: PAIR .
  sPairColon,      // PAIR: STRING COLON . VALUE
  sObjectFull,     // OBJECT: O_BEGIN MEMBERS O_END .
  sMembersComma,   // MEMBERS: MEMBERS COMMA . PAIR
  sValueString,    // VALUE: STRING .
  sValueNumber,    // VALUE: NUMBER .
  sValueInteger,   // VALUE: INTEGER .
  sValueTrue,      // VALUE: TRUE_SYM .
  sValueFalse,     // VALUE: FALSE_SYM .
  sValueNull,      // VALUE: NULL_SYM .
  sPairDone,       // PAIR: STRING COLON VALUE .
  sValueObject,    // VALUE: OBJECT .
  sValueArray,     // VALUE: ARRAY .
  sMembersNext,    // MEMBERS: MEMBERS COMMA PAIR .
  sArrayEmpty,     // ARRAY: A_BEGIN A_END .
  sArrayElements,  // ARRAY: A_BEGIN ELEMENTS . A_END, ELEMENTS: ELEMENTS . COMMA VALUE
  sElementsFirst,  // ELEMENTS: VALUE .
  sArrayFull,      // ARRAY: A_BEGIN ELEMENTS A_END .
  sElementsComma,  // ELEMENTS: ELEMENTS COMMA . VALUE
  sElementsNext,   // ELEMENTS: ELEMENTS COMMA VALUE .
  kStateCount
};

constexpr int kNone = -1;
constexpr int kAccept = -2;

// Where a value may begin.
int shiftValue(Token token) {
  switch (token) {
    case kString:
      return sValueString;
    case kNumber:
      return sValueNumber;
    case kInteger:
      return sValueInteger;
    case kTrue:
      return sValueTrue;
    case kFalse:
      return sValueFalse;
    case kNull:
      return sValueNull;
    case kObjectBegin:
      return sObjectOpen;
    case kArrayBegin:
      return sArrayOpen;
    default:
      return kNone;
  }
}

// The state after shifting token, kAccept, or kNone (a syntax error).
int shift(int state, Token token) {
  switch (state) {
    case sBegin:
      return token == kObjectBegin ? sObjectOpen : token == kArrayBegin ? sArrayOpen : kNone;
    case sStartDone:
      return token == kEnd ? kAccept : kNone;
    case sObjectOpen:
      return token == kObjectEnd ? sObjectEmpty : token == kString ? sPairName : kNone;
    case sPairName:
      return token == kColon ? sPairColon : kNone;
    case sObjectMembers:
      return token == kObjectEnd ? sObjectFull : token == kComma ? sMembersComma : kNone;
    case sMembersComma:
      return token == kString ? sPairName : kNone;
    case sArrayOpen:
      return token == kArrayEnd ? sArrayEmpty : shiftValue(token);
    case sArrayElements:
      return token == kArrayEnd ? sArrayFull : token == kComma ? sElementsComma : kNone;
    case sPairColon:
    case sElementsComma:
      return shiftValue(token);
    default:
      return kNone;
  }
}

struct Rule {
  Symbol symbol;
  int length;
};

// The rule that a state reduces by; length 0 marks a state that shifts.
inline Rule ruleOf(int state) {
  switch (state) {
    case sStartObject:
    case sStartArray:
      return {kStart, 1};
    case sObjectEmpty:
      return {kObject, 2};
    case sObjectFull:
      return {kObject, 3};
    case sMembersFirst:
      return {kMembers, 1};
    case sMembersNext:
      return {kMembers, 3};
    case sPairDone:
      return {kPair, 3};
    case sArrayEmpty:
      return {kArray, 2};
    case sArrayFull:
      return {kArray, 3};
    case sElementsFirst:
      return {kElements, 1};
    case sElementsNext:
      return {kElements, 3};
    case sValueString:
    case sValueNumber:
    case sValueInteger:
    case sValueTrue:
    case sValueFalse:
    case sValueNull:
    case sValueObject:
    case sValueArray:
      return {kValue, 1};
    default:
      return {kStart, 0};
  }
}

int gotoState(int state, Symbol symbol) {
  switch (symbol) {
    case kStart:
      return sStartDone;
    case kObject:
      return state == sBegin ? sStartObject : sValueObject;
    case kArray:
      return state == sBegin ? sStartArray : sValueArray;
    case kMembers:
      return sObjectMembers;
    case kPair:
      return state == sMembersComma ? sMembersNext : sMembersFirst;
    case kElements:
      return sArrayElements;
    case kValue:
      return state == sPairColon ? sPairDone : state == sElementsComma ? sElementsNext : sElementsFirst;
  }
  return kNone;
}

// What an entry of the parser's stack holds: a token's value, or the node
// that its symbol built.
enum class Held : uint8_t { kNothing, kValue, kArray, kObject, kMember };

// One entry of the parser's stack: a state and what its symbol built. Kept
// small: a document's parse moves entries on and off the stack for every
// token.
struct Entry {
  int state = sBegin;
  Held held = Held::kNothing;
  const char* text = nullptr;  // a string token's bytes
  size_t length = 0;
  union {
    int64_t integer;
    double number;
    void* node;
  } u = {0};

  TJsonValue* value() const { return held == Held::kValue ? static_cast<TJsonValue*>(u.node) : nullptr; }
  TJsonArray* array() const { return held == Held::kArray ? static_cast<TJsonArray*>(u.node) : nullptr; }
  TJsonObject* object() const { return held == Held::kObject ? static_cast<TJsonObject*>(u.node) : nullptr; }
  TJsonMember* member() const { return held == Held::kMember ? static_cast<TJsonMember*>(u.node) : nullptr; }
  // Hands the node over: the entry no longer owns it.
  void* take() {
    held = Held::kNothing;
    void* node = u.node;
    u.node = nullptr;
    return node;
  }
  void hold(Held kind, void* node) {
    held = node != nullptr ? kind : Held::kNothing;
    u.node = node;
  }
};

void release(Entry& e) {
  switch (e.held) {
    case Held::kValue:
      TJsonValue_Delete(e.value());
      break;
    case Held::kArray:
      TJsonArray_Delete(e.array());
      break;
    case Held::kObject:
      TJsonObject_Delete(e.object());
      break;
    case Held::kMember:
      TJsonMember_Delete(e.member());
      break;
    case Held::kNothing:
      break;
  }
  e.held = Held::kNothing;
}

class Parser {
public:
  Parser(const char* data, size_t length) : scanner_(data, length), stack_(spareStack()) { stack_.clear(); }
  ~Parser() {
    for (Entry& e : stack_) release(e);
    stack_.clear();
    // The thread keeps a small stack for its next parse; a deep document's
    // stack is given back.
    if (stack_.capacity() > kKeptEntries) std::vector<Entry>().swap(stack_);
  }

  // The document's root value, or null with message() set.
  TJsonValue* run();
  const std::string& message() const { return message_; }
  int64_t line() const { return scanner_.line(); }
  int64_t column() const { return scanner_.column(); }

private:
  bool deepEnough();
  bool reduce(int state);
  void syntaxError(int state, Token token);

  static constexpr size_t kKeptEntries = 256;
  // One stack per thread, reused by its parses (a parse never starts another).
  static std::vector<Entry>& spareStack() {
    static thread_local std::vector<Entry> spare;
    return spare;
  }

  Scanner scanner_;
  std::vector<Entry>& stack_;
  std::string message_;
};

bool Parser::deepEnough() {
  // The stack holds fewer than TJSON_MAX_PARSER_DEPTH states.
  if (stack_.size() >= TJSON_MAX_PARSER_DEPTH) {
    message_ = "memory exhausted";
    return false;
  }
  return true;
}

TJsonValue* Parser::run() {
  stack_.reserve(16);
  stack_.push_back(Entry{});
  bool haveLookahead = false;
  Lexeme lookahead;
  for (;;) {
    int state = stack_.back().state;
    if (ruleOf(state).length > 0) {
      if (!reduce(state)) return nullptr;
      continue;
    }
    if (!haveLookahead) {
      lookahead = scanner_.next();
      haveLookahead = true;
      if (lookahead.failure != nullptr) {
        message_ = lookahead.failure;
        return nullptr;
      }
    }
    int target = shift(state, lookahead.token);
    if (target == kAccept) return static_cast<TJsonValue*>(stack_.back().take());
    if (target == kNone) {
      syntaxError(state, lookahead.token);
      return nullptr;
    }
    // Built in place: a copy of an entry just written would wait on its stores.
    Entry& entry = stack_.emplace_back();
    entry.state = target;
    entry.text = lookahead.text;
    entry.length = lookahead.length;
    if (lookahead.token == kInteger) entry.u.integer = lookahead.integer;
    else if (lookahead.token == kNumber) entry.u.number = lookahead.number;
    haveLookahead = false;
    if (!deepEnough()) return nullptr;
  }
}

bool Parser::reduce(int state) {
  const Rule rule = ruleOf(state);
  Entry* rhs = &stack_[stack_.size() - static_cast<size_t>(rule.length)];
  Entry result;
  bool ok = true;
  switch (state) {
    case sStartObject:
    case sValueObject: {
      TJsonValue* value = TJsonValue_NewObject(rhs[0].object());
      if ((ok = value != nullptr)) rhs[0].take();
      result.hold(Held::kValue, value);
      break;
    }
    case sStartArray:
    case sValueArray: {
      TJsonValue* value = TJsonValue_NewArray(rhs[0].array());
      if ((ok = value != nullptr)) rhs[0].take();
      result.hold(Held::kValue, value);
      break;
    }
    case sObjectEmpty:
      result.hold(Held::kObject, TJsonObject_New());
      ok = result.held != Held::kNothing;
      break;
    case sObjectFull:
      result.hold(Held::kObject, rhs[1].take());
      break;
    case sArrayEmpty:
      result.hold(Held::kArray, TJsonArray_New());
      ok = result.held != Held::kNothing;
      break;
    case sArrayFull:
      result.hold(Held::kArray, rhs[1].take());
      break;
    case sMembersFirst: {
      TJsonObject* object = TJsonObject_New();
      result.hold(Held::kObject, object);
      ok = object != nullptr && TJsonObject_Append(object, rhs[0].member());
      if (ok) rhs[0].take();
      break;
    }
    case sMembersNext:
      ok = TJsonObject_Append(rhs[0].object(), rhs[2].member()) != 0;
      if (ok) {
        rhs[2].take();
        result.hold(Held::kObject, rhs[0].take());
      }
      break;
    case sElementsFirst: {
      TJsonArray* array = TJsonArray_New();
      result.hold(Held::kArray, array);
      ok = array != nullptr && TJsonArray_Append(array, rhs[0].value());
      if (ok) rhs[0].take();
      break;
    }
    case sElementsNext:
      ok = TJsonArray_Append(rhs[0].array(), rhs[2].value()) != 0;
      if (ok) {
        rhs[2].take();
        result.hold(Held::kArray, rhs[0].take());
      }
      break;
    case sPairDone: {
      TJsonMember* member = newMember(rhs[0].text, rhs[0].length, rhs[2].value());
      if ((ok = member != nullptr)) rhs[2].take();
      result.hold(Held::kMember, member);
      break;
    }
    case sValueString:
      result.hold(Held::kValue, newStringValue(rhs[0].text, rhs[0].length));
      ok = result.held != Held::kNothing;
      break;
    case sValueNumber:
      result.hold(Held::kValue, TJsonValue_NewNumber(rhs[0].u.number));
      ok = result.held != Held::kNothing;
      break;
    case sValueInteger:
      result.hold(Held::kValue, TJsonValue_NewInteger(rhs[0].u.integer));
      ok = result.held != Held::kNothing;
      break;
    case sValueTrue:
    case sValueFalse:
      result.hold(Held::kValue, TJsonValue_NewBool(state == sValueTrue));
      ok = result.held != Held::kNothing;
      break;
    case sValueNull:
      result.hold(Held::kValue, TJsonValue_NewNull());
      ok = result.held != Held::kNothing;
      break;
    default:
      break;
  }
  if (!ok) {
    release(result);
    message_ = "memory exhausted";
    return false;
  }
  for (int i = 0; i < rule.length; ++i) {
    release(stack_.back());
    stack_.pop_back();
  }
  const int next = gotoState(stack_.back().state, rule.symbol);
  Entry& entry = stack_.emplace_back();
  entry.state = next;
  entry.hold(result.held, result.u.node);
  return deepEnough();
}

void Parser::syntaxError(int state, Token token) {
  Token expected[4];
  int count = 0;
  for (int t = kEnd; t < kTokenCount; ++t) {
    if (shift(state, static_cast<Token>(t)) == kNone) continue;
    if (count == 4) {
      count = 5;
      break;
    }
    expected[count++] = static_cast<Token>(t);
  }
  message_ = "syntax error, unexpected ";
  message_ += tokenName(token);
  if (count > 4) return;
  for (int i = 0; i < count; ++i) {
    message_ += i == 0 ? ", expecting " : " or ";
    message_ += tokenName(expected[i]);
  }
}

char* errorText(int64_t line, int64_t column, const std::string& message) {
  char prefix[64];
  int n = snprintf(prefix, sizeof prefix, "line #%" PRId64 ".%" PRId64 ": ", line, column);
  size_t total = static_cast<size_t>(n) + message.size();
  char* text = static_cast<char*>(KvoMemAlloc(total + 1));
  if (text == nullptr) return nullptr;
  memcpy(text, prefix, static_cast<size_t>(n));
  memcpy(text + n, message.data(), message.size());
  return text;
}

TJsonExpression* parseBytes(const char* data, size_t length) {
  TJsonExpression* expression = TJsonExpression_New();
  if (expression == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  try {
    Parser parser(data, length);
    expression->root = parser.run();
    if (expression->root == nullptr) {
      expression->error = errorText(parser.line(), parser.column(), parser.message());
      if (expression->error == nullptr) throw std::bad_alloc();
    }
  } catch (...) {
    TJsonExpression_Delete(expression);
    errno = ENOMEM;
    return nullptr;
  }
  return expression;
}

}  // namespace
}  // namespace baselib::json

TJsonExpression* TJsonExpression_Parse(const char* text, size_t len) {
  if (text == nullptr) len = 0;
  while (len > 0) {
    char c = text[len - 1];
    if (c != '\0' && c != '\t' && c != '\n' && c != '\r' && c != ' ') break;
    --len;
  }
  return baselib::json::parseBytes(text != nullptr ? text : "", len);
}

TJsonExpression* TJsonExpression_ParseStream(FILE* stream) {
  if (stream == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  std::string input;
  try {
    char block[8192];
    size_t got;
    while ((got = fread(block, 1, sizeof block, stream)) > 0) input.append(block, got);
  } catch (...) {
    errno = ENOMEM;
    return nullptr;
  }
  if (ferror(stream)) {
    // A stream that cannot be read to its end gives no document.
    int code = errno;
    TJsonExpression* expression = TJsonExpression_New();
    if (expression == nullptr) return nullptr;
    std::string message = "read error: ";
    message += strerror(code);
    expression->error = static_cast<char*>(KvoMemAlloc(message.size() + 1));
    if (expression->error != nullptr) memcpy(expression->error, message.data(), message.size());
    return expression;
  }
  return baselib::json::parseBytes(input.data(), input.size());
}

int TJsonExpression_ParseFile(TJsonExpression** out, const char* path) {
  if (out == nullptr || path == nullptr) return 22;
  FILE* file = fopen(path, "rbe");
  if (file == nullptr) return errno;
  *out = TJsonExpression_ParseStream(file);
  fclose(file);
  return *out != nullptr ? 0 : 124;
}
