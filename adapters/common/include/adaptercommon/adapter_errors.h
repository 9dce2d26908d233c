// Error codes shared by every adapter library.
#ifndef ADAPTERCOMMON_ADAPTER_ERRORS_H
#define ADAPTERCOMMON_ADAPTER_ERRORS_H

// Values returned by the exports and stored as the last error. Success is 0, which no code here
// takes.
enum AdapterErrorCode : int {
  AdapterErrorInvalidArgument = 2001,
  AdapterErrorNotAvailable = 2003,
  AdapterErrorUnsupportedType = 2010,
  AdapterErrorOpenFailed = 2011,
  AdapterErrorFilterInit = 2012,
  AdapterErrorConversionFailed = 2020,
  AdapterErrorWrongThread = 2030,
  AdapterErrorUnknown = 2999,
};

#endif
