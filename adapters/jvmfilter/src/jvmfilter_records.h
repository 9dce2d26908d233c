// The records the filter bridge hands to Java by address and its hooks
// library reads back. One definition for both libraries.
#ifndef JVMFILTER_RECORDS_H
#define JVMFILTER_RECORDS_H

#include <jni.h>
#include <stdint.h>

#include "filterhub/adapter_contract.h"
#include "jvmhost/jvm_host.h"

struct JavaFilterClass;

// AdapterOutputType and its six constants, in code order.
struct OutputTypeCache {
  jclass cls;
  jfieldID constants[6];
};

// One per loaded bridge; its address reaches the conversion objects.
struct JvmHostState {
  OutputTypeCache* outputTypes;
  JavaFilterClass* classes;  // newest first
  JavaFilterClass* current;
  ConversionCallback conversionCallback;
  void* conversionUser;
  PropertyCallback propertyCallback;
  void* propertyUser;
  ReadCallback readCallback;
  void* readUser;
};

enum FilterMethod {
  kInit,
  kInitializeAdapter,
  kUninitializeAdapter,
  kGetLastConversionErrorCode,
  kGetLastConversionError,
  kSetConvertTextEncoding,
  kSetAdapterProperty,
  kCheckConversion,
  kOpenConversion,
  kCloseConversion,
  kConvert,
  kAddHitWord,
  kFilterMethodCount
};

// One per loaded Java filter class; its address reaches initializeAdapter.
struct JavaFilterClass {
  char* name;  // slash form
  jclass cls;
  jobject instance;  // after InitializeAdapter
  jvmhost::ErrorSlot error;
  jmethodID methods[kFilterMethodCount];
  LogCallback logCallback;
  void* logUser;
  int32_t logLevel;
  JavaFilterClass* next;
};

// Which kind of record an address from Java must be.
enum JvmFilterRecordKind { kRecordHostState = 1, kRecordFilterClass = 2 };

// The record at a Java-held address when the bridge gave it out and it is
// still alive, else null. Exported for the hooks library only.
extern "C" __attribute__((visibility("default"))) void* JvmFilterCheckRecord(int64_t address, int kind);

#endif
