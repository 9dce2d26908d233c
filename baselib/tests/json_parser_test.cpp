/*
 * Checks TJsonExpression_Parse and its file and stream forms. It covers the exact syntax-error
 * messages with line and column, the tree built for each value kind as seen through the compact
 * writer, number range checks, the bound on nesting depth, and random spliced input. Two helpers
 * wrap one parse each: errorOf returns the error text and checks that exactly one of root and
 * error is set, and compact returns the written text or the error. Every result is freed with
 * TJsonExpression_Delete and every written text with KvoMemFree.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

#include "baselib/json.h"
#include "baselib/memory.h"
#include "test_support.h"

namespace {

// The error text of a failed parse, or "" after a successful one.
std::string errorOf(const std::string& text) {
  // The parse returns an expression even on failure; a null result fails the test and returns a
  // marker that matches no expected message.
  TJsonExpression* e = TJsonExpression_Parse(text.data(), text.size());
  EXPECT_NE(e, nullptr);
  if (e == nullptr) return "<null>";
  std::string error = e->error != nullptr ? e->error : "";
  EXPECT_EQ(e->root == nullptr, e->error != nullptr) << text;
  TJsonExpression_Delete(e);
  return error;
}

// The compact text of a successful parse.
std::string compact(const std::string& text) {
  TJsonExpression* e = TJsonExpression_Parse(text.data(), text.size());
  EXPECT_NE(e, nullptr);
  if (e == nullptr) return "<null>";
  std::string out = e->error != nullptr ? std::string("error: ") + e->error : "";
  char* written = nullptr;
  // Flag 0 gives compact output; after a failed parse written stays null, so out keeps the error
  // text.
  if (e->root != nullptr) TJsonExpression_ToString(e, &written, 0);
  if (written != nullptr) out = written;
  KvoMemFree(written);
  TJsonExpression_Delete(e);
  return out;
}

}  // namespace

TEST(JsonParser, SyntaxErrorsNameLineColumnAndExpectedTokens) {
  struct Case {
    const char* text;
    const char* error;
  };
  // In these one-line cases the column points just past the offending token: in {1:2} the 1 sits
  // at column 2 and the report says 1.3. Single-quoted names are accepted but a bare top-level
  // value is not, 01 splits into two integers, and malformed tokens such as 1., +1, True or an
  // unterminated string show as $undefined.
  const Case cases[] = {
      {"", "line #1.1: syntax error, unexpected $end, expecting O_BEGIN or A_BEGIN"},
      {"{1:2}", "line #1.3: syntax error, unexpected INTEGER, expecting STRING or O_END"},
      {"[1,]", "line #1.5: syntax error, unexpected A_END"},
      {"[1 2]", "line #1.5: syntax error, unexpected INTEGER, expecting A_END or COMMA"},
      {"[1.]", "line #1.4: syntax error, unexpected $undefined, expecting A_END or COMMA"},
      {"{'a':1,}", "line #1.9: syntax error, unexpected O_END, expecting STRING"},
      {"{'a':1}}", "line #1.9: syntax error, unexpected O_END, expecting $end"},
      {"true", "line #1.5: syntax error, unexpected TRUE_SYM, expecting O_BEGIN or A_BEGIN"},
      {"{\"a\" 1}", "line #1.7: syntax error, unexpected INTEGER, expecting COLON"},
      {"[,]", "line #1.3: syntax error, unexpected COMMA"},
      {"[01]", "line #1.4: syntax error, unexpected INTEGER, expecting A_END or COMMA"},
      {"[+1]", "line #1.3: syntax error, unexpected $undefined"},
      {"[True]", "line #1.3: syntax error, unexpected $undefined"},
      {"{\"a\":1", "line #1.7: syntax error, unexpected $end, expecting O_END or COMMA"},
      {"{\"a\":", "line #1.6: syntax error, unexpected $end"},
      {"[\"abc", "line #1.3: syntax error, unexpected $undefined"},
      {"[\"a\" \"b\"]", "line #1.6: syntax error, unexpected $undefined, expecting A_END or COMMA"},
      {"[\"a\"\n\"b\"]", "line #2.0: syntax error, unexpected $undefined, expecting A_END or COMMA"},
      {"[1]x", "line #1.5: syntax error, unexpected $undefined, expecting $end"},
      {"[ \x01]", "line #1.4: syntax error, unexpected $undefined"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf(c.text), c.error) << c.text;
}

TEST(JsonParser, LineBreaksBelongToTokens) {
  // The colon is missing on line 3; the value takes the line feed behind it.
  EXPECT_EQ(errorOf("{\n\"x\": 1,\n\"a\" 2\n}"), "line #4.0: syntax error, unexpected INTEGER, expecting COLON");
  EXPECT_EQ(errorOf("[\n  1,\n  2\n  3]"), "line #4.3: syntax error, unexpected INTEGER, expecting A_END or COMMA");
  // A line break inside a string counts as well.
  EXPECT_EQ(errorOf("[\"a\nb\" x]"), "line #2.3: syntax error, unexpected $undefined, expecting A_END or COMMA");
}

TEST(JsonParser, BuildsValuesOfEveryKind) {
  struct Case {
    const char* text;
    const char* written;
  };
  // After a parse and a compact write, whitespace is gone and single-quoted strings come out
  // double-quoted. Doubles are written with a fraction (1e5 as 100000.0) while -0 stays the
  // integer 0, duplicate names are both kept, and the full int64 range round-trips.
  const Case cases[] = {
      {"{'a':'b'}", "{\"a\":\"b\"}"},
      {" { \"a\" : [ 1 , -2 , 1e5 , 1.5E-3 , -0 ] } ", "{\"a\":[1,-2,100000.0,0.0015,0]}"},
      {"[true,false,null,{},[]]", "[true,false,null,{},[]]"},
      {"[\"tab\there\",\"line\nbreak\"]", "[\"tab\\there\",\"line\\nbreak\"]"},
      {"[\"esc \\\" \\u00e9 \\q\"]", "[\"esc \\\" \\u00e9 \\q\"]"},  // escapes stay as they are
      {"{\"'n'\":1,'\"m\"':2}", "{\"n\":1,\"m\":2}"},                // names lose a pair of inner quotes
      {"['\"v\"', '\\'x\\'']", "[\"v\",\"\\'x\\'\"]"},
      {"{\"k\":1,\"k\":2}", "{\"k\":1,\"k\":2}"},
      {"[-9223372036854775808,9223372036854775807]", "[-9223372036854775808,9223372036854775807]"},
      {"[\"\xff\xfe\"]", "[\"\xff\xfe\"]"},  // bytes in strings are not checked
  };
  for (const Case& c : cases) EXPECT_EQ(compact(c.text), c.written) << c.text;

  // 15 is the byte count of the literal; 2.5 becomes a TJSON_NUMBER double and 7 a TJSON_INTEGER.
  TJsonExpression* e = TJsonExpression_Parse("{\"n\":2.5,\"i\":7}", 15);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->root, nullptr);
  EXPECT_EQ(e->root->type, TJSON_OBJECT);
  TJsonObject* o = e->root->u.object;
  EXPECT_EQ(TJsonObject_GetMember(o, "n")->value->type, TJSON_NUMBER);
  EXPECT_DOUBLE_EQ(TJsonObject_GetMember(o, "n")->value->u.number, 2.5);
  EXPECT_EQ(TJsonObject_GetMember(o, "i")->value->type, TJSON_INTEGER);
  TJsonExpression_Delete(e);
}

TEST(JsonParser, TrailingBlanksAndNulsAreDropped) {
  const char text[] = "[1]\n \r\t\0\0";
  // sizeof text is 10: nine characters, two of them explicit NULs, plus the terminator; trailing
  // line breaks, blanks and NULs must not count as content after the closing bracket.
  TJsonExpression* e = TJsonExpression_Parse(text, sizeof text);
  ASSERT_NE(e, nullptr);
  EXPECT_NE(e->root, nullptr);
  EXPECT_EQ(e->error, nullptr);
  TJsonExpression_Delete(e);
  // A null buffer with a nonzero length is parsed as empty input and gives the same message as "".
  e = TJsonExpression_Parse(nullptr, 10);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->error, "line #1.1: syntax error, unexpected $end, expecting O_BEGIN or A_BEGIN");
  TJsonExpression_Delete(e);
}

TEST(JsonParser, NumbersOutsideTheirRangeAreErrors) {
  // Integers beyond the int64 range and overflowing doubles are errors, not clamped values. A
  // 5001-digit integer gives the same message as one just past INT64_MAX, while an underflowing
  // 1e-400 becomes 0.0.
  EXPECT_EQ(errorOf("[9223372036854775808]"), "line #1.21: integer out of range");
  EXPECT_EQ(errorOf("[-9223372036854775809]"), "line #1.22: integer out of range");
  EXPECT_EQ(errorOf("[1" + std::string(5000, '0') + "]"), "line #1.5003: integer out of range");
  EXPECT_EQ(errorOf("[1e999]"), "line #1.7: number out of range");
  EXPECT_EQ(errorOf("[-1.5e400 ]"), "line #1.11: number out of range");
  EXPECT_EQ(compact("[1e-400]"), "[0.0]");
}

TEST(JsonParser, NestingDepthIsBounded) {
  auto nested = [](int depth) {
    return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
  };
  // 300 levels is well inside the limit.
  EXPECT_EQ(errorOf(nested(300)), "");
  // The stack holds at most 9999 states: the start state, one per bracket
  // and one for the innermost closing bracket.
  EXPECT_EQ(errorOf(nested(TJSON_MAX_PARSER_DEPTH - 3)), "");
  // From TJSON_MAX_PARSER_DEPTH - 2 brackets up the parse fails, always at column 10000 however
  // long the input is, so the parser stops at the limit instead of reading on.
  EXPECT_EQ(errorOf(nested(TJSON_MAX_PARSER_DEPTH - 2)), "line #1.10000: memory exhausted");
  EXPECT_EQ(errorOf(nested(TJSON_MAX_PARSER_DEPTH - 1)), "line #1.10000: memory exhausted");
  EXPECT_EQ(errorOf(nested(12000)), "line #1.10000: memory exhausted");
  EXPECT_EQ(errorOf(std::string(1000000, '[')), "line #1.10000: memory exhausted");

  // 4000 nested {"a": openings stay below the bracket limit yet still fail, so each object level
  // costs more parser states than a bracket. Only the message tail is compared.
  std::string objects;
  for (int i = 0; i < 4000; ++i) objects += "{\"a\":";
  EXPECT_NE(errorOf(objects).find(": memory exhausted"), std::string::npos);
}

TEST(JsonParser, HostileInputNeverCrashes) {
  // Fragments of valid documents, cut and spliced at random.
  const std::string pieces[] = {
      "{",      "}",    "[",    "]", ",",  ":",  "\"s\"", "'t'", "\"\\\"", "1",
      "-0.5e3", "true", "null", " ", "\n", "\\", "\"",    "'",   "\xff",   std::string(1, '\0')};
  // A fixed seed makes the 3000 documents the same on every run, so a failing text printed below
  // can be reproduced.
  std::mt19937 random(12345);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    int n = static_cast<int>(random() % 40);
    for (int i = 0; i < n; ++i) text += pieces[random() % std::size(pieces)];
    TJsonExpression* e = TJsonExpression_Parse(text.data(), text.size());
    ASSERT_NE(e, nullptr);
    // Every document, valid or not, must give exactly one of root and error.
    ASSERT_NE(e->root == nullptr, e->error == nullptr) << text;
    if (e->root != nullptr) {
      char* out = nullptr;
      // round % 2 alternates compact and indented writing; a successful parse must write at least
      // one byte.
      ASSERT_GT(TJsonExpression_ToString(e, &out, round % 2), 0);
      KvoMemFree(out);
    }
    TJsonExpression_Delete(e);
  }
  // An unterminated string with escaped quotes up to the end of the input.
  EXPECT_NE(errorOf("[\"" + std::string(100000, 'x') + "\\\"" + std::string(100000, 'y')), "");
}

TEST(JsonParser, ParsesStreamsAndFiles) {
  testsupport::TempDir dir;
  std::string path = dir.write("doc.json", "{\n\t\"list\": [1, 2.5, \"x\"],\n\t\"flag\": true\n}\n");

  TJsonExpression* e = nullptr;
  // The out parameter receives an expression the caller must delete.
  ASSERT_EQ(TJsonExpression_ParseFile(&e, path.c_str()), 0);
  ASSERT_NE(e, nullptr);
  char* text = nullptr;
  TJsonExpression_ToString(e, &text, 0);
  EXPECT_STREQ(text, "{\"list\":[1,2.5,\"x\"],\"flag\":true}");
  KvoMemFree(text);
  TJsonExpression_Delete(e);

  std::string bad = dir.write("bad.json", "[1,\n2,,3]");
  // A readable file with a syntax error still returns 0; the failure is carried in e->error with
  // the line it spans.
  ASSERT_EQ(TJsonExpression_ParseFile(&e, bad.c_str()), 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->root, nullptr);
  EXPECT_STREQ(e->error, "line #2.3: syntax error, unexpected COMMA");
  TJsonExpression_Delete(e);

  // A null out pointer or a null path gives 22, and a missing file gives ENOENT.
  EXPECT_EQ(TJsonExpression_ParseFile(nullptr, path.c_str()), 22);
  EXPECT_EQ(TJsonExpression_ParseFile(&e, nullptr), 22);
  EXPECT_EQ(TJsonExpression_ParseFile(&e, dir.file("missing.json").c_str()), ENOENT);

  // A stream is read from its current position; a large document spans
  // many read blocks.
  std::string big = "[";
  for (int i = 0; i < 5000; ++i) big += std::to_string(i) + ",";
  big += "\"end\"]";
  FILE* f = fopen(dir.write("big.json", "skip" + big).c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Seeking past "skip" shows that parsing starts at the stream's position; 5000 integers plus
  // "end" make 5001 elements.
  fseek(f, 4, SEEK_SET);
  e = TJsonExpression_ParseStream(f);
  fclose(f);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->root, nullptr);
  EXPECT_EQ(e->root->u.array->count, 5001);
  TJsonExpression_Delete(e);
  // errno is cleared first so the check sees only what the null-stream call sets.
  errno = 0;
  EXPECT_EQ(TJsonExpression_ParseStream(nullptr), nullptr);
  EXPECT_EQ(errno, EINVAL);

  // A stream that cannot be read gives an error, not a document.
  FILE* unreadable = fopen(dir.file("out.json").c_str(), "w");
  ASSERT_NE(unreadable, nullptr);
  e = TJsonExpression_ParseStream(unreadable);
  fclose(unreadable);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->root, nullptr);
  ASSERT_NE(e->error, nullptr);
  EXPECT_EQ(std::string(e->error).rfind("read error: ", 0), 0u);
  TJsonExpression_Delete(e);
}
