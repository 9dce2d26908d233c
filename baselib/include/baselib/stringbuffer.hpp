// CStringBuffer: the growable byte string class. The text has an explicit
// length (it may hold NUL bytes) and is always followed by a NUL; storage
// comes from the process heap and grows in steps of the growth block.
#ifndef BASELIB_STRINGBUFFER_HPP
#define BASELIB_STRINGBUFFER_HPP

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include "baselib/export.h"

class ORVOQEL_EXPORT CStringBuffer {
public:
  static constexpr int kDefaultBlockSize = 4092;
  // The longest text that format and vformat produce; longer results are cut.
  static constexpr int kMaxFormatLength = 16383;

  CStringBuffer();
  explicit CStringBuffer(int n);
  CStringBuffer(const char* s);
  CStringBuffer(const CStringBuffer& other);
  virtual ~CStringBuffer();

  // Storage that these objects own or hand out (process heap).
  static char* allocString(int n);
  static char* reallocString(char* p, int n);
  static void freeString(char* p);

  CStringBuffer& set(const char* s, int n = -1);
  CStringBuffer& set(const CStringBuffer& other);
  CStringBuffer& set(int v);
  CStringBuffer& set(long long v);
  CStringBuffer& operator=(const CStringBuffer& other);

  CStringBuffer& append(const char* s, int n = -1);
  CStringBuffer& append(const CStringBuffer& other);
  CStringBuffer& append(int v);
  CStringBuffer& append(long long v);
  CStringBuffer& append(double x);
  CStringBuffer& operator+=(const CStringBuffer& other);

  CStringBuffer& insert(const CStringBuffer& s, int pos);
  CStringBuffer& insert(const char* s, int pos);
  CStringBuffer& insert(char* s, int pos);
  CStringBuffer& insert(int v, int pos);

  CStringBuffer& format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  CStringBuffer& vformat(const char* fmt, va_list args) __attribute__((format(printf, 2, 0)));
  CStringBuffer& getSubStr(const CStringBuffer& src, int pos, int n, bool append);
  CStringBuffer& attach(char* s, int n, int cap);
  char* detach();
  CStringBuffer& clear();

  int length() const { return length_; }
  int bufLength() const { return capacity_; }
  operator char*() { return text_; }
  operator const char*() const { return text_; }
  char operator[](int i) const { return text_[i]; }
  bool operator==(const CStringBuffer& other) const;
  int compareNoCase(const char* s) const;
  bool equals(const char* s) const;
  bool endsWith(const char* s, int n, bool ignoreCase) const;
  int copyTo(char* dst, int size) const;
  void print(FILE* f) const;

  int find(char c, int start = 0, bool ignoreCase = false) const;
  int find(const char* s, int start = 0, bool ignoreCase = false) const;
  int findReverse(char c, bool ignoreCase = false) const;
  CStringBuffer& replace(const char* from, const char* to);
  CStringBuffer& toUpperCase();
  CStringBuffer& toLowerCase();
  CStringBuffer& trim();
  CStringBuffer& convertLinebreaks();
  CStringBuffer& assureBufSize(int n);
  char* getBufferSetLength(int n);
  CStringBuffer& releaseBuffer(bool keep, int n = -1);

protected:
  char* getBufferPointer() { return text_; }

private:
  // Internal steps; not part of the library's interface.
  bool hasStorage() const { return text_ != nullptr && capacity_ > 0; }
  __attribute__((visibility("hidden"))) void giveStorage();
  __attribute__((visibility("hidden"))) void setLength(int n);
  __attribute__((visibility("hidden"))) bool replaceStorage(int capacity, int keep);
  __attribute__((visibility("hidden"))) CStringBuffer& insertBytes(const char* s, int n, int pos);

  char* text_;
  int32_t capacity_;
  int32_t length_;
  char* end_;
  int32_t blockSize_;
  char* scratch_;
  int32_t scratchSize_;
};

#endif
