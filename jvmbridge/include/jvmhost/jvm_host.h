// The Java VM host that both Java bridges compile in: finding libjvm.so,
// the one VM of the process, error slots, log relay and the turning of
// Java exceptions into codes and texts. Each bridge keeps one Host, in its
// Bridge (bridge.h), with the codes and texts of its own profile.
#ifndef JVMHOST_JVM_HOST_H
#define JVMHOST_JVM_HOST_H

#include <jni.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace jvmhost {

typedef void (*LogCallback)(void* user, int level, int code, const char* text);
typedef int (*LastErrorSetter)(int code, const char* format, ...);

// The last error of a class record or of the module.
struct ErrorSlot {
  int32_t code;
  char text[1024];
};

struct LogSettings {
  LogCallback callback;
  void* user;
  int32_t maxLevel;
};

// What differs between the filter and the connector bridge.
struct Profile {
  LastErrorSetter setLastError;
  const char* logPrefix;  // "LoadJavaFilter: "
  int vmLoadCode;         // library not loadable, VM not created
  int notLoadedCode;
  const char* notLoadedText;
  int entryCode;  // entry point or class missing
  int wrongThreadCode;
  const char* wrongThreadText;
  int noBufferCode;
  int noTextCode;
  const char* bridgeExceptionDotted;
  const char* bridgeExceptionSlash;
  int otherExceptionCode;
  bool logOptions;
  const char* classNotFoundText;   // "Could not load Java Nopa adapter class ", the name follows
  bool logClassNotFound;           // also logged at level 2, after the log prefix
  const char* notInitializedText;  // a class without its instance
  const char* classKind;           // "filter adapter": what a class must be to be initialized
};

// The VM of one bridge: created once, or found already running in the process
// (the other bridge made it), and kept until the process ends.
struct VmRecord {
  void* library;      // DynLib*
  void* createEntry;  // JNI_CreateJavaVM
  JNIEnv* env;
  JavaVM* vm;
  jclass exceptionClass;  // java/lang/Exception, toString
  jmethodID exceptionToString;
  jclass bridgeExceptionClass;
  jmethodID bridgeExceptionGetCode;
  uint32_t creatingThread;
};

class Host {
public:
  explicit Host(const Profile& profile) : profile_(profile) {}

  const Profile& profile() const { return profile_; }
  bool running() const { return vm_.vm != nullptr; }
  JNIEnv* env() const { return vm_.env; }
  bool onCreatingThread() const;

  // The slot errors go to: the current class record's, else the module's.
  void setCurrentSlot(ErrorSlot* slot) { current_ = slot; }
  ErrorSlot* currentSlot() { return current_ != nullptr ? current_ : &moduleSlot_; }
  ErrorSlot* moduleSlot() { return &moduleSlot_; }
  // Stores code and text in the current slot and passes them to the framework.
  int report(int code, const char* text);
  int reportf(int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void clearSlot();

  int setLogCallback(LogCallback callback, int maxLevel, void* user);
  const LogSettings& logSettings() const { return log_; }
  void log(int level, int code, const char* format, ...) __attribute__((format(printf, 4, 5)));

  // Loads libjvm.so and creates the VM, or takes the VM already running in
  // the process. 0 or the profile's VM-library / entry-point code.
  int startVm(const char* jvmPath, const char* jarDir, const char* libDir, const char* classPath);

  // Exceptions. Each clears the pending exception it handles.
  int exceptionText(jthrowable exception, char* buffer, int size);
  int exceptionCode(jthrowable exception, int* code);
  // 0 without a pending exception, else the code of a bridge exception (or
  // the other-exception code) reported with the exception's text.
  int checkException();
  // A pending exception reported with a fixed code; 0 when none is pending.
  int reportException(int code);
  // Clears a pending exception of a failed lookup; true when there was one.
  bool dropException();

  // A Java string from native UTF-8 bytes; null input gives "".
  jstring newString(const char* text);
  // Deletes the exception caches' references (the VM itself stays).
  void dropCaches();

private:
  bool tryLoad(const std::string& path);
  int createVm(const char* jarDir, const char* libDir, const char* classPath);

  const Profile& profile_;
  VmRecord vm_{};
  ErrorSlot moduleSlot_{};
  ErrorSlot* current_ = nullptr;
  LogSettings log_{};
};

// libjvm.so below a Java home (depth first, names sorted, "demo" passed
// over), 64-bit ELF of this machine only. True with the path in out.
bool FindJvmLibrary(const std::string& directory, bool isJavaHome, std::string* out);
// Candidate libjvm.so paths: JAVA_HOME, the registry store, /usr/lib/jvm/*, PATH.
std::vector<std::string> ListInstalledJvms();

}  // namespace jvmhost

#endif
