// JSON values, their writer and the parser. Every record and text of the
// model is a zero-filled process-heap block: trees are freed with their
// delete routines, plain texts with KvoMemFree.
#ifndef BASELIB_JSON_H
#define BASELIB_JSON_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "baselib/export.h"

enum {
  TJSON_NULL = 0,
  TJSON_BOOL = 1,
  TJSON_ARRAY = 2,
  TJSON_OBJECT = 3,
  TJSON_INTEGER = 4,
  TJSON_NUMBER = 5,
  TJSON_STRING = 6,
};

typedef struct TJsonValue TJsonValue;
typedef struct TJsonMember TJsonMember;

// Arrays hold values, objects hold members; both share one layout.
typedef struct TJsonArray {
  int32_t count;
  int32_t capacity;
  TJsonValue** items;
} TJsonArray;

typedef struct TJsonObject {
  int32_t count;
  int32_t capacity;
  TJsonMember** items;
} TJsonObject;

struct TJsonValue {
  int32_t type;
  union {
    unsigned char boolean;
    TJsonArray* array;
    TJsonObject* object;
    int64_t integer;
    double number;
    char* string;  // stored escaped, written as it stands
  } u;
};

struct TJsonMember {
  char* name;  // without surrounding quotes, never escaped
  TJsonValue* value;
};

typedef struct TJsonExpression {
  TJsonValue* root;  // an array or object value; null after a failed parse
  char* error;       // "line #<line>.<column>: <message>" or null
} TJsonExpression;

// Values. Each returns a new value, or null when memory runs out.
KVO_API TJsonValue* TJsonValue_NewNull(void);
KVO_API TJsonValue* TJsonValue_NewBool(int flag);
KVO_API TJsonValue* TJsonValue_NewInt(int32_t v);
KVO_API TJsonValue* TJsonValue_NewInteger(int64_t v);
KVO_API TJsonValue* TJsonValue_NewNumber(double v);
// Take over the container; a null container counts as an empty one.
KVO_API TJsonValue* TJsonValue_NewObject(TJsonObject* object);
KVO_API TJsonValue* TJsonValue_NewArray(TJsonArray* array);
// A string from len bytes (len < 0: up to the NUL); one pair of enclosing
// double quotes is dropped, quotes and control characters are escaped.
KVO_API TJsonValue* TJsonValue_NewStringL(const char* text, int len);
KVO_API TJsonValue* TJsonValue_NewString(const char* text);
KVO_API TJsonValue* TJsonValue_Clone(const TJsonValue* value);
KVO_API void TJsonValue_Delete(TJsonValue* value);

// Containers and members. The append routines hand the item over and return
// 1; they return 0 when the container cannot grow (the item stays the
// caller's).
KVO_API TJsonArray* TJsonArray_New(void);
KVO_API TJsonObject* TJsonObject_New(void);
KVO_API int TJsonArray_Append(TJsonArray* array, TJsonValue* value);
KVO_API int TJsonObject_Append(TJsonObject* object, TJsonMember* member);
KVO_API void TJsonArray_Delete(TJsonArray* array);
KVO_API void TJsonObject_Delete(TJsonObject* object);
KVO_API TJsonArray* TJsonArray_Clone(const TJsonArray* array);
KVO_API TJsonObject* TJsonObject_Clone(const TJsonObject* object);
// Copies the name (dropping one pair of enclosing equal quotes) and takes
// over the value; null for a null name (the value then stays the caller's).
KVO_API TJsonMember* TJsonMember_New(const char* name, TJsonValue* value);
KVO_API void TJsonMember_Delete(TJsonMember* member);
KVO_API TJsonMember* TJsonMember_Clone(const TJsonMember* member);
KVO_API TJsonMember* TJsonObject_GetMember(const TJsonObject* object, const char* name);
// Puts member in place of the first one of its name, else appends it; 1 when
// the object holds member afterwards.
KVO_API int TJsonObject_Replace(TJsonObject* object, TJsonMember* member);
KVO_API void TJsonObject_DeleteMember(TJsonObject* object, const char* name);
KVO_API void TJsonObject_DeleteMemberByRef(TJsonObject* object, TJsonMember* member);

// Documents.
KVO_API TJsonExpression* TJsonExpression_New(void);
KVO_API void TJsonExpression_Delete(TJsonExpression* expression);
// type TJSON_ARRAY or TJSON_OBJECT with a container of that kind.
KVO_API void TJsonExpression_SetRoot(TJsonExpression* expression, int type, void* container);

// Writers. level is -1 for compact output, else the nesting depth of indented
// output. The text is a heap text, created when *text is null and extended
// otherwise; the result is its new length, 0 without a text pointer and -1
// when memory runs out (the text then stays as it was).
KVO_API int TJsonExpression_ToString(const TJsonExpression* expression, char** text, int pretty);
KVO_API int TJsonValue_ToString(const TJsonValue* value, char** text, int afterName, int level);
KVO_API int TJsonArray_ToString(const TJsonArray* array, char** text, int afterName, int level);
KVO_API int TJsonObject_ToString(const TJsonObject* object, char** text, int afterName, int level);
KVO_API int TJsonMember_ToString(const TJsonMember* member, char** text, int level);

// Parser. A failed parse gives an expression without a root and with an
// error text; null means that memory ran out.
#define TJSON_MAX_PARSER_DEPTH 10000
KVO_API TJsonExpression* TJsonExpression_Parse(const char* text, size_t len);
KVO_API TJsonExpression* TJsonExpression_ParseStream(FILE* stream);
// 0 (test the root), 22 for a null out pointer or path, the error number when
// the file cannot be opened, 124 when no expression was produced.
KVO_API int TJsonExpression_ParseFile(TJsonExpression** out, const char* path);

#endif
