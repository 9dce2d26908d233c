// libjvmfilterhooks.so: the native methods of the Java filter classes. The
// long each receives is an address the bridge gave to Java; it is used only
// after the bridge confirms the record is one of its live ones.
#include <jni.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "baselib/export.h"
#include "baselib/memory.h"
#include "jvmfilter_records.h"
#include "jvmhost/java_strings.h"

namespace {

// Resolves the address only through the bridge's live-record check. An address that is not a live
// host state gives null, and each hook below then returns without touching any callback.
JvmHostState* HostState(jlong address) {
  return static_cast<JvmHostState*>(JvmFilterCheckRecord(address, kRecordHostState));
}

// A null Java string becomes "".
std::string Text(JNIEnv* env, jstring text) {
  std::string out;
  jvmhost::JavaToUtf8(env, text, &out);
  return out;
}

// Asks Class.getName for the object's runtime class, for example "java.lang.String" for a string
// and "[B" for a byte array. If java.lang.Class, getName or the call fails, name stays null and
// the result is "", which matches neither kind in conversionCallback.
std::string ClassName(JNIEnv* env, jobject object) {
  jclass cls = env->GetObjectClass(object);
  jclass classClass = env->FindClass("java/lang/Class");
  jmethodID getName = classClass != nullptr ? env->GetMethodID(classClass, "getName", "()Ljava/lang/String;") : nullptr;
  jstring name = getName != nullptr ? static_cast<jstring>(env->CallObjectMethod(cls, getName)) : nullptr;
  // Clears any exception pending from the lookup or the call, so the JNI calls that follow run
  // with none pending and none reaches Java.
  if (env->ExceptionCheck()) env->ExceptionClear();
  std::string out = Text(env, name);
  if (name != nullptr) env->DeleteLocalRef(name);
  if (classClass != nullptr) env->DeleteLocalRef(classClass);
  if (cls != nullptr) env->DeleteLocalRef(cls);
  return out;
}

// Hands length bytes to the callback in a NUL-terminated copy.
void Deliver(JvmHostState* state, const std::string& mime, const std::string& second, const void* bytes,
             size_t length) {
  // Copies into length + 1 bytes so the callback also gets a terminating NUL after the data. If
  // allocation fails, nothing is delivered and nothing is reported. The copy is freed once the
  // callback returns, so the callback must not keep the pointer.
  auto* copy = static_cast<unsigned char*>(KvoMemAlloc(length + 1));
  if (copy == nullptr) return;
  if (length > 0) memcpy(copy, bytes, length);
  copy[length] = '\0';
  state->conversionCallback(mime.c_str(), second.c_str(), copy, static_cast<int>(length), state->conversionUser);
  KvoMemFree(copy);
}

}  // namespace

extern "C" {

ORVOQEL_EXPORT JNIEXPORT void JNICALL Java_ag_pellam_orvo_filefilter_FilterAdapter_logCallback(JNIEnv* env, jobject,
                                                                                               jint level, jint code,
                                                                                               jstring text,
                                                                                               jlong address) {
  // Checks for a filter-class record, not the host state. Log lines go to the callback and user
  // stored on that class, with level and code passed on as given.
  auto* cls = static_cast<JavaFilterClass*>(JvmFilterCheckRecord(address, kRecordFilterClass));
  if (cls == nullptr || cls->logCallback == nullptr) return;
  std::string line = Text(env, text);
  cls->logCallback(cls->logUser, level, code, line.c_str());
}

ORVOQEL_EXPORT JNIEXPORT void JNICALL Java_ag_pellam_orvo_filefilter_FilterAdapter_propertyCallback(
    JNIEnv* env, jobject, jstring name, jstring value, jlong address) {
  JvmHostState* state = HostState(address);
  // A null name drops the property, while a null value reaches the callback as "".
  if (state == nullptr || state->propertyCallback == nullptr || name == nullptr) return;
  std::string n = Text(env, name), v = Text(env, value);
  // Lengths are UTF-8 byte counts: the name "Näme" arrives with length 5, because ä takes two
  // bytes.
  state->propertyCallback(n.c_str(), static_cast<int>(n.size()), v.c_str(), static_cast<int>(v.size()),
                          state->propertyUser);
}

ORVOQEL_EXPORT JNIEXPORT void JNICALL Java_ag_pellam_orvo_filefilter_FilterAdapter_conversionCallback(
    JNIEnv* env, jobject, jstring mimeType, jstring secondText, jobject data, jint length, jlong address) {
  JvmHostState* state = HostState(address);
  // Only a String or a byte[] is delivered; any other object, such as an Integer, is dropped
  // without an error. A null mime type becomes "text/plain" and a null second text becomes "".
  if (state == nullptr || state->conversionCallback == nullptr || data == nullptr) return;
  std::string mime = mimeType != nullptr ? Text(env, mimeType) : "text/plain";
  std::string second = secondText != nullptr ? Text(env, secondText) : "";
  std::string kind = ClassName(env, data);
  if (kind == "java.lang.String") {
    std::string bytes = Text(env, static_cast<jstring>(data));
    // A negative length means all of it; otherwise the count is clamped to the UTF-8 bytes. So
    // "abc" with length 2 delivers "ab", and with length 9 delivers all three.
    size_t n = length < 0 ? bytes.size() : std::min(bytes.size(), static_cast<size_t>(length));
    Deliver(state, mime, second, bytes.data(), n);
  } else if (kind == "[B") {
    auto array = static_cast<jbyteArray>(data);
    jsize size = env->GetArrayLength(array);
    jsize n = length < 0 ? size : std::min(size, static_cast<jsize>(length));
    jbyte* elements = env->GetByteArrayElements(array, nullptr);
    // If pinning the array fails, an exception is left pending; it is cleared and nothing is
    // delivered.
    if (elements == nullptr) {
      env->ExceptionClear();
      return;
    }
    Deliver(state, mime, second, elements, static_cast<size_t>(n));
    // JNI_ABORT releases the elements without writing back, since they were only read.
    env->ReleaseByteArrayElements(array, elements, JNI_ABORT);
  }
}

ORVOQEL_EXPORT JNIEXPORT jint JNICALL Java_ag_pellam_orvo_filefilter_NativeConversion_read(JNIEnv* env, jobject,
                                                                                           jbyteArray buffer,
                                                                                           jint offset, jint length,
                                                                                           jlong address) {
  JvmHostState* state = HostState(address);
  // ConversionClose clears the reader, so a read after close answers -1 here.
  if (state == nullptr || state->readCallback == nullptr) return -1;
  // Written as offset > size - length so that offset + length cannot overflow. With size 10,
  // offset 8 and length 3, 8 > 7 and the call throws, as it does for a null buffer.
  if (buffer == nullptr || offset < 0 || length < 0 || offset > env->GetArrayLength(buffer) - length) {
    jclass bounds = env->FindClass("java/lang/IndexOutOfBoundsException");
    if (bounds != nullptr) env->ThrowNew(bounds, "NativeConversion.read: buffer range out of bounds");
    return -1;
  }
  // A zero-length read returns 0 without asking the reader.
  if (length == 0) return 0;
  auto* bytes = static_cast<unsigned char*>(KvoMemAlloc(static_cast<size_t>(length) + 1));
  if (bytes == nullptr) return -1;
  int filled = 0;
  int answer = 0;
  // Keeps asking the reader until the range is full or it answers below 1. Each answer is clamped
  // to what is left, so filled never passes length.
  while (filled < length) {
    answer = state->readCallback(bytes + filled, length - filled, state->readUser);
    if (answer < 1) break;
    filled += std::min(answer, length - filled);
  }
  if (filled > 0) env->SetByteArrayRegion(buffer, offset, filled, reinterpret_cast<jbyte*>(bytes));
  KvoMemFree(bytes);
  // Returns the number of bytes copied. When none were copied, it returns the reader's own answer,
  // so a reader at its end (0) or failing (negative) passes that value to Java.
  return filled > 0 ? filled : answer;
}

ORVOQEL_EXPORT JNIEXPORT void JNICALL Java_ag_pellam_orvo_filefilter_NativeConversion_close(JNIEnv*, jobject) {}

// Always false: this conversion's bytes come through the reader, never from a path.
ORVOQEL_EXPORT JNIEXPORT jboolean JNICALL Java_ag_pellam_orvo_filefilter_NativeConversion_isLocalFile(JNIEnv*,
                                                                                                      jobject) {
  return JNI_FALSE;
}

}  // extern "C"
