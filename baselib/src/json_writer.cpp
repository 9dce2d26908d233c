// JSON writer: compact text, or indented with one tab per level.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <climits>
#include <string>
#include <vector>

#include "baselib/json.h"
#include "baselib/memory.h"
#include "baselib/numbers.h"

namespace {

// Walks the tree with its own stack of open containers, so that the depth of
// a document is limited by memory, not by the thread's stack.
class Writer {
public:
  explicit Writer(std::string& out) : out_(out) {}

  // Writes one value. afterName, level and started only matter for arrays and objects, which value
  // merely opens and pushes, leaving their items to finish. A level of -1 means compact text; any
  // other level is the tab depth of the current line.
  void value(const TJsonValue* v, bool afterName, int level, bool started) {
    if (v == nullptr) {
      out_ += "null";
      return;
    }
    switch (v->type) {
      case TJSON_BOOL:
        out_ += v->u.boolean != 0 ? "true" : "false";
        break;
      case TJSON_ARRAY:
        array(v->u.array, afterName, level, started);
        break;
      case TJSON_OBJECT:
        object(v->u.object, afterName, level, started);
        break;
      case TJSON_INTEGER: {
        char digits[32];
        // 32 bytes hold the longest int64 text, 20 characters with the sign, plus its NUL.
        int n = snprintf(digits, sizeof digits, "%" PRId64, v->u.integer);
        out_.append(digits, static_cast<size_t>(n));
        break;
      }
      case TJSON_NUMBER: {
        char number[64];
        int n = realconv_ftoa(v->u.number, number, sizeof number);
        // A count beyond the buffer is cut to the 63 bytes that fit, and a zero or negative count
        // appends nothing.
        if (n > static_cast<int>(sizeof number) - 1) n = static_cast<int>(sizeof number) - 1;
        if (n > 0) out_.append(number, static_cast<size_t>(n));
        break;
      }
      case TJSON_STRING:
        out_ += '"';
        if (v->u.string != nullptr) out_ += v->u.string;
        out_ += '"';
        break;
      default:
        out_ += "null";
        break;
    }
  }

  void array(const TJsonArray* a, bool afterName, int level, bool started) {
    open('[', afterName, level, started);
    // A null array is pushed with count 0, so finish closes it at once and it comes out as "[]"; a
    // null object likewise comes out as "{}".
    stack_.push_back(Open{a != nullptr ? a->count : 0, 0, level, false, a, nullptr});
  }

  void object(const TJsonObject* o, bool afterName, int level, bool started) {
    open('{', afterName, level, started);
    stack_.push_back(Open{o != nullptr ? o->count : 0, 0, level, true, nullptr, o});
  }

  // Pretty members start on a new line at their own level. The value follows the colon on the same
  // line, because afterName keeps open from breaking before it.
  void member(const TJsonMember* m, int level) {
    if (level >= 0) lineBreak(level);
    out_ += '"';
    if (m->name != nullptr) out_ += m->name;
    out_ += "\":";
    value(m->value, true, level, true);
  }

  // Writes the items of the open containers and closes them.
  void finish() {
    while (!stack_.empty()) {
      // top is a copy, because value and member may push onto stack_ and move its storage. So next
      // is bumped through back() before they run, and a child container is finished before the
      // parent's next item.
      Open top = stack_.back();
      if (top.next >= top.count) {
        stack_.pop_back();
        // Only a non-empty pretty object puts its closing brace on a line of its own; arrays
        // always close right after their last item. Example at level 0: {"a":1} becomes {,
        // newline, tab, "a":1, newline, }.
        if (top.isObject && top.count > 0 && top.level >= 0) lineBreak(top.level);
        out_ += top.isObject ? '}' : ']';
        continue;
      }
      stack_.back().next++;
      // top.next still holds this item's index, so every item but the first is preceded by a
      // comma.
      if (top.next > 0) out_ += ',';
      int child = top.level >= 0 ? top.level + 1 : -1;
      if (!top.isObject) {
        value(top.array->items[top.next], false, child, true);
      } else {
        const TJsonMember* m = top.object->items[top.next];
        if (m != nullptr) member(m, child);
        else out_ += "null";
      }
    }
  }

private:
  // One container still being written. count is its item count, next is the index of the next item
  // to write, and level is its own depth or -1. Only the pointer matching isObject is read.
  struct Open {
    int32_t count;
    int32_t next;
    int level;
    bool isObject;
    const TJsonArray* array;
    const TJsonObject* object;
  };

  void lineBreak(int level) {
    out_ += '\n';
    out_.append(static_cast<size_t>(level), '\t');
  }

  // A container starts on its own line unless it follows a member name or
  // opens the text.
  void open(char bracket, bool afterName, int level, bool started) {
    // Scalars never break lines, so an array of numbers stays as [1,2,3], while each container
    // nested in an array begins on a fresh line at the child depth.
    if (level >= 0 && !afterName && started) lineBreak(level);
    out_ += bracket;
  }

  std::string& out_;
  std::vector<Open> stack_;
};

// Appends piece to the heap text; the new length, or -1 when memory runs out.
int appendText(char** text, const std::string& piece) {
  size_t old = *text != nullptr ? strlen(*text) : 0;
  size_t total = old + piece.size();
  // The length is returned as int, so a total above INT_MAX fails with -1 before any memory
  // changes.
  if (total > INT_MAX) return -1;
  char* grown = static_cast<char*>(*text != nullptr ? KvoMemRealloc(*text, total + 1) : KvoMemAlloc(total + 1));
  // On failure *text still points to the old, unchanged text.
  if (grown == nullptr) return -1;
  memcpy(grown + old, piece.data(), piece.size());
  grown[total] = '\0';
  *text = grown;
  return static_cast<int>(total);
}

template <typename Write>
int writeInto(char** text, Write write) {
  if (text == nullptr) return 0;
  try {
    std::string piece;
    Writer writer(piece);
    // started tells the writer whether text already held something, so a container at the very
    // start gets no leading line break. Any exception, such as bad_alloc from the string, becomes
    // -1 with *text untouched.
    write(writer, *text != nullptr);
    writer.finish();
    return appendText(text, piece);
  } catch (...) {
    return -1;
  }
}

}  // namespace

int TJsonValue_ToString(const TJsonValue* value, char** text, int afterName, int level) {
  return writeInto(text, [&](Writer& w, bool started) { w.value(value, afterName != 0, level, started); });
}

int TJsonArray_ToString(const TJsonArray* array, char** text, int afterName, int level) {
  return writeInto(text, [&](Writer& w, bool started) { w.array(array, afterName != 0, level, started); });
}

int TJsonObject_ToString(const TJsonObject* object, char** text, int afterName, int level) {
  return writeInto(text, [&](Writer& w, bool started) { w.object(object, afterName != 0, level, started); });
}

int TJsonMember_ToString(const TJsonMember* member, char** text, int level) {
  // A null member appends nothing and reports the current length, or 0 when there is no text.
  if (member == nullptr) return text != nullptr && *text != nullptr ? static_cast<int>(strlen(*text)) : 0;
  return writeInto(text, [&](Writer& w, bool) { w.member(member, level); });
}

int TJsonExpression_ToString(const TJsonExpression* expression, char** text, int pretty) {
  if (text == nullptr) return 0;
  *text = nullptr;
  if (expression == nullptr || expression->root == nullptr) return 0;
  // pretty selects indentation starting at level 0; otherwise level -1 gives compact output.
  return TJsonValue_ToString(expression->root, text, 0, pretty != 0 ? 0 : -1);
}
