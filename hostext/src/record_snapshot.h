// The record snapshot: a failed call leaves the record's fields as they were.
#ifndef HOSTEXT_RECORD_SNAPSHOT_H
#define HOSTEXT_RECORD_SNAPSHOT_H

#include "context.h"

namespace hostext {

void Snapshot_AddField(AseContext* context, int field, int part);
void Snapshot_Restore(AseContext* context);
void Snapshot_Free(AseContext* context);

}  // namespace hostext

#endif
