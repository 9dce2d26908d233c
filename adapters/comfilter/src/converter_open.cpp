// Opening a document: loading and initialising its filter, and the
// temporary copy of a document given as data.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "adaptercommon/adapter_skeleton.h"
#include "baselib/dynlib.h"
#include "baselib/files.h"
#include "comfilter_state.h"
#include "ifilter/runtime.h"
#include "ifilter/utf16.h"

namespace com = ifilter;

namespace comfilter {
namespace {

// Every flag Init receives; the static_assert below pins their combined value.
constexpr uint32_t kInitFlags = com::IFILTER_INIT_CANON_PARAGRAPHS | com::IFILTER_INIT_HARD_LINE_BREAKS |
                                com::IFILTER_INIT_CANON_HYPHENS | com::IFILTER_INIT_CANON_SPACES |
                                com::IFILTER_INIT_APPLY_INDEX_ATTRIBUTES | com::IFILTER_INIT_APPLY_OTHER_ATTRIBUTES |
                                com::IFILTER_INIT_INDEXING_ONLY | com::IFILTER_INIT_APPLY_CRAWL_ATTRIBUTES |
                                com::IFILTER_INIT_FILTER_OWNED_VALUE_OK;
static_assert(kInitFlags == 0x37F);

// The most bytes one reader call may return; larger counts are rejected as read errors.
constexpr int kPieceSize = 1024;
// Longest extension kept on a temporary copy.
constexpr size_t kMaxExtension = 32;

// The path in UTF-16 as the filter gets it: file names are bytes here, so
// they travel unchanged (a name that is not UTF-8 included), whatever the
// ANSI code page.
std::u16string WidePath(const char* path) {
  return com::PathToUtf16(path);
}

// The filter's own account of a failure, as a second line after the
// adapter's text (which ends with a line end).
std::string Detail() {
  std::string detail = com::ErrorDescription();
  // With no description the message ends with the adapter's own "\n" alone, with no empty second
  // line.
  return detail.empty() ? "" : detail + "\n";
}

// Every case sets AdapterErrorOpenFailed. HRESULTs not listed are shown in hex, e.g. "(HRESULT
// 0x80004002)".
void LoadFailed(com::HRESULT hr, const char* path) {
  const std::string detail = Detail();
  switch (hr) {
    case com::E_FAIL:
      SetError(AdapterErrorOpenFailed, "Unknown error while attempting to load an IFilter for %s\n%s", path,
               detail.c_str());
      break;
    case com::E_ACCESSDENIED:
      SetError(AdapterErrorOpenFailed, "ACCESS DENIED while attempting to load an IFilter for %s\n%s", path,
               detail.c_str());
      break;
    case com::E_HANDLE:
      SetError(AdapterErrorOpenFailed, "INVALID HANDLE while attempting to load an IFilter for %s\n%s", path,
               detail.c_str());
      break;
    case com::E_OUTOFMEMORY:
      SetError(AdapterErrorOpenFailed, "OUT OF MEMORY while attempting to load an IFilter for %s\n%s", path,
               detail.c_str());
      break;
    case com::E_INVALIDARG:
      SetError(AdapterErrorOpenFailed, "INVALID ARGUMENTS while attempting to load an IFilter for %s\n%s", path,
               detail.c_str());
      break;
    default:
      SetError(AdapterErrorOpenFailed, "Could not load an IFilter for %s (HRESULT 0x%08X)\n%s", path,
               static_cast<unsigned>(hr), detail.c_str());
      break;
  }
}

// Known failures become AdapterErrorFilterInit; anything else becomes AdapterErrorUnknown.
void InitFailed(com::HRESULT hr, const char* path) {
  switch (hr) {
    case com::E_FAIL:
      SetError(AdapterErrorFilterInit,
               "Unable to initialize filter for %s because file to filter was not previously loaded.", path);
      break;
    case com::FILTER_E_ACCESS:
      SetError(AdapterErrorFilterInit, "General access failure initializing filter for %s.", path);
      break;
    case com::FILTER_E_PASSWORD:
      SetError(AdapterErrorFilterInit,
               "Unable to initialize filter for %s. Access has been denied because of password protection or "
               "similar security measures.",
               path);
      break;
    case com::E_INVALIDARG:
      SetError(AdapterErrorFilterInit,
               "Unable to initialize filter for %s because count and contents of attributes do not agree.", path);
      break;
    default:
      SetError(AdapterErrorUnknown, "Unknown error initializing filter for %s.", path);
      break;
  }
}

// The extension of name's last path element, from its last dot; "" when
// there is none or it is too long to be one.
std::string ExtensionOf(const char* name) {
  if (name == nullptr) return "";
  std::string_view n(name);
  size_t slash = n.find_last_of("/\\");
  if (slash != std::string_view::npos) n.remove_prefix(slash + 1);
  size_t dot = n.rfind('.');
  // The length counts the dot. "C:\in\a.b.docx" gives ".docx", "archive" gives "", and a suffix of
  // 33 or more characters gives "".
  if (dot == std::string_view::npos || n.size() - dot > kMaxExtension) return "";
  return std::string(n.substr(dot));
}

// The system's text for error is used when it has one, otherwise fallback; the code is always
// AdapterErrorOpenFailed.
void SystemFailure(int error, const char* fallback) {
  char text[512];
  if (error != 0 && KvoGetErrorText(error, text, sizeof text) > 0) SetError(AdapterErrorOpenFailed, "%s", text);
  else SetError(AdapterErrorOpenFailed, "%s", fallback);
}

}  // namespace

Converter::~Converter() {
  ReleaseFilter();
  if (!temporaryInput_.empty()) unlink(temporaryInput_.c_str());
}

// Nulling after Release lets ReleaseFilter run twice safely: once from ConversionClose, once from
// the destructor.
void Converter::ReleaseFilter() {
  if (filter_ != nullptr) filter_->Release();
  filter_ = nullptr;
}

// Runs LoadIFilter, QueryInterface and Init in that order. Each failure releases what was acquired
// before it and sets the error.
Converter* OpenConverter(const char* path) {
  Log(5, "IFILTER.ConversionOpenFile: Loading ifilter for file %s", path);
  const std::u16string wide = WidePath(path);
  void* loaded = nullptr;
  com::HRESULT hr = com::LoadIFilter(wide.c_str(), nullptr, &loaded);
  if (!com::Succeeded(hr) || loaded == nullptr) {
    // A reported success with no object is treated as E_FAIL.
    LoadFailed(com::Succeeded(hr) ? com::E_FAIL : hr, path);
    return nullptr;
  }
  auto* object = static_cast<com::Unknown*>(loaded);
  com::Filter* filter = nullptr;
  hr = object->QueryInterface(com::IID_IFilter, reinterpret_cast<void**>(&filter));
  if (!com::Succeeded(hr) || filter == nullptr) {
    object->Release();
    SetError(AdapterErrorFilterInit, "Could not get an IFilter interface for %s\n", path);
    return nullptr;
  }
  uint32_t flags = 0;
  hr = filter->Init(kInitFlags, 0, nullptr, &flags);
  if (!com::Succeeded(hr)) {
    filter->Release();
    object->Release();
    InitFailed(hr, path);
    return nullptr;
  }
  // The loaded object is released once Init succeeds; the filter keeps the reference it got from
  // QueryInterface.
  object->Release();
  Log(5, "IFILTER.ConversionOpenFile: ifilter COM object loaded");
  // nothrow keeps an allocation failure on the error path: the filter is released and null is
  // returned.
  auto* converter = new (std::nothrow) Converter(filter);
  if (converter == nullptr) {
    filter->Release();
    SetError(AdapterErrorOpenFailed, "OUT OF MEMORY while attempting to load an IFilter for %s\n", path);
  }
  return converter;
}

std::string CopyToTemporaryFile(const char* name, ReadCallback reader, void* user) {
  char dir[4096];
  int length = KvoGetTempDir(dir, sizeof dir);
  // A length of zero or less, or one that fills the buffer, counts as failure and is reported with
  // the ENAMETOOLONG text.
  if (length <= 0 || length >= static_cast<int>(sizeof dir)) {
    SystemFailure(ENAMETOOLONG, "Could not create temporary file (unknown cause).");
    return "";
  }
  const std::string extension = ExtensionOf(name);
  std::string pattern = std::string(dir) + "ffXXXXXX" + extension;
  // Made here, exclusively and 0600, with the extension the filter is chosen by.
  int fd = mkstemps(pattern.data(), static_cast<int>(extension.size()));
  if (fd < 0) {
    SystemFailure(errno, "Could not create temporary file (unknown cause).");
    return "";
  }
  // Closes and removes the partial file, sets the error, and returns the empty path callers test
  // for.
  const auto fail = [&](int error, const char* fallback) {
    close(fd);
    unlink(pattern.c_str());
    SystemFailure(error, fallback);
    return std::string();
  };
  unsigned char piece[kPieceSize];
  for (;;) {
    // A null reader reads as end of data, so the copy is an empty file.
    int n = reader != nullptr ? reader(piece, kPieceSize, user) : 0;
    if (n == 0) break;
    // A read error would leave a cut document that converts as if whole.
    if (n < 0 || n > kPieceSize) {
      close(fd);
      unlink(pattern.c_str());
      SetError(AdapterErrorOpenFailed, "Could not read the document data for %s.", name != nullptr ? name : "");
      return "";
    }
    // Short writes are continued from where they stopped, and EINTR is retried.
    for (int done = 0; done < n;) {
      ssize_t written = write(fd, piece + done, static_cast<size_t>(n - done));
      if (written < 0 && errno == EINTR) continue;
      // A write of zero bytes is reported as EIO rather than looping forever.
      if (written <= 0) return fail(written < 0 ? errno : EIO, "Could not open temporary file (unknown cause).");
      done += static_cast<int>(written);
    }
  }
  // A failed close may mean the data never reached the file, so the copy is removed instead of
  // converted.
  if (close(fd) != 0) {
    int error = errno;
    unlink(pattern.c_str());
    SystemFailure(error, "Could not open temporary file (unknown cause).");
    return "";
  }
  // mkstemps filled in the X's, so pattern is now the real path; the caller is responsible for
  // removing it.
  return pattern;
}

}  // namespace comfilter
