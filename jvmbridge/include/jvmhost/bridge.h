// The base both Java bridges stand on: the host with the bridge's profile,
// the bridge's state and its class records, the checks the contract
// functions make, the load of a class, its instance, the release and the
// last error. Each bridge keeps its exports, its own records (State with
// `classes` and `current`, Record as in class_records.h) and what it does
// with the instance.
#ifndef JVMHOST_BRIDGE_H
#define JVMHOST_BRIDGE_H

#include <jni.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "jvmhost/class_records.h"
#include "jvmhost/jvm_host.h"

namespace jvmhost {

template <class State, class Record>
class Bridge {
public:
  explicit Bridge(const Profile& profile) : host(profile) {}
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  Host host;
  // Made by the first load, freed by the release.
  State* state = nullptr;

  const Profile& profile() const { return host.profile(); }

  // The record the contract functions use; its slot takes the errors.
  void select(Record* cls) {
    state->current = cls;
    host.setCurrentSlot(cls != nullptr ? &cls->error : nullptr);
  }

  bool checkLoaded() {
    if (state != nullptr && state->current != nullptr && host.running()) return true;
    host.report(profile().notLoadedCode, profile().notLoadedText);
    return false;
  }

  bool checkThread() {
    if (host.onCreatingThread()) return true;
    // Another thread must not touch the JNI environment nor the slots; its
    // error goes to the framework only.
    profile().setLastError(profile().wrongThreadCode, "%s", profile().wrongThreadText);
    return false;
  }

  // A class without an instance (not initialized, or that failed) refuses
  // the calls that need one.
  bool checkInstance() {
    if (state->current->instance != nullptr) return true;
    host.report(profile().notLoadedCode, profile().notInitializedText);
    return false;
  }

  // The VM (first load only) and the class step: the class becomes current,
  // loaded once whichever name form is given. 0, or the code reported. The
  // bridge then takes its own steps and clears the slot.
  template <int N>
  int load(const char* jvmPath, const char* jarDir, const char* libDir, const char* classPath, const char* className,
           const char* const (&methods)[N][2]) {
    if (state == nullptr) {
      int rc = host.startVm(jvmPath, jarDir, libDir, classPath);
      if (rc != 0) return rc;
      state = new State{};
    } else if (!checkThread()) {
      // The JNI environment belongs to the thread that loaded first.
      return profile().wrongThreadCode;
    }
    const std::string slashName = SlashName(className);
    Record* cls = FindClassRecord(state->classes, slashName);
    if (cls == nullptr) {
      cls = LoadClassRecord(host, slashName, methods, &state->classes);
      if (cls == nullptr) {
        const char* name = className != nullptr ? className : "";
        if (profile().logClassNotFound) {
          host.log(2, profile().entryCode, "%s%s%s", profile().logPrefix, profile().classNotFoundText, name);
        }
        return host.reportf(profile().entryCode, "%s%s", profile().classNotFoundText, name);
      }
      live_.insert(cls);
    }
    select(cls);
    return 0;
  }

  // The instance of the current class, made with method ctor and handed its
  // record's address through method init.
  int initialize(int ctor, int init) {
    if (!checkLoaded()) return profile().notLoadedCode;
    if (!checkThread()) return profile().wrongThreadCode;
    host.clearSlot();
    return InstantiateClassRecord(host, state->current, ctor, init, profile().notLoadedCode, profile().classKind);
  }

  // Frees the bridge's own references and caches (freeOwn, given the
  // environment and the state), the classes and the state; the VM itself
  // stays for the life of the process (it cannot be created a second time)
  // and a later load uses it.
  template <class FreeOwn>
  int release(FreeOwn freeOwn) {
    if (state == nullptr) return 0;
    if (!host.onCreatingThread()) {
      return host.report(profile().wrongThreadCode, "The Java VM can only be released by the main thread.");
    }
    JNIEnv* env = host.env();
    freeOwn(env, state);
    FreeClassRecords(env, &state->classes, &live_, [this](Record* cls) { select(cls); });
    host.dropCaches();
    delete state;
    state = nullptr;
    host.clearSlot();
    return 0;
  }

  int lastErrorCode() {
    if (state != nullptr && !checkThread()) return profile().wrongThreadCode;
    return host.currentSlot()->code;
  }

  int lastError(char* buffer, int size) {
    if (state != nullptr && !checkThread()) return profile().wrongThreadCode;
    ErrorSlot* slot = host.currentSlot();
    if (buffer != nullptr && size > 0) {
      // Cut to the caller's size.
      size_t n = strnlen(slot->text, static_cast<size_t>(size) - 1);
      memcpy(buffer, slot->text, n);
      buffer[n] = '\0';
    }
    return slot->code;
  }

  // Addresses coming back from Java: the state or a class record when the
  // bridge gave it out and it is still alive, else null.
  State* liveState(int64_t address) const {
    const void* record = reinterpret_cast<const void*>(static_cast<intptr_t>(address));
    return state != nullptr && record == state ? state : nullptr;
  }
  Record* liveClass(int64_t address) const {
    const void* record = reinterpret_cast<const void*>(static_cast<intptr_t>(address));
    if (!live_.contains(record)) return nullptr;
    return static_cast<Record*>(const_cast<void*>(record));
  }

private:
  // The class records whose addresses Java holds.
  LiveSet live_;
};

}  // namespace jvmhost

#endif
