// The one export macro of the system: libraries are built with hidden
// visibility and mark exactly their interface with ORVOQEL_EXPORT.
#ifndef BASELIB_EXPORT_H
#define BASELIB_EXPORT_H

#define ORVOQEL_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define ORVOQEL_EXTERN_C extern "C"
#define ORVOQEL_BEGIN_C extern "C" {
#define ORVOQEL_END_C }
#else
#define ORVOQEL_EXTERN_C
#define ORVOQEL_BEGIN_C
#define ORVOQEL_END_C
#endif

// A flat exported routine: C linkage and default visibility.
#define KVO_API ORVOQEL_EXTERN_C ORVOQEL_EXPORT

#endif
