// The VM of the process and the exception handling both bridges share.
#include "jvmhost/jvm_host.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "baselib/dynlib.h"
#include "baselib/threads.h"
#include "jvm_search.h"
#include "jvmhost/java_strings.h"

namespace jvmhost {
namespace {

typedef jint (*CreateJavaVMFn)(JavaVM**, void**, void*);
typedef jint (*GetCreatedJavaVMsFn)(JavaVM**, jsize, jsize*);

// Copies at most size - 1 bytes of text into out and always ends it with a terminator; a null text
// gives an empty string. With size 1024 and a 2000-byte text, strnlen stops at 1023 and out[1023]
// gets the terminator.
void CopyCut(char* out, size_t size, const char* text) {
  // A zero size leaves no room even for the terminator, so out is left untouched.
  if (size == 0) return;
  size_t n = text != nullptr ? strnlen(text, size - 1) : 0;
  if (n > 0) memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

// Compares against the thread id stored by startVm or createVm when they created, took over or
// attached the VM; before that, creatingThread still holds the zero of vm_'s value-initialization.
bool Host::onCreatingThread() const {
  return KvoGetCurrentThreadId() == vm_.creatingThread;
}

// Writes the code and the cut text into the selected class record's slot, or the module's when
// none is selected. It then hands the same cut text to the profile's setter through "%s", so a
// percent sign in it is not read as a format. It returns code, so callers can write return
// report(...).
int Host::report(int code, const char* text) {
  ErrorSlot* slot = currentSlot();
  slot->code = code;
  CopyCut(slot->text, sizeof(slot->text), text);
  profile_.setLastError(code, "%s", slot->text);
  return code;
}

// Formats into 1024 bytes, the size of a slot's text, so nothing is lost that report would have
// kept.
int Host::reportf(int code, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return report(code, text);
}

// Sets both the current slot and the framework's last error to code 0 and an empty text, so an
// earlier failure does not linger after a call that succeeds.
void Host::clearSlot() {
  ErrorSlot* slot = currentSlot();
  slot->code = 0;
  slot->text[0] = '\0';
  profile_.setLastError(0, "%s", "");
}

// The settings reach only class records loaded afterwards, because LoadClassRecord copies them
// into each new record.
int Host::setLogCallback(LogCallback callback, int maxLevel, void* user) {
  log_.callback = callback;
  log_.maxLevel = maxLevel;
  log_.user = user;
  clearSlot();
  return 0;
}

// The message is dropped when there is no callback or the level is outside 1..maxLevel. With
// maxLevel 3, levels 1 to 3 pass and the level-4 "Loading JVM" lines are dropped. Text past 4095
// bytes is cut.
void Host::log(int level, int code, const char* format, ...) {
  if (log_.callback == nullptr || level < 1 || level > log_.maxLevel) return;
  char text[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  log_.callback(log_.user, level, code, text);
}

// On success the handle goes into vm_.library for startVm's entry-point lookups. On failure the
// loader's reason is logged and reported, so the slot ends up holding the reason of the last path
// that failed.
bool Host::tryLoad(const std::string& path) {
  DynLib* lib = nullptr;
  if (LoadDynLib(path.c_str(), &lib) == 0 && lib != nullptr) {
    vm_.library = lib;
    return true;
  }
  char reason[1024] = "";
  GetDynLoadError(reason, sizeof(reason));
  log(2, profile_.vmLoadCode, "Error loading JVM \"%s\". %s", path.c_str(), reason);
  report(profile_.vmLoadCode, reason);
  return false;
}

int Host::startVm(const char* jvmPath, const char* jarDir, const char* libDir, const char* classPath) {
  // The VM survived an earlier release, so no library is loaded and nothing is created again.
  if (running()) {
    // A load after a release may come from another thread: it becomes the
    // thread the bridge serves.
    if (!onCreatingThread()) {
      JNIEnv* env = nullptr;
      if (vm_.vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK || env == nullptr)
        return report(profile_.vmLoadCode, "The Java VM of this process cannot be attached to this thread.");
      // The new env and thread id replace the old ones, so checkThread and release from now on
      // accept only this thread.
      vm_.env = env;
      vm_.creatingThread = KvoGetCurrentThreadId();
    }
    return 0;
  }
  const char* prefix = profile_.logPrefix;
  bool loaded = false;
  // An explicit path is tried first. When it fails, the installed VMs are still searched, but the
  // bare default name below is not tried.
  if (jvmPath != nullptr && *jvmPath != '\0') {
    log(4, 0, "%sLoading JVM from \"%s\"", prefix, jvmPath);
    loaded = tryLoad(jvmPath);
  }
  if (!loaded) {
    // Candidates are tried in ListInstalledJvms order and the first that loads wins; each failure
    // overwrites the slot with its own reason.
    std::vector<std::string> installed = ListInstalledJvms();
    if (installed.empty()) log(3, 0, "%sNo installed JVM's found.", prefix);
    for (const std::string& path : installed) {
      log(4, 0, "%sLoading JVM from \"%s\"", prefix, path.c_str());
      if ((loaded = tryLoad(path))) break;
    }
  }
  // Tried only when no path was given: the bare name leaves the search to the dynamic loader.
  if (!loaded && (jvmPath == nullptr || *jvmPath == '\0')) {
    log(4, 0, "%sLoading default JVM \"%s\"", prefix, "libjvm.so");
    loaded = tryLoad("libjvm.so");
  }
  if (!loaded) {
    // A reason left in the slot by a failed tryLoad is kept; the generic text is written only when
    // the slot still shows no error.
    if (currentSlot()->code == 0) report(profile_.vmLoadCode, "No Java VM library could be loaded.");
    return profile_.vmLoadCode;
  }
  DynLib* lib = static_cast<DynLib*>(vm_.library);
  void* create = nullptr;
  void* created = nullptr;
  // Both entry points are required. If either is missing, the library is unloaded and vm_.library
  // reset, so a later load searches afresh.
  if (LoadProc(lib, 0, "JNI_CreateJavaVM", &create) != 0 || create == nullptr ||
      LoadProc(lib, 0, "JNI_GetCreatedJavaVMs", &created) != 0 || created == nullptr) {
    char reason[1024] = "";
    GetDynLoadError(reason, sizeof(reason));
    UnloadDynLib(lib);
    vm_.library = nullptr;
    log(2, profile_.entryCode, "%sCould not find JVM entry point \"JNI_CreateJavaVM\"", prefix);
    return report(profile_.entryCode, reason);
  }
  vm_.createEntry = create;
  // A VM already running in this process (the other bridge's, or ours from
  // before an unload) is taken over: Linux cannot create a second one.
  JavaVM* existing = nullptr;
  jsize count = 0;
  // Asks for at most one VM. A count above 0 means one already exists in the process, and it is
  // attached to this thread instead of creating another.
  if (reinterpret_cast<GetCreatedJavaVMsFn>(created)(&existing, 1, &count) == JNI_OK && count > 0) {
    JNIEnv* env = nullptr;
    if (existing->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK || env == nullptr) {
      // vm_.vm stays null, so running() stays false, while the loaded library stays in
      // vm_.library.
      vm_.createEntry = nullptr;
      return report(profile_.vmLoadCode, "The Java VM of this process cannot be attached to this thread.");
    }
    log(4, 0, "%sUsing the Java VM already running in this process", prefix);
    vm_.vm = existing;
    vm_.env = env;
    vm_.creatingThread = KvoGetCurrentThreadId();
    return 0;
  }
  return createVm(jarDir, libDir, classPath);
}

// The JavaVMOption entries point into the strings of options through c_str(), so options must stay
// alive and unchanged until JNI_CreateJavaVM returns.
int Host::createVm(const char* jarDir, const char* libDir, const char* classPath) {
  std::vector<std::string> options;
  if (libDir != nullptr && *libDir != '\0') options.push_back(std::string("-Djava.library.path=") + libDir);
  const std::string cpPrefix = "-Djava.class.path=";
  // The class path is classPath followed by each .jar of jarDir in ListJars order, joined by ':'.
  // With classPath "app.jar" and jarDir "/opt/j" holding b.jar and a.jar, it becomes
  // "-Djava.class.path=app.jar:/opt/j/a.jar:/opt/j/b.jar".
  std::string cp = cpPrefix;
  if (classPath != nullptr) cp += classPath;
  if (jarDir != nullptr && *jarDir != '\0') {
    for (const std::string& jar : ListJars(jarDir)) {
      // A colon goes in only after something already follows the prefix, so an empty classPath
      // gives no leading colon.
      if (cp.size() > cpPrefix.size()) cp += ':';
      cp += std::string(jarDir) + "/" + jar;
    }
  }
  // No class path option is added at all when neither classPath nor jarDir yields anything.
  if (cp.size() > cpPrefix.size()) options.push_back(cp);
  // The host keeps its own signal handlers (SIGTERM, SIGINT stop a service).
  options.push_back("-Xrs");
  std::vector<JavaVMOption> vmOptions(options.size());
  for (size_t i = 0; i < options.size(); ++i) {
    vmOptions[i].optionString = const_cast<char*>(options[i].c_str());
    vmOptions[i].extraInfo = nullptr;
    if (profile_.logOptions) log(5, 0, "JVM option: \"%s\"", options[i].c_str());
  }
  JavaVMInitArgs args;
  args.version = JNI_VERSION_1_4;
  args.nOptions = static_cast<jint>(vmOptions.size());
  args.options = vmOptions.data();
  // With ignoreUnrecognized false, an option the VM does not know makes creation fail rather than
  // being skipped.
  args.ignoreUnrecognized = JNI_FALSE;
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  jint result = reinterpret_cast<CreateJavaVMFn>(vm_.createEntry)(&vm, reinterpret_cast<void**>(&env), &args);
  if (result < 0 || vm == nullptr || env == nullptr) {
    vm_.createEntry = nullptr;
    // The library stays loaded: a VM that failed half way may hold it.
    ErrorSlot* saved = current_;
    current_ = nullptr;
    reportf(profile_.vmLoadCode, "Error #%d creating Java VM", static_cast<int>(result));
    current_ = saved;
    return profile_.vmLoadCode;
  }
  vm_.vm = vm;
  vm_.env = env;
  // Later calls to onCreatingThread compare against this id.
  vm_.creatingThread = KvoGetCurrentThreadId();
  return 0;
}

// The text comes from Throwable.toString, is converted by JavaToUtf8 and is cut to size by
// snprintf. The Throwable class and its method are looked up on first use and kept in vm_ until
// dropCaches.
int Host::exceptionText(jthrowable exception, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return profile_.noBufferCode;
  JNIEnv* env = vm_.env;
  if (vm_.exceptionClass == nullptr) {
    jclass local = env->FindClass("java/lang/Throwable");
    if (local == nullptr) {
      env->ExceptionClear();
      return profile_.noTextCode;
    }
    vm_.exceptionToString = env->GetMethodID(local, "toString", "()Ljava/lang/String;");
    vm_.exceptionClass = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    if (vm_.exceptionToString == nullptr) {
      env->ExceptionClear();
      return profile_.noTextCode;
    }
  }
  jstring text = static_cast<jstring>(env->CallObjectMethod(exception, vm_.exceptionToString));
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    if (text != nullptr) env->DeleteLocalRef(text);
    return profile_.noTextCode;
  }
  if (text == nullptr) return profile_.noTextCode;
  std::string bytes;
  bool ok = JavaToUtf8(env, text, &bytes);
  env->DeleteLocalRef(text);
  if (!ok) return profile_.noTextCode;
  snprintf(buffer, static_cast<size_t>(size), "%s", bytes.c_str());
  return 0;
}

// *code starts as the profile's other-exception code. getCode() replaces it only when the
// exception's class name equals bridgeExceptionDotted exactly, so a subclass keeps the other code.
// Once the VM is running, 0 is returned whether or not getCode could be read.
int Host::exceptionCode(jthrowable exception, int* code) {
  if (code == nullptr) return profile_.noBufferCode;
  if (!running()) return profile_.notLoadedCode;
  JNIEnv* env = vm_.env;
  *code = profile_.otherExceptionCode;
  jclass cls = env->GetObjectClass(exception);
  jclass classClass = env->FindClass("java/lang/Class");
  jmethodID getName = classClass != nullptr ? env->GetMethodID(classClass, "getName", "()Ljava/lang/String;") : nullptr;
  jstring name = getName != nullptr ? static_cast<jstring>(env->CallObjectMethod(cls, getName)) : nullptr;
  bool exact = false;
  if (!env->ExceptionCheck() && name != nullptr) {
    const char* chars = env->GetStringUTFChars(name, nullptr);
    if (chars != nullptr) {
      exact = strcmp(chars, profile_.bridgeExceptionDotted) == 0;
      env->ReleaseStringUTFChars(name, chars);
    }
  }
  // This clears anything raised while reading the name, so the lookups and the getCode call below
  // start with no exception pending.
  env->ExceptionClear();
  if (exact) {
    // The bridge exception class and its getCode are cached on first use. A failed lookup leaves
    // them null, and the lookup is tried again on the next call.
    if (vm_.bridgeExceptionClass == nullptr) {
      jclass local = env->FindClass(profile_.bridgeExceptionSlash);
      if (local != nullptr) {
        vm_.bridgeExceptionGetCode = env->GetMethodID(local, "getCode", "()I");
        vm_.bridgeExceptionClass = static_cast<jclass>(env->NewGlobalRef(local));
        env->DeleteLocalRef(local);
      }
      env->ExceptionClear();
    }
    if (vm_.bridgeExceptionGetCode != nullptr) {
      jint value = env->CallIntMethod(exception, vm_.bridgeExceptionGetCode);
      if (env->ExceptionCheck()) {
        env->ExceptionClear();
      } else {
        *code = value;
      }
    }
  }
  if (name != nullptr) env->DeleteLocalRef(name);
  if (classClass != nullptr) env->DeleteLocalRef(classClass);
  if (cls != nullptr) env->DeleteLocalRef(cls);
  return 0;
}

// The pending exception is cleared before calling back into Java for toString, getName and
// getCode. Its text is then reported with the code it carries. Returns that code, or 0 when
// nothing was pending or the VM is not running.
int Host::checkException() {
  if (!running()) return 0;
  JNIEnv* env = vm_.env;
  jthrowable exception = env->ExceptionOccurred();
  if (exception == nullptr) return 0;
  env->ExceptionClear();
  int code = 0;
  char text[8192];
  // Only what fits the 1024-byte slot survives report, although the buffer holds 8192 bytes.
  int rc = exceptionText(exception, text, sizeof(text));
  // When the text or the code cannot be had, the retrieval's own code (noBufferCode, noTextCode or
  // notLoadedCode) is reported with a fixed INTERNAL text.
  if (rc != 0) {
    code = report(rc, "INTERNAL - An exception occurred, but the exception message could not be retrieved.");
  } else if ((rc = exceptionCode(exception, &code)) != 0) {
    code = report(rc, "INTERNAL - An exception occurred, but the exception code could not be retrieved.");
  } else {
    // A Java side that throws with code 0 still failed.
    if (code == 0) code = profile_.otherExceptionCode;
    report(code, text);
  }
  env->ExceptionClear();
  env->DeleteLocalRef(exception);
  return code;
}

// Unlike checkException, the caller chooses the code here, and the exception's own code is never
// read. The text falls back to a fixed INTERNAL message when toString fails. Returns 0 only when
// nothing was pending or the VM is not running.
int Host::reportException(int code) {
  if (!running()) return 0;
  JNIEnv* env = vm_.env;
  jthrowable exception = env->ExceptionOccurred();
  if (exception == nullptr) return 0;
  env->ExceptionClear();
  char text[1024];
  if (exceptionText(exception, text, sizeof(text)) != 0) {
    snprintf(text, sizeof(text), "%s",
             "INTERNAL - An exception occurred, but the exception message could not be retrieved.");
  }
  env->DeleteLocalRef(exception);
  return report(code, text);
}

// LoadClassRecord calls this after each GetMethodID, so a method the class lacks leaves just a
// null id and no pending exception.
bool Host::dropException() {
  if (!running() || !vm_.env->ExceptionCheck()) return false;
  vm_.env->ExceptionClear();
  return true;
}

jstring Host::newString(const char* text) {
  return Utf8ToJava(vm_.env, text);
}

// Only the two exception caches are freed here; class records are freed earlier by
// FreeClassRecords in Bridge::release. The cleared fields make the next exceptionText or
// exceptionCode look the classes up again.
void Host::dropCaches() {
  if (!running()) return;
  if (vm_.exceptionClass != nullptr) vm_.env->DeleteGlobalRef(vm_.exceptionClass);
  if (vm_.bridgeExceptionClass != nullptr) vm_.env->DeleteGlobalRef(vm_.bridgeExceptionClass);
  vm_.exceptionClass = nullptr;
  vm_.exceptionToString = nullptr;
  vm_.bridgeExceptionClass = nullptr;
  vm_.bridgeExceptionGetCode = nullptr;
}

}  // namespace jvmhost
