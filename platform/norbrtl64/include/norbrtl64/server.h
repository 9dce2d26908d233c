// The server side of the runtime: the program that plays the database server
// opens the session of its client, sets what the client's session and the
// current call look like, and reads back the messages sent to the client.
#ifndef NORBRTL64_SERVER_H
#define NORBRTL64_SERVER_H

#include "baselib/export.h"
#include "norbrtl64/norbrtl.h"

// Opens the session for a client the server has already admitted (no
// password); replaces any session. The settings file seeds the session.
KVO_API int VykServerOpenSession(const char* user);
KVO_API int VykServerCloseSession(void);
// Character set id (1, 16, 17).
KVO_API int VykServerSetCharset(int charset);
// Date format code 1 to 17 and two separator characters.
KVO_API int VykServerSetDateFormat(int code, char first, char second);
// Terms whose hits VykGetFieldInfo reports; replaces the previous ones.
KVO_API int VykServerSetQueryTerms(const char* const* terms, int count);
// What VykBaffitMode answers (1 or 3).
KVO_API int VykServerSetBaffitMode(int mode);
// The current item that VykCurrentItem reports; record may be null.
KVO_API int VykServerSetCurrentItem(const char* store, VykRecord record, int field, int index);
// Takes the oldest message sent to the client: kind -1 error, -2
// information; VYK_NOTHING_TO_DO when there is none.
KVO_API int VykServerTakeMessage(int* kind, char* buffer, int* length);
// The name of field number in the store's design.
KVO_API int VykServerFieldName(const char* store, int number, char* buffer, int* length);
// Arms a fault: after skip further calls of the named runtime call
// ("VykPutFieldInfo", "VykPutBlobBlock", "VykReplaceItem")
// the next one fails once with the even status.
KVO_API int VykServerFailCall(const char* call, int skip, int status);

#endif
