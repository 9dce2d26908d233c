// libjvmconnector.so: a connector written in Java behind the connector contract.
#include <string.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "baselib/export.h"
#include "connectorbase/connector_api.h"
#include "jvmconnector_records.h"
#include "jvmhost/bridge.h"
#include "jvmhost/java_strings.h"

namespace {

constexpr int kLibraryCode = VyrErrorLibraryLoad;  // 3003
constexpr int kEntryCode = VyrErrorFunctionLoad;   // 3004
// The code the bridge reports, through kProfile, for a call made from a thread other than the main
// one.
constexpr int kWrongThread = 3030;
// The shortest spacing ItemCall keeps between two polls of a monitoring connection that answered
// no item.
constexpr auto kIdlePause = std::chrono::milliseconds(10);

// Configures the shared bridge for this library: where errors are stored, the code and text for
// each kind of failure, and the names under which the Java exception class is recognised.
const jvmhost::Profile kProfile = {
    .setLastError = VyrSetLastError,
    .logPrefix = "LoadJavaConnector: ",
    .vmLoadCode = kLibraryCode,
    .notLoadedCode = kLibraryCode,
    .notLoadedText = "The Java connector library is not loaded.",
    .entryCode = kEntryCode,
    .wrongThreadCode = kWrongThread,
    .wrongThreadText = "The Java Connector API can only be accessed by the main thread.",
    .noBufferCode = VyrErrorInvalidArgument,
    .noTextCode = VyrErrorUnknown,
    .bridgeExceptionDotted = "ag.pellam.orvo.vyr.ConnectorException",
    .bridgeExceptionSlash = "ag/pellam/orvo/vyr/ConnectorException",
    .otherExceptionCode = VyrErrorUnknown,
    .logOptions = false,
    .classNotFoundText = "Could not load Java connector class ",
    .logClassNotFound = false,
    .notInitializedText = "The Java connector class has not been initialized.",
    .classKind = "connector",
};

// Name and JNI signature of each Java connector method, indexed by ConnectorMethod and handed to
// bridge.load; callers check the resolved id for null before each call.
const char* const kMethods[kConnectorMethodCount][2] = {
    {"<init>", "()V"},
    {"initializeConnector", "(J)V"},
    {"uninitializeConnector", "()V"},
    {"getLastConnectorErrorCode", "()I"},
    {"getLastConnectorError", "()Ljava/lang/String;"},
    {"setTextEncoding", "(Ljava/lang/String;)V"},
    {"setConnectorProperty", "(Ljava/lang/String;Ljava/lang/String;)V"},
    {"connect", "(Z)Ljava/lang/Object;"},
    {"disconnect", "(Ljava/lang/Object;)V"},
    {"firstItem", "(Ljava/lang/Object;)Lag/pellam/orvo/vyr/ImportItem;"},
    {"nextItem", "(Ljava/lang/Object;)Lag/pellam/orvo/vyr/ImportItem;"},
    {"checkItem", "(Ljava/lang/Object;Lag/pellam/orvo/vyr/ImportItem;)I"},
    {"loadItem", "(Ljava/lang/Object;Lag/pellam/orvo/vyr/ImportItem;)I"},
};

// Name and signature of each ImportItem method, indexed by ItemMethod and resolved by
// LoadItemCache.
const char* const kItemMethods[kItemMethodCount][2] = {
    {"<init>", "(Ljava/lang/String;)V"},
    {"getId", "()Ljava/lang/String;"},
    {"getData", "()Ljava/lang/Object;"},
    {"isNull", "()Z"},
    {"isString", "()Z"},
    {"isBinary", "()Z"},
    {"isInteger", "()Z"},
    {"isDouble", "()Z"},
    {"isDate", "()Z"},
    {"getExtracted", "()Ljava/lang/String;"},
    {"getTimestamp", "()Ljava/util/Date;"},
};

// host and state are references into the one bridge, so state always reads the pointer the bridge
// currently holds.
jvmhost::Bridge<ConnectorJvmState, JavaConnectorClass> bridge(kProfile);
jvmhost::Host& host = bridge.host;
ConnectorJvmState*& state = bridge.state;
// Connections given to the caller.
jvmhost::LiveSet liveConnections;
// The connections opened for monitoring (a subset of liveConnections);
// used on the creating thread only.
std::set<const void*> monitorConnections;

JNIEnv* Env() {
  return host.env();
}
bool CheckLoaded() {
  return bridge.checkLoaded();
}
bool CheckThread() {
  return bridge.checkThread();
}
bool CheckInstance() {
  return bridge.checkInstance();
}

// Membership in liveConnections is the only check made before a handle is cast back to a jobject
// and passed to Java.
bool KnownConnection(ConnectionHandle handle) {
  return liveConnections.contains(handle);
}

void DeleteLocal(jobject ref) {
  if (ref != nullptr) Env()->DeleteLocalRef(ref);
}

bool LoadItemCache() {
  JNIEnv* env = Env();
  // The class lookup failing leaves a pending exception that must be dropped before any further
  // JNI call.
  jclass local = env->FindClass("ag/pellam/orvo/vyr/ImportItem");
  if (local == nullptr) {
    host.dropException();
    return false;
  }
  auto* cache = new ImportItemCache{};
  // A global ref keeps the class usable after this native frame returns; UninitializeConnector
  // deletes it.
  cache->cls = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  for (int i = 0; i < kItemMethodCount; ++i) {
    cache->methods[i] = env->GetMethodID(cache->cls, kItemMethods[i][0], kItemMethods[i][1]);
    // Each lookup that fails leaves a null id, and its exception is dropped so the next lookup can
    // run; an ImportItem class that lacks some methods still loads.
    host.dropException();
  }
  state->items = cache;
  return true;
}

// False when the method is absent, when Java throws, or when it answers false.
bool CallBool(jobject object, ItemMethod method) {
  jmethodID id = state->items->methods[method];
  if (id == nullptr) return false;
  jboolean value = Env()->CallBooleanMethod(object, id);
  return !host.dropException() && value == JNI_TRUE;
}

// Milliseconds since 1970 of a java.util.Date; -1 for a failure or a time
// before 1970 (the item model holds no such time).
jlong DateMillis(jobject date) {
  JNIEnv* env = Env();
  jclass cls = env->FindClass("java/util/Date");
  jmethodID getTime = cls != nullptr ? env->GetMethodID(cls, "getTime", "()J") : nullptr;
  jlong millis = getTime != nullptr ? env->CallLongMethod(date, getTime) : -1;
  // A negative result (a time before 1970) is treated like a failure, so callers only test for a
  // value below 0.
  if (host.dropException() || millis < 0) millis = -1;
  DeleteLocal(cls);
  return millis;
}

// The item's time of last change; -1 without one.
jlong ItemTimestamp(jobject item) {
  jmethodID id = state->items->methods[kItemGetTimestamp];
  if (id == nullptr) return -1;  // an ImportItem class older than timestamps
  jobject date = Env()->CallObjectMethod(item, id);
  if (host.dropException() || date == nullptr) return -1;
  jlong millis = DateMillis(date);
  DeleteLocal(date);
  return millis;
}

// The item Java answered, as the framework's record: its id, its time of
// last change, its data as the value "content" and the text Java extracted.
// Null with the slot set when the item cannot be taken over.
VyrImportItem* ConvertItem(jobject item) {
  JNIEnv* env = Env();
  ImportItemCache* cache = state->items;
  if (cache == nullptr || cache->methods[kItemGetId] == nullptr) {
    host.report(kEntryCode, "Could not load Java ImportItem class");
    return nullptr;
  }
  std::string id;
  jstring jid = static_cast<jstring>(env->CallObjectMethod(item, cache->methods[kItemGetId]));
  // A thrown exception is reported with the unknown-error code and ends the conversion before any
  // record exists.
  if (host.reportException(VyrErrorUnknown) != 0) return nullptr;
  bool hasId = jvmhost::JavaToUtf8(env, jid, &id);
  DeleteLocal(jid);
  // An id that cannot be converted, or an empty one, is rejected.
  if (!hasId || id.empty()) {
    host.report(VyrErrorInvalidArgument, "The Java connector returned an item without an id.");
    return nullptr;
  }
  VyrImportItem* out = VyrImportItem_New(id.c_str(), nullptr);
  jlong changed = ItemTimestamp(item);
  // The division truncates: 1500 ms becomes 1 second.
  if (changed >= 0) VyrTimestamp_SetSeconds(&out->timestamp, static_cast<uint64_t>(changed / 1000));
  // An item that reports null, or a class without getData, yields a record with no value.
  if (!CallBool(item, kItemIsNull) && cache->methods[kItemGetData] != nullptr) {
    jobject data = env->CallObjectMethod(item, cache->methods[kItemGetData]);
    host.dropException();
    VyrImportValue* value = nullptr;
    if (data != nullptr) {
      // The value is created before its kind is known and is deleted again in each branch that
      // finds no form for the data.
      value = VyrImportValue_New("content");
      if (CallBool(item, kItemIsString)) {
        std::string text;
        jvmhost::JavaToUtf8(env, static_cast<jstring>(data), &text);
        VyrImportValue_SetText(value, text.data(), text.size(), 1);
      } else if (CallBool(item, kItemIsBinary)) {
        auto array = static_cast<jbyteArray>(data);
        jsize size = env->GetArrayLength(array);
        std::string bytes(static_cast<size_t>(size), '\0');
        // The copy is skipped for an empty array, which leaves a zero-length binary value.
        if (size > 0) env->GetByteArrayRegion(array, 0, size, reinterpret_cast<jbyte*>(bytes.data()));
        VyrImportValue_SetBinary(value, bytes.data(), bytes.size(), 1);
      } else if (CallBool(item, kItemIsInteger)) {
        // Going through java.lang.Number takes any numeric box, not only Integer.
        jclass number = env->FindClass("java/lang/Number");
        jmethodID intValue = number != nullptr ? env->GetMethodID(number, "intValue", "()I") : nullptr;
        if (intValue != nullptr) VyrImportValue_SetInt(value, env->CallIntMethod(data, intValue));
        DeleteLocal(number);
      } else if (CallBool(item, kItemIsDouble)) {
        jclass number = env->FindClass("java/lang/Number");
        jmethodID doubleValue = number != nullptr ? env->GetMethodID(number, "doubleValue", "()D") : nullptr;
        if (doubleValue != nullptr) VyrImportValue_SetNum(value, env->CallDoubleMethod(data, doubleValue));
        DeleteLocal(number);
      } else if (CallBool(item, kItemIsDate)) {
        jlong millis = DateMillis(data);
        if (millis >= 0) {
          VyrImportValue_SetDatetimeSeconds(value, static_cast<uint64_t>(millis / 1000));
        } else {
          // Before 1970: the value model holds no such time.
          VyrImportValue_Delete(value);
          value = nullptr;
        }
      } else {
        // Other kinds of data have no value form.
        VyrImportValue_Delete(value);
        value = nullptr;
      }
      // Clears any exception left by the kind tests or the conversions, so the calls that follow
      // start clean.
      host.dropException();
      DeleteLocal(data);
    }
    // Extracted text is attached only to a value that was kept, and empty text is not appended.
    if (value != nullptr && cache->methods[kItemGetExtracted] != nullptr) {
      jstring extracted = static_cast<jstring>(env->CallObjectMethod(item, cache->methods[kItemGetExtracted]));
      std::string text;
      if (!host.dropException() && jvmhost::JavaToUtf8(env, extracted, &text) && !text.empty())
        VyrImportValue_AppendExtractedText(value, text.data(), static_cast<int>(text.size()));
      DeleteLocal(extracted);
    }
    if (value != nullptr) VyrImportItem_AddValue(out, value);
  }
  return out;
}

VyrImportItem* ItemCall(ConnectorMethod method, ConnectionHandle handle, const char* name) {
  if (!CheckLoaded() || !CheckThread()) return nullptr;
  // The slot is cleared only once the load and thread checks pass, so a failure of either keeps
  // the error it set.
  host.clearSlot();
  if (!CheckInstance()) return nullptr;
  if (!KnownConnection(handle)) {
    host.reportf(VyrErrorInvalidArgument, "%s called with an unknown connection", name);
    return nullptr;
  }
  JNIEnv* env = Env();
  JavaConnectorClass* cls = state->current;
  if (cls->methods[method] == nullptr) {
    host.reportf(kEntryCode, "The Java class %s has no %s method.", cls->name, kMethods[method][0]);
    return nullptr;
  }
  jobject item = nullptr;
  // The first round uses the method asked for; every later round asks nextItem, so a FirstItem
  // without an answer while monitoring carries on with nextItem.
  for (;;) {
    const auto asked = std::chrono::steady_clock::now();
    item = env->CallObjectMethod(cls->instance, cls->methods[method], static_cast<jobject>(handle));
    // After an exception the partial result's local ref is still released.
    if (host.checkException() != 0) {
      DeleteLocal(item);
      return nullptr;
    }
    if (item != nullptr) break;
    // While monitoring, no item means no change yet: the connector returns
    // so that a stop can be seen, and only the break ends the wait. Outside
    // monitoring, the slot code 0 ends the run.
    if (monitorConnections.count(handle) == 0 || VyrCheckBreak() != 0) return nullptr;
    // A connector that answers at once without waiting is not asked again
    // in a busy loop.
    if (std::chrono::steady_clock::now() - asked < kIdlePause) std::this_thread::sleep_for(kIdlePause);
    // Only a monitoring connection reaches this line.
    method = kNextItem;
  }
  // The local ref to the item is released whether or not the conversion succeeds.
  VyrImportItem* out = ConvertItem(item);
  DeleteLocal(item);
  return out;
}

}  // namespace

// The hooks library calls this with the long Java passes it and treats null as an unknown record.
extern "C" JavaConnectorClass* JvmConnectorCheckRecord(int64_t address) {
  return bridge.liveClass(address);
}

KVO_API int SetLogCallback(LogCallback callback, int maxLevel, void* user) {
  return host.setLogCallback(callback, maxLevel, user);
}

KVO_API int LoadJavaConnector(const char* jvmPath, const char* jarDir, const char* libDir, const char* classPath,
                              const char* className) {
  int rc = bridge.load(jvmPath, jarDir, libDir, classPath, className, kMethods);
  if (rc != 0) return rc;
  // The item cache is built only on the first load; a later load keeps the existing one.
  if (state->items == nullptr && !LoadItemCache()) {
    return host.report(kEntryCode, "Could not load Java ImportItem class");
  }
  // Success leaves the error slot empty.
  host.clearSlot();
  return 0;
}

KVO_API int InitializeConnector(void) {
  return bridge.initialize(kInit, kInitializeConnector);
}

KVO_API int UninitializeConnector(void) {
  // Releases every connection's global ref and forgets the monitoring set before freeing the item
  // class ref and the cache.
  return bridge.release([](JNIEnv* env, ConnectorJvmState* own) {
    liveConnections.releaseGlobalRefs(env);
    monitorConnections.clear();
    if (own->items != nullptr) {
      env->DeleteGlobalRef(own->items->cls);
      delete own->items;
    }
  });
}

KVO_API int GetLastConnectorError(char* buffer, int size) {
  return bridge.lastError(buffer, size);
}

KVO_API int SetConnectorProperty(const char* name, const char* value) {
  if (!CheckLoaded()) return kLibraryCode;
  if (!CheckThread()) return kWrongThread;
  host.clearSlot();
  if (!CheckInstance()) return kLibraryCode;
  JNIEnv* env = Env();
  JavaConnectorClass* cls = state->current;
  // A class without a property setter accepts every property and answers 0.
  if (cls->methods[kSetConnectorProperty] == nullptr) return 0;
  jstring jname = host.newString(name);
  jstring jvalue = host.newString(value);
  if (jname != nullptr && jvalue != nullptr) {
    env->CallVoidMethod(cls->instance, cls->methods[kSetConnectorProperty], jname, jvalue);
    host.reportException(kLibraryCode);
  } else {
    host.report(kLibraryCode, "A property could not be passed to Java.");
  }
  DeleteLocal(jname);
  DeleteLocal(jvalue);
  // The answer is whatever code the class's error record holds after the call.
  return cls->error.code;
}

KVO_API ConnectionHandle Connect(int monitor) {
  if (!CheckLoaded() || !CheckThread()) return nullptr;
  host.clearSlot();
  if (!CheckInstance()) return nullptr;
  JNIEnv* env = Env();
  JavaConnectorClass* cls = state->current;
  if (cls->methods[kConnect] == nullptr) {
    host.reportf(kEntryCode, "The Java class %s has no connect method.", cls->name);
    return nullptr;
  }
  // Converts the int flag to a jboolean.
  jobject local = env->CallObjectMethod(cls->instance, cls->methods[kConnect], monitor != 0 ? JNI_TRUE : JNI_FALSE);
  if (host.checkException() != 0) {
    DeleteLocal(local);
    return nullptr;
  }
  // A null answer without an exception is still treated as a failure.
  if (local == nullptr) {
    host.report(VyrErrorUnknown, "The Java connector answered no connection.");
    return nullptr;
  }
  // A global ref lets the handle outlive this native call; it serves as the ConnectionHandle until
  // Disconnect or UninitializeConnector deletes it.
  jobject handle = env->NewGlobalRef(local);
  env->DeleteLocalRef(local);
  liveConnections.insert(handle);
  if (monitor != 0) monitorConnections.insert(handle);
  return handle;
}

KVO_API int Disconnect(ConnectionHandle handle) {
  if (!CheckLoaded()) return kLibraryCode;
  if (!CheckThread()) return kWrongThread;
  host.clearSlot();
  if (!KnownConnection(handle))
    return host.report(VyrErrorInvalidArgument, "Disconnect called with an unknown connection");
  JNIEnv* env = Env();
  JavaConnectorClass* cls = state->current;
  // The Java disconnect is called only when an instance and the method exist, and any exception it
  // raises is reported; the handle is forgotten and its ref deleted in every case.
  if (cls->instance != nullptr && cls->methods[kDisconnect] != nullptr) {
    env->CallVoidMethod(cls->instance, cls->methods[kDisconnect], static_cast<jobject>(handle));
    host.checkException();
  }
  liveConnections.erase(handle);
  monitorConnections.erase(handle);
  env->DeleteGlobalRef(static_cast<jobject>(handle));
  return cls->error.code;
}

KVO_API VyrImportItem* FirstItem(ConnectionHandle handle) {
  return ItemCall(kFirstItem, handle, "FirstItem");
}

KVO_API VyrImportItem* NextItem(ConnectionHandle handle) {
  return ItemCall(kNextItem, handle, "NextItem");
}

KVO_API VyrCheckResult CheckItem(ConnectionHandle, VyrImportItem*) {
  return VyrSetLastError(VyrErrorNotSupported, "%s", "The jvmconnector.CheckItem function is not yet implemented");
}

KVO_API int LoadItem(ConnectionHandle, VyrImportItem*) {
  return VyrSetLastError(VyrErrorNotSupported, "%s", "The jvmconnector.LoadItem function is not yet implemented");
}
