// Strings cross JNI as real UTF-8 bytes (the JNI "UTF" calls use a modified
// form that breaks characters outside the BMP and NUL). Header-only: the
// hooks libraries link nothing of the bridges.
#ifndef JVMHOST_JAVA_STRINGS_H
#define JVMHOST_JAVA_STRINGS_H

#include <jni.h>
#include <string.h>

#include <string>

namespace jvmhost {

// A Java string made from UTF-8 bytes (null gives ""); null when Java failed,
// with its exception cleared.
inline jstring Utf8ToJava(JNIEnv* env, const char* text) {
  if (text == nullptr) text = "";
  jsize length = static_cast<jsize>(strlen(text));
  jbyteArray bytes = env->NewByteArray(length);
  jclass stringClass = bytes != nullptr ? env->FindClass("java/lang/String") : nullptr;
  jmethodID ctor =
      stringClass != nullptr ? env->GetMethodID(stringClass, "<init>", "([BLjava/lang/String;)V") : nullptr;
  jstring charset = ctor != nullptr ? env->NewStringUTF("UTF-8") : nullptr;
  jstring result = nullptr;
  if (charset != nullptr) {
    env->SetByteArrayRegion(bytes, 0, length, reinterpret_cast<const jbyte*>(text));
    if (!env->ExceptionCheck()) result = static_cast<jstring>(env->NewObject(stringClass, ctor, bytes, charset));
  }
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    if (result != nullptr) env->DeleteLocalRef(result);
    result = nullptr;
  }
  if (charset != nullptr) env->DeleteLocalRef(charset);
  if (stringClass != nullptr) env->DeleteLocalRef(stringClass);
  if (bytes != nullptr) env->DeleteLocalRef(bytes);
  return result;
}

// The UTF-8 bytes of a Java string. False (out empty) for null or when Java
// failed, with its exception cleared.
inline bool JavaToUtf8(JNIEnv* env, jstring text, std::string* out) {
  out->clear();
  if (text == nullptr) return false;
  jclass stringClass = env->FindClass("java/lang/String");
  jmethodID getBytes =
      stringClass != nullptr ? env->GetMethodID(stringClass, "getBytes", "(Ljava/lang/String;)[B") : nullptr;
  jstring charset = getBytes != nullptr ? env->NewStringUTF("UTF-8") : nullptr;
  jbyteArray bytes =
      charset != nullptr ? static_cast<jbyteArray>(env->CallObjectMethod(text, getBytes, charset)) : nullptr;
  bool ok = false;
  if (!env->ExceptionCheck() && bytes != nullptr) {
    jsize length = env->GetArrayLength(bytes);
    out->resize(static_cast<size_t>(length));
    if (length > 0) env->GetByteArrayRegion(bytes, 0, length, reinterpret_cast<jbyte*>(out->data()));
    ok = !env->ExceptionCheck();
  }
  if (env->ExceptionCheck()) env->ExceptionClear();
  if (!ok) out->clear();
  if (bytes != nullptr) env->DeleteLocalRef(bytes);
  if (charset != nullptr) env->DeleteLocalRef(charset);
  if (stringClass != nullptr) env->DeleteLocalRef(stringClass);
  return ok;
}

}  // namespace jvmhost

#endif
