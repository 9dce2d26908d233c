// The private copy of the server's FilterData record.
#include <stddef.h>
#include <string.h>

#include "baselib/memory.h"
#include "context.h"

namespace hostext {

// The server's layout, field by field.
static_assert(sizeof(void*) == 8, "a 64-bit process");
// These checks pin each field to the server's byte offset, so a change that moves a field fails
// the build. Both name fields span 32 bytes and the message spans 260.
static_assert(offsetof(FilterData, vyk_record) == 0);
static_assert(offsetof(FilterData, vyk_blob_cursor) == 8);
static_assert(offsetof(FilterData, vyk_aux_handle) == 16);
static_assert(offsetof(FilterData, vyk_name1) == 24);
static_assert(offsetof(FilterData, vyk_name2) == 56);
static_assert(offsetof(FilterData, vyk_data) == 88);
static_assert(offsetof(FilterData, vyk_data_length) == 96);
static_assert(offsetof(FilterData, vyk_arguments) == 104);
static_assert(offsetof(FilterData, vyk_arguments_length) == 112);
static_assert(offsetof(FilterData, vyk_flags) == 116);
static_assert(offsetof(FilterData, vyk_options) == 120);
static_assert(offsetof(FilterData, vyk_spare) == 124);
static_assert(offsetof(FilterData, vyk_result) == 128);
static_assert(offsetof(FilterData, vyk_message) == 132);
static_assert(sizeof(FilterData) == 392);

namespace {

// A name field as a terminated text of at most 31 characters; the server's
// bytes are read no further than the field.
void copyName(char* to, const char* from) {
  // strnlen bounds the read at 31 bytes, so a source without a NUL is cut to 31 characters and to
  // ends terminated; to must hold 32 bytes.
  size_t n = strnlen(from, 31);
  memcpy(to, from, n);
  to[n] = '\0';
}

}  // namespace

// The context's private record, or null when the context or its copy is missing.
FilterData* Data(AseContext* context) {
  return context != nullptr && context->copy != nullptr ? &context->copy->data : nullptr;
}

// Allocates the copy and fills it field by field from the caller's record. With a null caller,
// only caller is set. Names are re-terminated and the message starts empty, so the extension works
// in its own buffers until copy-out.
FilterDataCopy* Hostext_CopyInFilterData(FilterData* caller) {
  auto* copy = static_cast<FilterDataCopy*>(KvoMemAlloc(sizeof(FilterDataCopy)));
  if (copy == nullptr) return nullptr;
  copy->caller = caller;
  if (caller == nullptr) return copy;
  FilterData& d = copy->data;
  d.vyk_record = caller->vyk_record;
  d.vyk_blob_cursor = caller->vyk_blob_cursor;
  d.vyk_aux_handle = caller->vyk_aux_handle;
  d.vyk_data = caller->vyk_data;
  d.vyk_data_length = caller->vyk_data_length;
  d.vyk_arguments = caller->vyk_arguments;
  d.vyk_arguments_length = caller->vyk_arguments_length;
  d.vyk_flags = caller->vyk_flags;
  d.vyk_options = caller->vyk_options;
  d.vyk_spare = caller->vyk_spare;
  d.vyk_result = caller->vyk_result;
  copyName(d.vyk_name1, caller->vyk_name1);
  copyName(d.vyk_name2, caller->vyk_name2);
  d.vyk_message[0] = '\0';
  return copy;
}

// Writes every field back to the caller, with the message cut to 255 characters and terminated,
// then frees the copy. The copy must not be used after this call. Returns the caller's record, or
// null for a null copy.
FilterData* Hostext_CopyOutFilterData(FilterDataCopy* copy) {
  if (copy == nullptr) return nullptr;
  FilterData* caller = copy->caller;
  if (caller != nullptr) {
    const FilterData& d = copy->data;
    caller->vyk_record = d.vyk_record;
    caller->vyk_blob_cursor = d.vyk_blob_cursor;
    caller->vyk_aux_handle = d.vyk_aux_handle;
    caller->vyk_data = d.vyk_data;
    caller->vyk_data_length = d.vyk_data_length;
    caller->vyk_arguments = d.vyk_arguments;
    caller->vyk_arguments_length = d.vyk_arguments_length;
    caller->vyk_flags = d.vyk_flags;
    caller->vyk_options = d.vyk_options;
    caller->vyk_spare = d.vyk_spare;
    caller->vyk_result = d.vyk_result;
    copyName(caller->vyk_name1, d.vyk_name1);
    copyName(caller->vyk_name2, d.vyk_name2);
    size_t n = strnlen(d.vyk_message, 255);
    memcpy(caller->vyk_message, d.vyk_message, n);
    caller->vyk_message[n] = '\0';
  }
  // Zeroed before freeing, so the copied pointers and names do not linger in released memory.
  memset(copy, 0, sizeof *copy);
  KvoMemFree(copy);
  return caller;
}

}  // namespace hostext
