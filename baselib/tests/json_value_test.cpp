/*
 * Builds JSON trees by hand and checks the value layer under the parser. It covers string and name
 * normalisation on creation, scalar and double writing, doubling array growth, member lookup,
 * replacement and removal, indented versus compact writing, appending to an existing text, deep
 * clones and root replacement. Containers take the values and members appended to them, so each
 * test deletes only the outermost value, array, object or expression; written texts are freed with
 * KvoMemFree. The last test builds 20000 levels on a 256 KiB stack.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "baselib/json.h"
#include "baselib/memory.h"

namespace {

// Creates a string value from text and len (-1 for the whole text in these cases) and returns the
// stored text, which holds the normalised form.
std::string stored(const char* text, int len = -1) {
  TJsonValue* v = TJsonValue_NewStringL(text, len);
  EXPECT_NE(v, nullptr);
  if (v == nullptr) return "<null>";
  std::string s = v->u.string;
  TJsonValue_Delete(v);
  return s;
}

// Level -1 writes compact and 0 or more writes indented; the 0 flag marks a value not preceded by
// a member name.
std::string written(const TJsonValue* v, int level = -1) {
  char* text = nullptr;
  TJsonValue_ToString(v, &text, 0, level);
  std::string s = text != nullptr ? text : "<null>";
  KvoMemFree(text);
  return s;
}

// The member takes ownership of value; a null name gives nullptr and leaves the value with the
// caller.
TJsonMember* member(const char* name, TJsonValue* value) {
  return TJsonMember_New(name, value);
}

// {"a":[1,2],"b":{"c":null},"e":{}}
TJsonValue* sampleObject() {
  // The returned value owns everything built here, so callers delete it once.
  TJsonArray* a = TJsonArray_New();
  TJsonArray_Append(a, TJsonValue_NewInt(1));
  TJsonArray_Append(a, TJsonValue_NewInt(2));
  TJsonObject* b = TJsonObject_New();
  TJsonObject_Append(b, member("c", TJsonValue_NewNull()));
  TJsonObject* root = TJsonObject_New();
  TJsonObject_Append(root, member("a", TJsonValue_NewArray(a)));
  TJsonObject_Append(root, member("b", TJsonValue_NewObject(b)));
  TJsonObject_Append(root, member("e", TJsonValue_NewObject(TJsonObject_New())));
  return TJsonValue_NewObject(root);
}

}  // namespace

TEST(JsonValue, StringsAreStoredEscaped) {
  struct Case {
    const char* text;
    int len;
    const char* expected;
  };
  // Strings are stored escaped: bare quotes and control characters gain a backslash, existing
  // escapes are kept, and one enclosing pair of double quotes is stripped; an explicit length cuts
  // the text.
  const Case cases[] = {
      {"a\"b", -1, "a\\\"b"},    // a bare quote gets a backslash
      {"a\\\"b", -1, "a\\\"b"},  // an escaped one stays
      {"a\tb", -1, "a\\tb"},
      {"\b\n\r", -1, "\\b\\n\\r"},
      {"\"quoted\"", -1, "quoted"},  // enclosing double quotes go
      {"'single'", -1, "'single'"},  // single quotes stay
      {"\"", -1, "\\\""},            // one byte is not a pair
      {"\"\"", -1, ""},
      {"abcdef", 3, "abc"},
      {"ab\0cd", 5, "ab"},  // the copy ends at a NUL
      {"\\\\", -1, "\\\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(stored(c.text, c.len), c.expected) << c.text;
  // A null pointer with a length still yields a value holding the empty string.
  EXPECT_EQ(stored(nullptr, 5), "");
  TJsonValue* v = TJsonValue_NewString("x\"y");
  // The writer adds enclosing quotes and does not escape the stored backslash again.
  EXPECT_EQ(written(v), "\"x\\\"y\"");
  TJsonValue_Delete(v);
}

TEST(JsonValue, MembersLoseOnePairOfQuotes) {
  struct Case {
    const char* name;
    const char* expected;
  };
  // Only a matching pair of the same quote kind is stripped; a mismatched pair or a lone quote
  // stays.
  const Case cases[] = {{"\"a\"", "a"}, {"'a'", "a"}, {"'a\"", "'a\""}, {"\"", "\""}, {"''", ""}, {"plain", "plain"}};
  for (const Case& c : cases) {
    TJsonMember* m = TJsonMember_New(c.name, TJsonValue_NewNull());
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->name, c.expected) << c.name;
    TJsonMember_Delete(m);
  }
  TJsonValue* keep = TJsonValue_NewNull();
  EXPECT_EQ(TJsonMember_New(nullptr, keep), nullptr);
  TJsonValue_Delete(keep);  // still the caller's
}

TEST(JsonValue, ScalarsAndNumbers) {
  struct Case {
    TJsonValue* value;
    const char* text;
  };
  // Doubles keep a fraction even when whole (3 as 3.0) and add no stray digits (1.05); the indent
  // level does not change a scalar.
  const Case cases[] = {
      {TJsonValue_NewNull(), "null"},
      {TJsonValue_NewBool(7), "true"},
      {TJsonValue_NewBool(0), "false"},
      {TJsonValue_NewInt(-5), "-5"},
      {TJsonValue_NewInteger(INT64_MIN), "-9223372036854775808"},
      {TJsonValue_NewNumber(3), "3.0"},
      {TJsonValue_NewNumber(0.125), "0.125"},
      {TJsonValue_NewNumber(-2.5), "-2.5"},
      {TJsonValue_NewNumber(1.05), "1.05"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(written(c.value), c.text);
    EXPECT_EQ(written(c.value, 0), c.text);
    TJsonValue_Delete(c.value);
  }
  // A nonzero bool argument is stored as 1.
  TJsonValue* b = TJsonValue_NewBool(2);
  EXPECT_EQ(b->u.boolean, 1);
  TJsonValue_Delete(b);
}

TEST(JsonValue, ContainersDoubleWhenFull) {
  TJsonArray* a = TJsonArray_New();
  ASSERT_NE(a, nullptr);
  // Capacity starts at 10 and doubles when an append fills it: the 10th element takes it to 20 and
  // the 20th to 40. By 5000 elements it has doubled to 10 * 2^9 = 5120.
  EXPECT_EQ(a->capacity, 10);
  for (int i = 1; i <= 9; ++i) TJsonArray_Append(a, TJsonValue_NewInt(i));
  EXPECT_EQ(a->capacity, 10);
  TJsonArray_Append(a, TJsonValue_NewInt(10));
  EXPECT_EQ(a->capacity, 20);
  for (int i = 11; i <= 20; ++i) TJsonArray_Append(a, TJsonValue_NewInt(i));
  EXPECT_EQ(a->capacity, 40);
  for (int i = 21; i <= 5000; ++i) TJsonArray_Append(a, TJsonValue_NewInt(i));
  EXPECT_EQ(a->capacity, 5120);
  EXPECT_EQ(a->count, 5000);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(a->items[i]->u.integer, i + 1);
  // Appending to a null array returns 0.
  EXPECT_EQ(TJsonArray_Append(nullptr, nullptr), 0);
  TJsonArray_Delete(a);
}

TEST(JsonValue, ObjectMembers) {
  TJsonObject* o = TJsonObject_New();
  TJsonObject_Append(o, member("a", TJsonValue_NewInt(1)));
  TJsonObject_Append(o, member("b", TJsonValue_NewInt(2)));
  TJsonObject_Append(o, member("c", TJsonValue_NewInt(3)));
  // Lookup is case-sensitive; a null name or a null object gives nullptr.
  EXPECT_EQ(TJsonObject_GetMember(o, "B"), nullptr);
  EXPECT_EQ(TJsonObject_GetMember(o, nullptr), nullptr);
  EXPECT_EQ(TJsonObject_GetMember(nullptr, "a"), nullptr);

  // Replacing keeps the position of the member it replaces.
  TJsonMember* b2 = member("b", TJsonValue_NewInt(20));
  // Replace returns 1, keeps the count and puts the new member in the old member's slot.
  EXPECT_EQ(TJsonObject_Replace(o, b2), 1);
  EXPECT_EQ(o->count, 3);
  EXPECT_EQ(o->items[1], b2);
  EXPECT_EQ(TJsonObject_Replace(o, b2), 1);  // already there: no change
  EXPECT_EQ(TJsonObject_GetMember(o, "b"), b2);
  // A name not yet present is appended, taking the count to 4.
  TJsonObject_Replace(o, member("d", TJsonValue_NewInt(4)));
  EXPECT_EQ(o->count, 4);

  // Removing by name closes the gap and keeps the order of the rest.
  TJsonObject_DeleteMember(o, "b");
  ASSERT_EQ(o->count, 3);
  EXPECT_STREQ(o->items[0]->name, "a");
  EXPECT_STREQ(o->items[1]->name, "c");
  EXPECT_STREQ(o->items[2]->name, "d");
  TJsonObject_DeleteMember(o, "missing");
  TJsonObject_DeleteMemberByRef(o, o->items[0]);
  TJsonMember* stranger = member("x", nullptr);
  // A member that is not in the object changes nothing and stays the caller's to delete.
  TJsonObject_DeleteMemberByRef(o, stranger);
  EXPECT_EQ(o->count, 2);
  EXPECT_STREQ(o->items[0]->name, "c");
  TJsonMember_Delete(stranger);

  TJsonValue* v = TJsonValue_NewObject(o);
  EXPECT_EQ(written(v), "{\"c\":3,\"d\":4}");
  TJsonValue_Delete(v);
}

TEST(JsonValue, IndentedAndCompactOutput) {
  TJsonValue* v = sampleObject();
  EXPECT_EQ(written(v), "{\"a\":[1,2],\"b\":{\"c\":null},\"e\":{}}");
  TJsonExpression* e = TJsonExpression_New();
  // The object moves into the expression and the value's pointer is cleared before the delete, so
  // the object is not freed twice.
  TJsonExpression_SetRoot(e, TJSON_OBJECT, v->u.object);
  v->u.object = nullptr;
  TJsonValue_Delete(v);

  char* text = nullptr;
  // Flag 1 indents with tabs: each member on its own line, a nested object one level deeper, empty
  // objects as {} and scalar arrays on one line; the return equals the written length.
  int n = TJsonExpression_ToString(e, &text, 1);
  EXPECT_STREQ(text, "{\n\t\"a\":[1,2],\n\t\"b\":{\n\t\t\"c\":null\n\t},\n\t\"e\":{}\n}");
  EXPECT_EQ(n, static_cast<int>(strlen(text)));
  KvoMemFree(text);
  // A null out pointer gives 0.
  EXPECT_EQ(TJsonExpression_ToString(e, nullptr, 1), 0);
  TJsonExpression_Delete(e);

  // Containers inside arrays start on their own lines; empty ones stay closed.
  TJsonArray* outer = TJsonArray_New();
  TJsonArray* inner = TJsonArray_New();
  TJsonArray_Append(inner, TJsonValue_NewInt(1));
  TJsonArray_Append(outer, TJsonValue_NewArray(inner));
  TJsonArray_Append(outer, TJsonValue_NewObject(TJsonObject_New()));
  TJsonArray_Append(outer, TJsonValue_NewString("s"));
  TJsonValue* arr = TJsonValue_NewArray(outer);
  // At level 0 a nested array or object starts on a new line one tab deeper, but a following
  // scalar does not, so "s" stays on the line of {}.
  EXPECT_EQ(written(arr, 0), "[\n\t[1],\n\t{},\"s\"]");
  EXPECT_EQ(written(arr, -1), "[[1],{},\"s\"]");
  TJsonValue_Delete(arr);

  TJsonValue* emptyArray = TJsonValue_NewArray(TJsonArray_New());
  EXPECT_EQ(written(emptyArray, 0), "[]");
  EXPECT_EQ(written(emptyArray, -1), "[]");
  TJsonValue_Delete(emptyArray);
}

TEST(JsonValue, WritersAppendToAnExistingText) {
  // Writers append to the existing text, and the return is the total length afterwards: "x=" +
  // "\n" + "{}" is 5.
  char* text = KvoStrDup("x=");
  TJsonValue* v = TJsonValue_NewObject(TJsonObject_New());
  EXPECT_EQ(TJsonValue_ToString(v, &text, 0, 0), 5);  // started text: a line break first
  EXPECT_STREQ(text, "x=\n{}");
  EXPECT_EQ(TJsonValue_ToString(v, &text, 1, 0), 7);  // after a name: none
  EXPECT_STREQ(text, "x=\n{}{}");
  EXPECT_EQ(TJsonValue_ToString(v, nullptr, 0, 0), 0);
  TJsonValue_Delete(v);

  TJsonMember* m = member("k", TJsonValue_NewInt(1));
  // A member at level 1 starts on a new tab-indented line: 7 + 7 bytes for "\n\t\"k\":1" makes 14.
  EXPECT_EQ(TJsonMember_ToString(m, &text, 1), 14);
  EXPECT_STREQ(text, "x=\n{}{}\n\t\"k\":1");
  TJsonMember_Delete(m);
  KvoMemFree(text);

  text = nullptr;
  TJsonArray* a = TJsonArray_New();
  TJsonArray_Append(a, TJsonValue_NewInt(1));
  // A text that starts null gets no leading line break.
  EXPECT_EQ(TJsonArray_ToString(a, &text, 0, -1), 3);
  EXPECT_STREQ(text, "[1]");
  TJsonArray_Delete(a);
  KvoMemFree(text);
}

TEST(JsonValue, ClonesAreDeepAndIndependent) {
  TJsonValue* v = sampleObject();
  TJsonValue* copy = TJsonValue_Clone(v);
  // The original is deleted before the copy is written, so the copy must hold none of its storage.
  const std::string before = written(v);
  TJsonValue_Delete(v);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(written(copy), before);

  TJsonObject* o = TJsonObject_Clone(copy->u.object);
  // Removing from a cloned object leaves the source's count at 3.
  TJsonObject_DeleteMember(o, "a");
  EXPECT_EQ(copy->u.object->count, 3);
  TJsonObject_Delete(o);
  TJsonArray* a = TJsonArray_Clone(TJsonObject_GetMember(copy->u.object, "a")->value->u.array);
  EXPECT_EQ(a->count, 2);
  TJsonArray_Delete(a);
  TJsonMember* m = TJsonMember_Clone(TJsonObject_GetMember(copy->u.object, "b"));
  EXPECT_STREQ(m->name, "b");
  TJsonMember_Delete(m);
  TJsonValue_Delete(copy);
  // Cloning null gives nullptr.
  EXPECT_EQ(TJsonValue_Clone(nullptr), nullptr);
}

TEST(JsonValue, SetRootKeepsItsOwnContainer) {
  TJsonExpression* e = TJsonExpression_New();
  TJsonArray* a = TJsonArray_New();
  TJsonArray_Append(a, TJsonValue_NewInt(1));
  TJsonExpression_SetRoot(e, TJSON_ARRAY, a);
  TJsonExpression_SetRoot(e, TJSON_ARRAY, a);   // same container: only the record is new
  TJsonExpression_SetRoot(e, TJSON_STRING, a);  // not a container type: nothing
  ASSERT_NE(e->root, nullptr);
  EXPECT_EQ(e->root->u.array, a);
  char* text = nullptr;
  TJsonExpression_ToString(e, &text, 0);
  EXPECT_STREQ(text, "[1]");
  KvoMemFree(text);
  TJsonExpression_SetRoot(e, TJSON_OBJECT, TJsonObject_New());  // frees the array
  TJsonExpression_ToString(e, &text, 0);
  EXPECT_STREQ(text, "{}");
  KvoMemFree(text);
  TJsonExpression_Delete(e);
  // Deleting a null expression is accepted.
  TJsonExpression_Delete(nullptr);

  TJsonExpression* rootless = TJsonExpression_New();
  text = KvoStrDup("stale");
  char* stale = text;
  // A rootless expression writes nothing, returns 0 and sets *text to null; the test frees the old
  // buffer itself through stale.
  EXPECT_EQ(TJsonExpression_ToString(rootless, &text, 1), 0);
  EXPECT_EQ(text, nullptr);
  KvoMemFree(stale);
  TJsonExpression_Delete(rootless);
}

// Deep trees are written, copied and freed without recursion: the work runs
// on a thread whose stack could not hold one frame per level.
TEST(JsonValue, DeepTreesNeedNoDeepStack) {
  // Filled by the worker thread and read only after pthread_join, so no lock is needed.
  struct Result {
    int length = 0;
    std::string head;
    bool cloned = false;
  } result;
  auto work = [](void* arg) -> void* {
    auto* r = static_cast<Result*>(arg);
    // Levels alternate array and object around the integer 7, 10000 of each; the outermost, i =
    // 19999, is an object.
    const int depth = 20000;
    TJsonValue* v = TJsonValue_NewInt(7);
    for (int i = 0; i < depth; ++i) {
      if (i % 2 == 0) {
        TJsonArray* a = TJsonArray_New();
        TJsonArray_Append(a, v);
        v = TJsonValue_NewArray(a);
      } else {
        TJsonObject* o = TJsonObject_New();
        TJsonObject_Append(o, TJsonMember_New("k", v));
        v = TJsonValue_NewObject(o);
      }
    }
    TJsonValue* copy = TJsonValue_Clone(v);
    r->cloned = copy != nullptr;
    char* text = nullptr;
    r->length = TJsonValue_ToString(copy, &text, 0, -1);
    // Only the first 7 bytes are kept, enough to show object, array, object from the outside in.
    r->head.assign(text != nullptr ? text : "", 7);
    KvoMemFree(text);
    TJsonValue_Delete(copy);
    TJsonValue_Delete(v);
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The whole worker stack is 256 KiB.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, work, &result), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(result.cloned);
  EXPECT_EQ(result.length, 10000 * 2 + 10000 * 6 + 1);  // [..] and {"k":..} per pair of levels
  EXPECT_EQ(result.head, "{\"k\":[{");
}
