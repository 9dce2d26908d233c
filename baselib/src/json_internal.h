// Builders shared by the JSON value routines and the parser, for texts that
// come with a length instead of a NUL.
#ifndef BASELIB_SRC_JSON_INTERNAL_H
#define BASELIB_SRC_JSON_INTERNAL_H

#include <stddef.h>

#include "baselib/json.h"

namespace baselib::json {

// A string value from len bytes (as TJsonValue_NewStringL).
TJsonValue* newStringValue(const char* text, size_t len);
// A member named by len bytes (as TJsonMember_New); null leaves value alone.
TJsonMember* newMember(const char* name, size_t len, TJsonValue* value);

}  // namespace baselib::json

#endif
