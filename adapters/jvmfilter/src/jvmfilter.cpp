// libjvmfilter.so: a filter written in Java behind the adapter contract.
#include <string.h>

#include <initializer_list>
#include <string>

#include "adaptercommon/adapter_errors.h"
#include "baselib/export.h"
#include "baselib/threads.h"
#include "filterhub/filter_api.h"
#include "jvmfilter_records.h"
#include "jvmhost/bridge.h"

namespace {

// Error codes the bridge reports through the profile. The tests see kEntryCode, 52004, when the
// named class cannot be loaded.
constexpr int kVmLoadCode = 52003;
constexpr int kEntryCode = 52004;

// The bridge's texts and codes for this adapter. An exception of the named FileFilterException
// class is told apart from any other, which gets otherExceptionCode. In the tests a
// FileFilterException yields its own code, 2011, while a subclass of it and a runtime exception
// both yield 2999.
const jvmhost::Profile kProfile = {
    .setLastError = NopaSetLastError,
    .logPrefix = "LoadJavaFilter: ",
    .vmLoadCode = kVmLoadCode,
    .notLoadedCode = AdapterErrorNotAvailable,
    .notLoadedText = "The Java adapter library is not loaded.",
    .entryCode = kEntryCode,
    .wrongThreadCode = AdapterErrorWrongThread,
    .wrongThreadText = "The Nopa Java API can only be accessed by the main thread.",
    .noBufferCode = 52001,
    .noTextCode = 52999,
    .bridgeExceptionDotted = "ag.pellam.orvo.filefilter.FileFilterException",
    .bridgeExceptionSlash = "ag/pellam/orvo/filefilter/FileFilterException",
    .otherExceptionCode = AdapterErrorUnknown,
    .logOptions = true,
    .classNotFoundText = "Could not load Java Nopa adapter class ",
    .logClassNotFound = true,
    .notInitializedText = "The Java filter class has not been initialized.",
    .classKind = "filter adapter",
};

// Indexed by FilterMethod, so the rows must stay in the enum's order. Each row is a Java method
// name and its JNI signature; the table is handed to bridge.load and shown in the "has no method"
// messages.
const char* const kMethods[kFilterMethodCount][2] = {
    {"<init>", "()V"},
    {"initializeAdapter", "(J)V"},
    {"uninitializeAdapter", "()V"},
    {"getLastConversionErrorCode", "()I"},
    {"getLastConversionError", "()Ljava/lang/String;"},
    {"setConvertTextEncoding", "(Ljava/lang/String;)V"},
    {"setAdapterProperty", "(Ljava/lang/String;Ljava/lang/String;)V"},
    {"checkConversion",
     "(Lag/pellam/orvo/filefilter/AdapterOutputType;Ljava/lang/String;)Lag/pellam/orvo/filefilter/ConvertAbility;"},
    {"openConversion", "(Lag/pellam/orvo/filefilter/Conversion;)V"},
    {"closeConversion", "(Lag/pellam/orvo/filefilter/Conversion;)V"},
    {"convert", "(Lag/pellam/orvo/filefilter/Conversion;Ljava/lang/String;)V"},
    {"addHitWord", "(Lag/pellam/orvo/filefilter/Conversion;Ljava/lang/String;)V"},
};

// Static field names of AdapterOutputType, indexed by the output type code 0 to 5 that callers
// pass.
const char* const kOutputTypes[6] = {"Original", "Text", "Html", "MultipartMime", "Pdf", "Xml"};

jvmhost::Bridge<JvmHostState, JavaFilterClass> bridge(kProfile);
jvmhost::Host& host = bridge.host;
// A reference to the bridge's own pointer, so every use here sees whatever state the bridge holds
// now, including null once it is released.
JvmHostState*& state = bridge.state;
// Conversion handles given to the caller.
jvmhost::LiveSet liveHandles;

JNIEnv* Env() {
  return host.env();
}
// Entry points run CheckLoaded, then CheckThread, then host.clearSlot, then CheckInstance, before
// any Java call.
bool CheckLoaded() {
  return bridge.checkLoaded();
}
bool CheckThread() {
  return bridge.checkThread();
}
bool CheckInstance() {
  return bridge.checkInstance();
}

// A class named in the configuration need not have every method of a filter.
bool HasMethod(FilterMethod method) {
  // Needs a current class, so callers run CheckInstance first. A null method ID means the class
  // lacked that method when it was loaded; the error names the method and its signature.
  if (state->current->methods[method] != nullptr) return true;
  host.reportf(AdapterErrorNotAvailable, "The Java filter class has no method %s %s", kMethods[method][0],
               kMethods[method][1]);
  return false;
}

bool KnownHandle(ConversionHandle handle) {
  // Handles are matched against those OpenStep gave out and ConversionClose has not yet removed,
  // so a closed or foreign pointer is refused.
  return liveHandles.contains(handle);
}

jobject OutputTypeConstant(int code) {
  JNIEnv* env = Env();
  // The class and its six field IDs are looked up once and kept in the state until
  // UninitializeAdapter frees them.
  if (state->outputTypes == nullptr) {
    jclass local = env->FindClass("ag/pellam/orvo/filefilter/AdapterOutputType");
    if (local == nullptr) {
      // When the class is missing, no cache is kept, so the next call tries the lookup again.
      host.dropException();
      host.report(AdapterErrorNotAvailable, "Could not find Java class ag.pellam.orvo.filefilter.AdapterOutputType");
      return nullptr;
    }
    auto* cache = new OutputTypeCache{};
    cache->cls = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    for (int i = 0; i < 6; ++i) {
      cache->constants[i] =
          env->GetStaticFieldID(cache->cls, kOutputTypes[i], "Lag/pellam/orvo/filefilter/AdapterOutputType;");
      // A missing field leaves a null ID, and that code later yields null instead of a constant.
      host.dropException();
    }
    state->outputTypes = cache;
  }
  // An unknown code or a missing field gives null, which is then passed to Java as a null output
  // type. A found constant is a local reference that the caller deletes.
  if (code < 0 || code > 5 || state->outputTypes->constants[code] == nullptr) return nullptr;
  return env->GetStaticObjectField(state->outputTypes->cls, state->outputTypes->constants[code]);
}

void DeleteLocal(jobject ref) {
  if (ref != nullptr) Env()->DeleteLocalRef(ref);
}

// Calls a void method that takes strings; a Java exception is reported with code.
int CallWithStrings(FilterMethod method, int exceptionCode, std::initializer_list<const char*> texts) {
  // Takes at most two texts, the size of args, and passes them in the order given.
  JNIEnv* env = Env();
  JavaFilterClass* cls = state->current;
  if (cls->methods[method] == nullptr) {
    return host.reportf(AdapterErrorNotAvailable, "The Java filter class has no method %s %s", kMethods[method][0],
                        kMethods[method][1]);
  }
  jvalue args[2] = {};
  jstring made[2] = {};
  int n = 0;
  for (const char* text : texts) {
    // If a text cannot be made, the strings made so far are deleted and the Java method is not
    // called.
    made[n] = host.newString(text);
    if (made[n] == nullptr) {
      for (int i = 0; i < n; ++i) DeleteLocal(made[i]);
      return host.report(exceptionCode, "A text could not be passed to Java.");
    }
    args[n].l = made[n];
    ++n;
  }
  env->CallVoidMethodA(cls->instance, cls->methods[method], args);
  int code = host.reportException(exceptionCode);
  for (int i = 0; i < n; ++i) DeleteLocal(made[i]);
  // A reported Java exception wins; otherwise the result is the code held in the current class's
  // error record.
  return code != 0 ? code : cls->error.code;
}

// Makes a FileConversion or NativeConversion from the output type, the name and the state address,
// then lets the filter's openConversion see it. Only when both succeed does a global reference
// become the handle and go into liveHandles. Every failure path returns null and frees what was
// made.
ConversionHandle OpenStep(int outputType, const char* name, const char* className, const char* label) {
  JNIEnv* env = Env();
  jclass cls = env->FindClass(className);
  if (cls == nullptr) {
    host.dropException();
    host.reportf(AdapterErrorNotAvailable, "The Nopa Java API cannot find the %s class.", label);
    return nullptr;
  }
  jmethodID ctor =
      env->GetMethodID(cls, "<init>", "(Lag/pellam/orvo/filefilter/AdapterOutputType;Ljava/lang/String;J)V");
  if (ctor == nullptr) {
    host.dropException();
    DeleteLocal(cls);
    host.reportf(AdapterErrorNotAvailable, "The Nopa Java API cannot find a suitable %s constructor.", label);
    return nullptr;
  }
  jobject type = OutputTypeConstant(outputType);
  jstring jname = host.newString(name);
  jobject local = nullptr;
  if (jname != nullptr) {
    // The state address travels as a long, and the native hooks turn it back into the state
    // through JvmFilterCheckRecord; this is how NativeConversion.read finds the reader. If the
    // name could not be made, construction is skipped and the failure path is taken.
    local = env->NewObject(cls, ctor, type, jname, static_cast<jlong>(reinterpret_cast<intptr_t>(state)));
  }
  DeleteLocal(jname);
  DeleteLocal(type);
  DeleteLocal(cls);
  if (local == nullptr) {
    // When no Java exception explains the failure, a plain message is reported instead.
    if (host.reportException(AdapterErrorConversionFailed) == 0)
      host.reportf(AdapterErrorConversionFailed, "The %s object could not be made.", label);
    return nullptr;
  }
  // A global reference lets the handle outlive this native call; the local reference is dropped.
  jobject handle = env->NewGlobalRef(local);
  DeleteLocal(local);
  JavaFilterClass* filter = state->current;
  if (!HasMethod(kOpenConversion)) {
    env->DeleteGlobalRef(handle);
    return nullptr;
  }
  env->CallVoidMethod(filter->instance, filter->methods[kOpenConversion], handle);
  // If openConversion throws, the handle is freed and never listed. The tests see null and the
  // exception's text.
  if (host.reportException(AdapterErrorConversionFailed) != 0) {
    env->DeleteGlobalRef(handle);
    return nullptr;
  }
  liveHandles.insert(handle);
  return handle;
}

}  // namespace

// Any kind other than kRecordHostState is checked as a filter class. Either way, the result is
// null unless the bridge still holds that record.
extern "C" void* JvmFilterCheckRecord(int64_t address, int kind) {
  if (kind == kRecordHostState) return bridge.liveState(address);
  return bridge.liveClass(address);
}

KVO_API int SetLogCallback(LogCallback callback, int maxLevel, void* user) {
  return host.setLogCallback(callback, maxLevel, user);
}

KVO_API int LoadJavaFilter(const char* jvmPath, const char* jarDir, const char* libDir, const char* classPath,
                           const char* className) {
  int rc = bridge.load(jvmPath, jarDir, libDir, classPath, className, kMethods);
  // A failed load returns before clearSlot, so its text stays readable through
  // GetLastConversionError.
  if (rc != 0) return rc;
  host.clearSlot();
  return 0;
}

KVO_API int InitializeAdapter(void) {
  return bridge.initialize(kInit, kInitializeAdapter);
}

KVO_API int UninitializeAdapter(void) {
  // On top of the release itself, drops the global reference of every open conversion handle and
  // frees the output type cache. The tests show the VM still serving the next load.
  return bridge.release([](JNIEnv* env, JvmHostState* own) {
    liveHandles.releaseGlobalRefs(env);
    if (own->outputTypes != nullptr) {
      env->DeleteGlobalRef(own->outputTypes->cls);
      delete own->outputTypes;
    }
  });
}

KVO_API int GetAdapterApiVersion(void) {
  return 1;
}

KVO_API int GetLastConversionErrorCode(void) {
  return bridge.lastErrorCode();
}

KVO_API int GetLastConversionError(char* buffer, int size) {
  return bridge.lastError(buffer, size);
}

KVO_API int SetConvertTextEncoding(const char* name) {
  if (!CheckLoaded()) return AdapterErrorNotAvailable;
  if (!CheckThread()) return AdapterErrorWrongThread;
  host.clearSlot();
  if (!CheckInstance()) return AdapterErrorNotAvailable;
  return CallWithStrings(kSetConvertTextEncoding, AdapterErrorNotAvailable, {name});
}

// Stored without thread or instance checks. The hooks read it at each delivery, so a null callback
// stops delivery.
KVO_API int SetConversionCallback(ConversionCallback callback, void* user) {
  if (!CheckLoaded()) return AdapterErrorNotAvailable;
  state->conversionCallback = callback;
  state->conversionUser = user;
  host.clearSlot();
  return 0;
}

KVO_API int SetPropertyCallback(PropertyCallback callback, void* user) {
  if (!CheckLoaded()) return AdapterErrorNotAvailable;
  state->propertyCallback = callback;
  state->propertyUser = user;
  host.clearSlot();
  return 0;
}

KVO_API int SetAdapterProperty(const char* key, const char* value) {
  if (!CheckLoaded()) return AdapterErrorNotAvailable;
  if (!CheckThread()) return AdapterErrorWrongThread;
  host.clearSlot();
  if (!CheckInstance()) return AdapterErrorNotAvailable;
  return CallWithStrings(kSetAdapterProperty, AdapterErrorNotAvailable, {key, value});
}

KVO_API int CheckConversion(int outputType, const char* path) {
  if (!CheckLoaded()) return AdapterErrorNotAvailable;
  if (!CheckThread()) return AdapterErrorWrongThread;
  host.clearSlot();
  // From here on, failures return -1 rather than an error code. The checks above still give their
  // own codes, such as 2030 on the wrong thread.
  if (!CheckInstance()) return -1;
  JNIEnv* env = Env();
  JavaFilterClass* cls = state->current;
  jobject type = OutputTypeConstant(outputType);
  jstring jpath = host.newString(path);
  jobject answer = nullptr;
  if (!HasMethod(kCheckConversion)) {
    DeleteLocal(jpath);
    DeleteLocal(type);
    return -1;
  }
  // If the path could not be made, the call is skipped; answer stays null and the result is -1.
  if (jpath != nullptr) {
    answer = env->CallObjectMethod(cls->instance, cls->methods[kCheckConversion], type, jpath);
  }
  DeleteLocal(jpath);
  DeleteLocal(type);
  if (host.reportException(AdapterErrorNotAvailable) != 0) {
    DeleteLocal(answer);
    return -1;
  }
  // No answer: the filter does not take the file.
  if (answer == nullptr) return -1;
  int ability = -1;
  // The ability is read through ConvertAbility.getAbility(). If that class or method is missing,
  // the exception is dropped and the answer is -1.
  jclass abilityClass = env->FindClass("ag/pellam/orvo/filefilter/ConvertAbility");
  jmethodID getAbility = abilityClass != nullptr ? env->GetMethodID(abilityClass, "getAbility", "()I") : nullptr;
  if (getAbility != nullptr) {
    ability = env->CallIntMethod(answer, getAbility);
    if (host.reportException(AdapterErrorNotAvailable) != 0) ability = -1;
  } else {
    host.dropException();
  }
  DeleteLocal(abilityClass);
  DeleteLocal(answer);
  return ability;
}

KVO_API ConversionHandle ConversionOpenFile(int outputType, const char* path) {
  // Returns null without clearing the slot when the library is not loaded or the call comes from
  // the wrong thread.
  if (!CheckLoaded() || !CheckThread()) return nullptr;
  host.clearSlot();
  if (!CheckInstance()) return nullptr;
  return OpenStep(outputType, path, "ag/pellam/orvo/filefilter/FileConversion", "FileConversion");
}

KVO_API ConversionHandle ConversionOpenData(int outputType, const char* name, ReadCallback reader, void* user) {
  if (!CheckLoaded() || !CheckThread()) return nullptr;
  host.clearSlot();
  if (!CheckInstance()) return nullptr;
  // One reader slot serves the whole state, so each ConversionOpenData replaces the reader that
  // every open NativeConversion reads through.
  state->readCallback = reader;
  state->readUser = user;
  return OpenStep(outputType, name, "ag/pellam/orvo/filefilter/NativeConversion", "NativeConversion");
}

KVO_API int ConversionClose(ConversionHandle handle) {
  if (!CheckLoaded()) return AdapterErrorNotAvailable;
  if (!CheckThread()) return AdapterErrorWrongThread;
  // The reader is cleared first, even when the handle is then refused.
  state->readCallback = nullptr;
  state->readUser = nullptr;
  if (handle == nullptr) return host.report(AdapterErrorInvalidArgument, "ConversionClose called with null handle");
  if (!KnownHandle(handle))
    return host.report(AdapterErrorInvalidArgument, "ConversionClose called with an unknown handle");
  host.clearSlot();
  JNIEnv* env = Env();
  JavaFilterClass* cls = state->current;
  // A Java exception from closeConversion is reported, but the handle is still forgotten and freed
  // below.
  if (cls->instance != nullptr && cls->methods[kCloseConversion] != nullptr) {
    env->CallVoidMethod(cls->instance, cls->methods[kCloseConversion], static_cast<jobject>(handle));
    host.reportException(AdapterErrorConversionFailed);
  }
  liveHandles.erase(handle);
  env->DeleteGlobalRef(static_cast<jobject>(handle));
  // Returns the current class's error code, not the reported exception's code.
  return cls->error.code;
}

KVO_API int Convert(ConversionHandle handle, const char* outputPath) {
  if (!CheckLoaded()) return AdapterErrorNotAvailable;
  if (!CheckThread()) return AdapterErrorWrongThread;
  if (handle == nullptr) return host.report(AdapterErrorInvalidArgument, "Convert called with null handle");
  if (!KnownHandle(handle)) return host.report(AdapterErrorInvalidArgument, "Convert called with an unknown handle");
  host.clearSlot();
  if (!CheckInstance() || !HasMethod(kConvert)) return AdapterErrorNotAvailable;
  JNIEnv* env = Env();
  JavaFilterClass* cls = state->current;
  jstring path = host.newString(outputPath);
  if (path == nullptr) return host.report(AdapterErrorConversionFailed, "The output path could not be passed to Java.");
  env->CallVoidMethod(cls->instance, cls->methods[kConvert], static_cast<jobject>(handle), path);
  int code = host.checkException();
  DeleteLocal(path);
  return code != 0 ? code : cls->error.code;
}

KVO_API int SetHitInfo(ConversionHandle handle, const HitInfo* info) {
  if (!CheckLoaded()) return AdapterErrorNotAvailable;
  if (!CheckThread()) return AdapterErrorWrongThread;
  if (handle == nullptr) return host.report(AdapterErrorInvalidArgument, "SetHitInfo called with null handle");
  if (!KnownHandle(handle)) return host.report(AdapterErrorInvalidArgument, "SetHitInfo called with an unknown handle");
  host.clearSlot();
  if (!CheckInstance() || !HasMethod(kAddHitWord)) return AdapterErrorNotAvailable;
  JNIEnv* env = Env();
  JavaFilterClass* cls = state->current;
  // A null info or word list sends nothing and just returns the class's error code.
  for (int i = 0; info != nullptr && info->words != nullptr && i < info->wordCount; ++i) {
    const HitWord& word = info->words[i];
    // Each word is copied with its length, so it needs no NUL: {"gamma", 3} sends "gam". A null
    // word or a non-positive length sends "".
    std::string text(word.word != nullptr ? word.word : "", word.word != nullptr && word.length > 0 ? word.length : 0);
    jstring jword = host.newString(text.c_str());
    // A word that cannot be made is skipped. A Java exception from one word is handled and the
    // loop goes on.
    if (jword == nullptr) continue;
    env->CallVoidMethod(cls->instance, cls->methods[kAddHitWord], static_cast<jobject>(handle), jword);
    host.checkException();
    DeleteLocal(jword);
  }
  // The tests see 2021 here after the first word throws.
  return cls->error.code;
}
