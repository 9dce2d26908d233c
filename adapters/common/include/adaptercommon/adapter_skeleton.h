// The core every adapter library is built around: its process-wide sinks
// (log, conversion output, properties), its one last error and the common
// answers of the contract's setter exports. Each adapter library links its
// own copy, so this state is per adapter. Unlocked: an adapter serves one
// conversion at a time.
#ifndef ADAPTERCOMMON_ADAPTER_SKELETON_H
#define ADAPTERCOMMON_ADAPTER_SKELETON_H

#include "adaptercommon/adapter_errors.h"
#include "filterhub/adapter_contract.h"

namespace adaptercommon {

// Last error: 512 bytes, at most 510 characters kept. Returns code.
int SetLastConversionError(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
// As SetLastConversionError with a finished text that is never used as a format.
int SetLastConversionErrorText(int code, const char* text);
void ClearLastConversionError();
int LastConversionErrorCode();
const char* LastConversionErrorText();
// Copies text by the contract's rule (whole when shorter than size - 1, else
// cut to size - 2); never writes outside buffer[0..size-1].
void CopyErrorText(const char* text, char* buffer, int size);
// GetLastConversionError's common answer: the stored code and its text.
int CopyLastConversionError(char* buffer, int size);

// Log relay: lines go to the host's callback when 1 <= level <= its level.
constexpr int kLogLineSize = 8192;
void LogMessage(int level, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
// As LogMessage with a line buffer of lineSize bytes (an adapter with a shorter limit).
void LogMessageSized(int lineSize, int level, int code, const char* format, ...) __attribute__((format(printf, 4, 5)));
bool LogEnabled(int level);

// The common answers of the setter exports; each returns 0.
int StoreLogCallback(LogCallback callback, int level, void* user);
int StoreConversionCallback(ConversionCallback callback, void* user);
int StorePropertyCallback(PropertyCallback callback, void* user);
// For adapters that report no properties: only clears the error.
int IgnorePropertyCallback(PropertyCallback callback, void* user);
// Names beginning with "utf" (any case) are stored; any other name is refused
// with 2001. Output stays UTF-8 either way.
int AcceptTextEncoding(const char* encoding);
const char* TextEncoding();
// UninitializeAdapter's common part: clears the error, returns 0.
int FinishUninitialize();

// Output and properties through the stored sinks; nothing without a sink.
bool HasConversionCallback();
void DeliverOutput(const char* mimeType, const unsigned char* data, int length);
bool HasPropertyCallback();
void DeliverProperty(const char* name, const char* value);

}  // namespace adaptercommon

#endif
