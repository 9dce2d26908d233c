// The records the connector bridge hands to Java by address and its hooks
// library reads back. One definition for both libraries.
#ifndef JVMCONNECTOR_RECORDS_H
#define JVMCONNECTOR_RECORDS_H

#include <jni.h>
#include <stdint.h>

#include "connectorbase/connector_contract.h"
#include "jvmhost/jvm_host.h"

struct JavaConnectorClass;

enum ItemMethod {
  kItemInit,
  kItemGetId,
  kItemGetData,
  kItemIsNull,
  kItemIsString,
  kItemIsBinary,
  kItemIsInteger,
  kItemIsDouble,
  kItemIsDate,
  kItemGetExtracted,
  kItemGetTimestamp,
  kItemMethodCount
};

// ImportItem and the methods the item conversion calls.
struct ImportItemCache {
  jclass cls;
  jmethodID methods[kItemMethodCount];
};

struct ConnectorJvmState {
  ImportItemCache* items;
  JavaConnectorClass* classes;  // newest first
  JavaConnectorClass* current;
};

enum ConnectorMethod {
  kInit,
  kInitializeConnector,
  kUninitializeConnector,
  kGetLastConnectorErrorCode,
  kGetLastConnectorError,
  kSetTextEncoding,
  kSetConnectorProperty,
  kConnect,
  kDisconnect,
  kFirstItem,
  kNextItem,
  kCheckItem,
  kLoadItem,
  kConnectorMethodCount
};

// One per loaded Java connector class; its address reaches initializeConnector.
struct JavaConnectorClass {
  char* name;  // slash form
  jclass cls;
  jobject instance;  // after InitializeConnector
  jvmhost::ErrorSlot error;
  jmethodID methods[kConnectorMethodCount];
  LogCallback logCallback;
  void* logUser;
  int32_t logLevel;
  JavaConnectorClass* next;
};

// The class record at a Java-held address when the bridge gave it out and it
// is still alive, else null. Exported for the hooks library only.
extern "C" __attribute__((visibility("default"))) JavaConnectorClass* JvmConnectorCheckRecord(int64_t address);

#endif
