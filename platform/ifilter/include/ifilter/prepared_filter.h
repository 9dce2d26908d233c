// A filter object whose chunks are all made when the document is loaded:
// the base of the filters shipped here. A subclass fills the chunk list in
// Prepare; the base serves Init, GetChunk, GetText and GetValue over it.
#ifndef IFILTER_PREPARED_FILTER_H
#define IFILTER_PREPARED_FILTER_H

#include <atomic>
#include <string>
#include <vector>

#include "baselib/export.h"
#include "ifilter/filter.h"

namespace ifilter {

class ORVOQEL_EXPORT PreparedFilter : public PersistFile, public Filter {
public:
  PreparedFilter();
  virtual ~PreparedFilter();
  PreparedFilter(const PreparedFilter&) = delete;
  PreparedFilter& operator=(const PreparedFilter&) = delete;

  HRESULT QueryInterface(const Guid& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  HRESULT Load(const char16_t* path, uint32_t mode) override;
  HRESULT Init(uint32_t flags, uint32_t attributeCount, const FullPropSpec* attributes, uint32_t* resultFlags) override;
  HRESULT GetChunk(StatChunk* chunk) override;
  HRESULT GetText(uint32_t* count, char16_t* buffer) override;
  HRESULT GetValue(PropVariant** value) override;

protected:
  // Reads the document (a UTF-8 path) and adds its chunks; a failure code
  // (with SetErrorDescription) refuses the document.
  virtual HRESULT Prepare(const std::string& path) = 0;

  void AddText(uint32_t breakType, std::u16string text);
  // Takes over value (its blocks are freed by this object).
  void AddValue(const Guid& propertySet, uint32_t pid, const PropVariant& value);
  void AddNamedValue(const std::u16string& name, const PropVariant& value);
  // GetChunk answers code in place of a chunk at this point.
  void AddFailure(HRESULT code);
  // A chunk that claims both text and value.
  void AddMixed(uint32_t breakType);
  // GetValue of the latest value chunk fails with code.
  void FailLastValue(HRESULT code);
  // Init answers code (before any chunk).
  void FailInit(HRESULT code) { initResult_ = code; }
  bool HasChunks() const { return !chunks_.empty(); }

private:
  struct Chunk {
    enum Kind { Text, Value, Failure, Mixed } kind = Text;
    uint32_t breakType = CHUNK_NO_BREAK;
    std::u16string text;  // text, or the name of a named value
    Guid propertySet{};
    uint32_t pid = 0;
    bool named = false;
    PropVariant value{};
    HRESULT code = S_OK;  // failure of GetChunk, or of GetValue
  };

  std::atomic<uint32_t> references_{1};
  std::vector<Chunk> chunks_;
  HRESULT initResult_ = S_OK;
  bool loaded_ = false;
  bool initialized_ = false;
  size_t next_ = 0;  // index of the chunk GetChunk gives next
  Chunk* current_ = nullptr;
  size_t textOffset_ = 0;
  bool valueGiven_ = false;
};

}  // namespace ifilter

#endif
