// An office package: the ZIP archive of a document, read whole and opened
// with the project's ZIP reader. That reader takes member sizes from the
// local headers, so members written with data descriptors (as LibreOffice
// writes them) get their local headers completed from the central directory.
#ifndef IFILTER_OFFICE_ZIP_PACKAGE_H
#define IFILTER_OFFICE_ZIP_PACKAGE_H

#include <optional>
#include <string>
#include <vector>

#include "filetype/zipfile.h"
#include "ifilter/filter.h"

namespace ifilter::office {

class ZipPackage {
public:
  ZipPackage() = default;
  ~ZipPackage();
  ZipPackage(const ZipPackage&) = delete;
  ZipPackage& operator=(const ZipPackage&) = delete;

  // S_OK, or a failure status with its description set.
  HRESULT Open(const std::string& path);
  bool Has(const std::string& name) const;
  std::vector<std::string> Names() const;
  // The member's bytes; nullopt when it is missing or cannot be read.
  std::optional<std::string> Read(const std::string& name) const;

private:
  void CompleteLocalHeaders();

  std::string bytes_;
  ByteSource source_{};
  ZipFile* zip_ = nullptr;
};

}  // namespace ifilter::office

#endif
