// The drivers that the exported routines run inside one context.
#ifndef HOSTEXT_DRIVERS_H
#define HOSTEXT_DRIVERS_H

#include "ase_context.h"

int Hostext_ViewExtractText(AseContext* context);
int Hostext_OldExtractText(AseContext* context);
// HTML conversion is not part of this version: a clear failure.
int Hostext_HtmlNotAvailable(AseContext* context, const char* logContext);
int MetaCopy(void* a, void* b, void* c, void* d);

#endif
