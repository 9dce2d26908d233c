// The drivers that the exported routines run inside one context.
#ifndef HOSTEXT_DRIVERS_H
#define HOSTEXT_DRIVERS_H

#include "context.h"

namespace hostext {

int Hostext_ViewExtractText(AseContext* context);
int Hostext_OldExtractText(AseContext* context);
int Hostext_ViewConvertToHtml(AseContext* context);
int Hostext_OldConvertToHtml(AseContext* context);
int MetaCopy(void* a, void* b, void* c, void* d);

}  // namespace hostext

#endif
