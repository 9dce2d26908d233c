// The exported routines of the extension, their aliases, the version
// routines and the routines for the older argument forms.
#include <stdio.h>
#include <string.h>

#include <string>

#include "baselib/memory.h"
#include "context.h"
#include "drivers.h"
#include "hostext/hostext.h"
#include "worker_run.h"

namespace hostext {

namespace {

// The text is cut to 255 bytes in a 256-byte buffer. If that allocation fails, the record is still
// copied back but without data, and the call returns the invalid-call code.
int versionRoutine(FilterData* caller, const char* text) {
  if (caller == nullptr) return kAseInvalidCall;
  FilterDataCopy* copy = Hostext_CopyInFilterData(caller);
  if (copy == nullptr) return kAseInvalidCall;
  auto* buffer = static_cast<char*>(KvoMemAlloc(256));
  if (buffer != nullptr) {
    snprintf(buffer, 256, "%s", text);
    copy->data.vyk_data = buffer;
    copy->data.vyk_data_length = static_cast<int32_t>(strlen(buffer));
  }
  Hostext_CopyOutFilterData(copy);
  return buffer != nullptr ? kAseSuccess : kAseInvalidCall;
}

// Runs a driver inside one context.
int withContext(FilterData* caller, int (*driver)(AseContext*)) {
  // The context lives on the stack. Hostext_InitContext zeroes it first, and Hostext_FreeContext
  // runs whatever the driver returns.
  AseContext context;
  Hostext_InitContext(&context, caller);
  int result = driver(&context);
  Hostext_FreeContext(&context);
  return result;
}

}  // namespace

int Hostext_OldExtractText(AseContext* context) {
  const char* ctx = "Hostext_OldExtractText";
  FilterData* d = Data(context);
  Logger_LogInfo(context->logger, ctx, "Redirect implementation called.");
  Logger_LogInfo(context->logger, ctx, "Creating a v2.1 argument list.");
  // Without a record the new driver runs anyway; it logs the missing record and returns the
  // invalid-call code.
  if (d == nullptr || context->copy->caller == nullptr) return Hostext_ViewExtractText(context);
  // The argument is the text field's name: taken by its length, without
  // line ends, so that it cannot add lines of its own.
  std::string field;
  if (d->vyk_arguments != nullptr && d->vyk_arguments_length > 0) {
    size_t n = strnlen(d->vyk_arguments, static_cast<size_t>(d->vyk_arguments_length));
    for (size_t i = 0; i < n; ++i) {
      char c = d->vyk_arguments[i];
      // CR and LF are dropped from the field name, so the name stays on one argument line.
      if (c != '\r' && c != '\n') field += c;
    }
  }
  // The other keys are given empty values; TEXTFIELD carries the field name.
  std::string text = "TEXTFIELD=" + field + "\nFILENAME=\nPROPERTYPART=\nPROPNAMEFIELD=\nPROPVALUEFIELD=\n";
  if (d->vyk_blob_cursor != nullptr) {
    int part = 0;
    // Example: a blob cursor in part 2 adds "DATAPART=2\n". A part of 0, or a failed query, adds
    // nothing.
    if (odd(VykCursorInfo(d->vyk_blob_cursor, 3, &part)) && part > 0) text += "DATAPART=" + std::to_string(part) + "\n";
  }
  return Hostext_RunWithArguments(context, ctx, &text, "qyExtractText", Hostext_ViewExtractText);
}

}  // namespace hostext

// ---- exports ------------------------------------------------------------------

using namespace hostext;

KVO_API int qel_convert_to_html(FilterData* data) {
  return withContext(data, Hostext_ViewConvertToHtml);
}
KVO_API int qel_convert_to_html_vw1(FilterData* data) {
  return withContext(data, Hostext_OldConvertToHtml);
}
KVO_API int qel_extract_text(FilterData* data) {
  return withContext(data, Hostext_ViewExtractText);
}
KVO_API int qel_extract_text_vw1(FilterData* data) {
  return withContext(data, Hostext_OldExtractText);
}
KVO_API int qel_metacopy(void* a, void* b, void* c, void* d) {
  return MetaCopy(a, b, c, d);
}

// The text reads major.minor-build:patch, for example "3.1-7:0".
KVO_API int qel_version_info(FilterData* data) {
  char text[64];
  snprintf(text, sizeof text, "%d.%d-%d:%d", kVersionMajor, kVersionMinor, kVersionBuild, kVersionPatch);
  return versionRoutine(data, text);
}

KVO_API int qyversioninfo(FilterData* data) {
  char text[64];
  // Each number is printed with at least two digits, so 3, 1 and 7 give "2.1-99:030107".
  snprintf(text, sizeof text, "2.1-99:%02d%02d%02d", kVersionMajor, kVersionMinor, kVersionBuild);
  return versionRoutine(data, text);
}

// The older names are the same entry points.
extern "C" {
// Each alias is the same function under a second exported name, with no wrapper of its own.
ORVOQEL_EXPORT int qyconverttohtml(FilterData* data) __attribute__((alias("qel_convert_to_html")));
ORVOQEL_EXPORT int orvotohtml(FilterData* data) __attribute__((alias("qel_convert_to_html_vw1")));
ORVOQEL_EXPORT int qyextracttext(FilterData* data) __attribute__((alias("qel_extract_text")));
ORVOQEL_EXPORT int orvoextracttext(FilterData* data) __attribute__((alias("qel_extract_text_vw1")));
}
