// The hit list that the HTML conversion sends before the document.
#ifndef HOSTEXT_HIT_LIST_H
#define HOSTEXT_HIT_LIST_H

#include <stdint.h>

#include <string>
#include <vector>

#include "context.h"

namespace hostext {

// The search hits of the context's text field and its distinct hit words
// (compared without regard to case, spelled as at their first hit). The hit
// array (int32 pairs of 1-based position and length) comes from the runtime
// and is freed with VykDeallocate; null with the status in *hitCount on failure.
int32_t* Hostext_ReadHitList(AseContext* context, int* hitCount, std::vector<std::string>* words);

}  // namespace hostext

#endif
