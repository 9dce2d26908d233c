// What both bridges do with the Java classes they load: the class records
// (name, class, instance, methods, log settings), looked up once and kept in
// a list, and the sets of addresses they give out. Templates over each
// bridge's own record type, whose layout its hooks library shares.
#ifndef JVMHOST_CLASS_RECORDS_H
#define JVMHOST_CLASS_RECORDS_H

#include <jni.h>
#include <stdint.h>
#include <string.h>

#include <mutex>
#include <set>
#include <string>

#include "jvmhost/jvm_host.h"

namespace jvmhost {

// A class name as JNI takes it: dots become slashes.
inline std::string SlashName(const char* className) {
  std::string name = className != nullptr ? className : "";
  for (char& c : name) {
    if (c == '.') c = '/';
  }
  return name;
}

// Addresses given to Java or to the caller; a value coming back is used only
// when it is in here. Safe for Java threads that call the hooks on their own.
class LiveSet {
public:
  void insert(const void* p) {
    std::lock_guard<std::mutex> lock(lock_);
    members_.insert(p);
  }
  void erase(const void* p) {
    std::lock_guard<std::mutex> lock(lock_);
    members_.erase(p);
  }
  bool contains(const void* p) const {
    std::lock_guard<std::mutex> lock(lock_);
    return p != nullptr && members_.count(p) != 0;
  }
  // Global references given out: each deleted, the set emptied.
  void releaseGlobalRefs(JNIEnv* env) {
    std::lock_guard<std::mutex> lock(lock_);
    for (const void* p : members_) env->DeleteGlobalRef(static_cast<jobject>(const_cast<void*>(p)));
    members_.clear();
  }

private:
  mutable std::mutex lock_;
  std::set<const void*> members_;
};

// The record of a class already loaded, or null.
template <class Record>
Record* FindClassRecord(Record* first, const std::string& slashName) {
  for (Record* cls = first; cls != nullptr; cls = cls->next) {
    if (slashName == cls->name) return cls;
  }
  return nullptr;
}

// Loads the class and makes its record, put first in *list: the methods of
// table (those the class lacks stay null) and the log settings of the
// moment. Null when Java has no such class, its exception described.
template <class Record, int N>
Record* LoadClassRecord(Host& host, const std::string& slashName, const char* const (&table)[N][2], Record** list) {
  JNIEnv* env = host.env();
  jclass local = slashName.empty() ? nullptr : env->FindClass(slashName.c_str());
  if (local == nullptr) {
    if (env->ExceptionCheck()) {
      env->ExceptionDescribe();
      env->ExceptionClear();
    }
    return nullptr;
  }
  auto* cls = new Record{};
  cls->cls = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  for (int i = 0; i < N; ++i) {
    cls->methods[i] = env->GetMethodID(cls->cls, table[i][0], table[i][1]);
    host.dropException();
  }
  const LogSettings& log = host.logSettings();
  cls->logCallback = log.callback;
  cls->logUser = log.user;
  cls->logLevel = log.maxLevel;
  cls->name = new char[slashName.size() + 1];
  memcpy(cls->name, slashName.c_str(), slashName.size() + 1);
  cls->next = *list;
  *list = cls;
  return cls;
}

// Makes the instance (once) with the constructor method ctor and hands it
// the record's address through method init. 0, or code when the class lacks
// either method (it is not a kind class) or Java failed.
template <class Record>
int InstantiateClassRecord(Host& host, Record* cls, int ctor, int init, int code, const char* kind) {
  if (cls->instance != nullptr) return 0;
  if (cls->methods[ctor] == nullptr || cls->methods[init] == nullptr) {
    return host.reportf(code, "The Java class %s is not a %s class.", cls->name, kind);
  }
  JNIEnv* env = host.env();
  jobject local = env->NewObject(cls->cls, cls->methods[ctor]);
  if (local == nullptr) {
    if (host.reportException(code) == 0) host.reportf(code, "The Java class %s could not be constructed.", cls->name);
    return code;
  }
  cls->instance = env->NewGlobalRef(local);
  env->DeleteLocalRef(local);
  env->CallVoidMethod(cls->instance, cls->methods[init], static_cast<jlong>(reinterpret_cast<intptr_t>(cls)));
  if (host.reportException(code) != 0) {
    env->DeleteGlobalRef(cls->instance);
    cls->instance = nullptr;
    return code;
  }
  return 0;
}

// Frees every record of the list, newest first, each selected (select) while
// it goes and taken out of live; none is selected afterwards.
template <class Record, class Select>
void FreeClassRecords(JNIEnv* env, Record** list, LiveSet* live, Select select) {
  while (Record* cls = *list) {
    *list = cls->next;
    select(cls);
    live->erase(cls);
    if (cls->instance != nullptr) env->DeleteGlobalRef(cls->instance);
    if (cls->cls != nullptr) env->DeleteGlobalRef(cls->cls);
    delete[] cls->name;
    delete cls;
  }
  select(nullptr);
}

}  // namespace jvmhost

#endif
