// The writer thread: sends the document on the worker's input stream and
// keeps the blocks of a FILE* document until the extraction has succeeded.
#ifndef HOSTEXT_WRITER_THREAD_H
#define HOSTEXT_WRITER_THREAD_H

#include "context.h"

namespace hostext {

// Starts the writer with the context's write socket, which it owns and
// closes from then on; 0, or the errno value when no thread could be made.
int Writer_Start(AseContext* context);
// Reads the record's blob whole into a spool before the worker starts, so
// that the writer sends it from there; false when the blob could not be read
// whole (Writer_CheckDocument then fails the call). Without a spool file or
// the blob's size the writer reads the blob itself, as it would otherwise.
bool Writer_ReadBlobAhead(AseContext* context);
// Stops the writer when it still runs and waits for its end.
void Writer_Stop(AseContext* context);
// Stops the writer; when the record's blob could not be read whole, fails
// the call (vyk_result, vyk_message) and returns false, whatever the worker
// answered: what it made of a part is not the document's, and its own
// failure on the cut bytes would hide the cause.
bool Writer_CheckDocument(AseContext* context, const char* logContext);
// Stores the spooled blocks into the record's blob: the last status, 1 when
// nothing was spooled.
int Spool_StoreToBlob(AseContext* context);
bool Spool_HasData(AseContext* context);
void Spool_Free(AseContext* context);

}  // namespace hostext

#endif
