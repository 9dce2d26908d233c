// The file-type fallback: the document's signature when no adapter took it,
// and the name the worker gets for it.
#ifndef HOSTEXT_FILE_SIG_H
#define HOSTEXT_FILE_SIG_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "context.h"

struct SignatureRecord;

namespace hostext {

const SignatureRecord* Hostext_CheckFileSig(AseContext* context);
size_t Hostext_FileSigCallback(void* context, void* buffer, uint64_t offset, size_t count);
// "dummy" and the detected extension, or "DUMMY.DOC".
std::string Hostext_FallbackName(AseContext* context, const char* logContext);

}  // namespace hostext

#endif
