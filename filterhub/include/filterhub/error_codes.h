// Result codes of the file filter API; its last error carries one of them.
#ifndef FILTERHUB_ERROR_CODES_H
#define FILTERHUB_ERROR_CODES_H

enum NopaErrorCode : int {
  NopaErrorInvalidArgument = 52001,
  NopaErrorAdapterNotFound = 52002,
  NopaErrorLibraryLoad = 52003,
  NopaErrorFunctionLoad = 52004,
  NopaErrorUnknownAdapter = 52005,
  NopaErrorNoHighlighting = 52006,
  NopaErrorNotSupported = 52007,
  NopaErrorAdapterDisabled = 52008,
  NopaErrorBufferTooSmall = 52010,
  NopaErrorApiVersion = 52011,
  NopaErrorUnknown = 52999,
};

#endif
