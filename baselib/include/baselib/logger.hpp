// The logger classes: the same lines as Logger behind a virtual interface.
#ifndef BASELIB_LOGGER_HPP
#define BASELIB_LOGGER_HPP

#include <cstdio>
#include "baselib/logging.h"
#include "baselib/threads.h"

// Abstract class: a subclass must supply PrintLog before it can be created. The level field is
// protected, so derived classes can use it directly.
class ORVOQEL_EXPORT IKvoLogger {
public:
  IKvoLogger();
  virtual ~IKvoLogger();
  virtual void PrintLog(tagELogLevel level, const char* context, int code, const char* message) = 0;
  virtual void SetLogLevel(tagELogLevel level);
  virtual tagELogLevel GetLogLevel();
  // In these format attributes the hidden this pointer counts as argument 1. So fmt is argument 4
  // and its values start at 5 (3 and 4 for the methods without a code).
  virtual void FatalError(const char* context, int code, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
  virtual void Error(const char* context, int code, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
  virtual void Warning(const char* context, int code, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
  virtual void Information(const char* context, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  virtual void Debug(const char* context, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

protected:
  tagELogLevel level;
};

class ORVOQEL_EXPORT KvoFileLogger : public IKvoLogger {
public:
  KvoFileLogger();
  ~KvoFileLogger() override;
  // Copying is deleted because a copy would hold the same file stream and lock pointers as the
  // original.
  KvoFileLogger(const KvoFileLogger&) = delete;
  KvoFileLogger& operator=(const KvoFileLogger&) = delete;

  bool CompleteFile(char* dir, const char* base, char* ext, const char* mode, bool withPid, bool withTid);
  bool SetFile(const char* path, const char* mode);
  void SetFile(FILE* stream, bool owned);
  void ToggleDateUsage(bool on);
  // Overrides the base class's only pure virtual method, which makes KvoFileLogger a concrete
  // class that can be created.
  void PrintLog(tagELogLevel level, const char* context, int code, const char* message) override;

protected:
  void Lock();
  void Unlock();

private:
  bool ownsFile;
  bool withDate;
  FILE* file;
  KvoMutex* lock;
};

#endif
