// libjvmconnectorhooks.so: the native log method of the Java connector
// classes. The long it receives is used only after the bridge confirms it
// is one of its live class records.
#include <jni.h>

#include <string>

#include "baselib/export.h"
#include "jvmconnector_records.h"
#include "jvmhost/java_strings.h"

extern "C" ORVOQEL_EXPORT JNIEXPORT void JNICALL Java_ag_pellam_orvo_vyr_ImportConnector_logCallback(
    JNIEnv* env, jobject, jint level, jint code, jstring message, jlong handle) {
  JavaConnectorClass* cls = JvmConnectorCheckRecord(handle);
  if (cls == nullptr || cls->logCallback == nullptr) return;
  // A null message is logged as an empty line.
  std::string text;
  jvmhost::JavaToUtf8(env, message, &text);
  cls->logCallback(cls->logUser, level, code, text.c_str());
}
