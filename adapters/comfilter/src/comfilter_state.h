// comfilter's process-wide state, its conversion record and the steps the
// exports share.
#ifndef COMFILTER_COMFILTER_STATE_H
#define COMFILTER_COMFILTER_STATE_H

#include <string>

#include "filterhub/adapter_contract.h"
#include "ifilter/filter.h"

namespace comfilter {

// Log lines of this adapter are at most 4096 bytes.
constexpr int kLogLineSize = 4096;

// The error setter of this adapter: stores code and text and logs a
// non-empty text at level 2 as "IFILTER: <text>". Returns code.
int SetError(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The ConversionHandle.
class Converter {
public:
  explicit Converter(ifilter::Filter* filter) : filter_(filter) {}
  virtual ~Converter();
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  ifilter::Filter* filter() const { return filter_; }
  ifilter::StatChunk& chunk() { return m_chunk; }
  // A temporary input copy, removed with the converter.
  void TakeTemporaryInput(std::string path) { temporaryInput_ = std::move(path); }
  // Lets go of the filter early (ConversionClose).
  void ReleaseFilter();

private:
  ifilter::Filter* filter_;
  ifilter::StatChunk m_chunk{};
  std::string temporaryInput_;
};

// Loads and initialises the filter of path; null with the error set.
Converter* OpenConverter(const char* path);
// The chunk loop of Convert; 0 or an adapter error code.
int RunChunks(Converter& converter);
// Reports the value of the current value chunk as a property.
void ReportValue(Converter& converter);
// Copies the reader's data into a new temporary file with the extension of
// name; the path, or "" with the error set.
std::string CopyToTemporaryFile(const char* name, ReadCallback reader, void* user);

}  // namespace comfilter

#endif
