// The chunk server of the shipped filters.
#include "ifilter/prepared_filter.h"

#include <string.h>

#include <algorithm>

#include "ifilter/runtime.h"
#include "ifilter/utf16.h"

namespace ifilter {

PreparedFilter::PreparedFilter() = default;

// Frees the blocks that AddValue took over. Every other chunk holds a value-initialised, empty
// PropVariant.
PreparedFilter::~PreparedFilter() {
  for (Chunk& chunk : chunks_) PropVariantClear(&chunk.value);
}

HRESULT PreparedFilter::QueryInterface(const Guid& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  // IID_IUnknown is answered with the PersistFile base, so identity queries always give the same
  // pointer. The Filter base is a different address of the same object.
  if (iid == IID_IUnknown || iid == IID_IPersistFile) *object = static_cast<PersistFile*>(this);
  else if (iid == IID_IFilter) *object = static_cast<Filter*>(this);
  else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

// The count starts at 1, standing for the reference the creator hands out.
uint32_t PreparedFilter::AddRef() {
  return ++references_;
}

uint32_t PreparedFilter::Release() {
  uint32_t left = --references_;
  // The local count is returned because the object may already be deleted.
  if (left == 0) delete this;
  return left;
}

HRESULT PreparedFilter::Load(const char16_t* path, uint32_t) {
  if (path == nullptr) return E_INVALIDARG;
  // A document can be loaded only once. loaded_ is set only when Prepare succeeds, and Init
  // refuses until then.
  if (loaded_) return E_FAIL;
  HRESULT hr = Prepare(Utf16ToPath(path));
  loaded_ = Succeeded(hr);
  return hr;
}

HRESULT PreparedFilter::Init(uint32_t, uint32_t attributeCount, const FullPropSpec* attributes, uint32_t* resultFlags) {
  if (!loaded_) return E_FAIL;
  // A nonzero count and an attribute array must come together. Neither the flags nor the
  // attributes themselves are used.
  if ((attributeCount > 0) != (attributes != nullptr)) return E_INVALIDARG;
  if (!Succeeded(initResult_)) return initResult_;
  if (resultFlags != nullptr) *resultFlags = 0;
  initialized_ = true;
  // Init rewinds to the first chunk, so calling it again replays the same chunk list.
  next_ = 0;
  current_ = nullptr;
  return S_OK;
}

HRESULT PreparedFilter::GetChunk(StatChunk* chunk) {
  if (chunk == nullptr) return E_POINTER;
  if (!initialized_) return E_FAIL;
  if (next_ >= chunks_.size()) {
    current_ = nullptr;
    return FILTER_E_END_OF_CHUNKS;
  }
  Chunk& c = chunks_[next_++];
  // A failure chunk still uses up its place, so the next GetChunk goes on to the chunk after it.
  if (c.kind == Chunk::Failure) {
    current_ = nullptr;
    return c.code;
  }
  current_ = &c;
  textOffset_ = 0;
  valueGiven_ = false;
  memset(chunk, 0, sizeof *chunk);
  // Ids are 1-based: next_ has already moved past this chunk, so the first chunk gets id 1.
  chunk->idChunk = static_cast<uint32_t>(next_);
  chunk->breakType = c.breakType;
  chunk->idChunkSource = chunk->idChunk;
  switch (c.kind) {
    case Chunk::Text:
      chunk->flags = CHUNK_TEXT;
      chunk->attribute.guidPropSet = PSGUID_STORAGE;
      chunk->attribute.psProperty.ulKind = PRSPEC_PROPID;
      chunk->attribute.psProperty.propid = PID_STG_CONTENTS;
      chunk->cwcLenSource = static_cast<uint32_t>(c.text.size());
      break;
    // A mixed chunk has empty text and an empty value. GetText therefore answers
    // FILTER_E_NO_MORE_TEXT, and GetValue hands out an empty value.
    case Chunk::Mixed:
      chunk->flags = CHUNK_TEXT | CHUNK_VALUE;
      chunk->attribute.guidPropSet = PSGUID_STORAGE;
      chunk->attribute.psProperty.ulKind = PRSPEC_PROPID;
      chunk->attribute.psProperty.propid = PID_STG_CONTENTS;
      break;
    default:
      chunk->flags = CHUNK_VALUE;
      chunk->attribute.guidPropSet = c.propertySet;
      if (c.named) {
        chunk->attribute.psProperty.ulKind = PRSPEC_LPWSTR;
        // Points into the name stored in the chunk, which lives as long as the chunk list.
        chunk->attribute.psProperty.lpwstr = c.text.c_str();
      } else {
        chunk->attribute.psProperty.ulKind = PRSPEC_PROPID;
        chunk->attribute.psProperty.propid = c.pid;
      }
      break;
  }
  return S_OK;
}

HRESULT PreparedFilter::GetText(uint32_t* count, char16_t* buffer) {
  if (count == nullptr || buffer == nullptr) return E_POINTER;
  // With no current chunk there is no text: this covers before the first GetChunk, after the end
  // and after a failure chunk.
  if (current_ == nullptr || current_->kind == Chunk::Value) {
    *count = 0;
    return FILTER_E_NO_TEXT;
  }
  const std::u16string& text = current_->text;
  if (textOffset_ >= text.size()) {
    *count = 0;
    return FILTER_E_NO_MORE_TEXT;
  }
  // With 10 units of text and *count 4, the calls give 4 and S_OK, then 4 and S_OK, then 2 and
  // FILTER_S_LAST_TEXT, then FILTER_E_NO_MORE_TEXT.
  size_t n = std::min<size_t>(*count, text.size() - textOffset_);
  memcpy(buffer, text.data() + textOffset_, n * sizeof(char16_t));
  textOffset_ += n;
  *count = static_cast<uint32_t>(n);
  return textOffset_ >= text.size() ? FILTER_S_LAST_TEXT : S_OK;
}

HRESULT PreparedFilter::GetValue(PropVariant** value) {
  if (value == nullptr) return E_POINTER;
  *value = nullptr;
  if (current_ == nullptr || current_->kind == Chunk::Text) return FILTER_E_NO_VALUES;
  // A code set by FailLastValue is answered on every call, ahead of the one-value limit.
  if (!Succeeded(current_->code)) return current_->code;
  if (valueGiven_) return FILTER_E_NO_MORE_VALUES;
  // Each call hands out a deep copy in task memory, so the chunk keeps its own value. The caller
  // frees the copy with FreePropVariant.
  auto* copy = static_cast<PropVariant*>(CoTaskMemAlloc(sizeof(PropVariant)));
  if (copy == nullptr || !Succeeded(PropVariantCopy(copy, current_->value))) {
    CoTaskMemFree(copy);
    return E_OUTOFMEMORY;
  }
  valueGiven_ = true;
  *value = copy;
  // Each chunk has exactly one value, so that value always comes with FILTER_S_LAST_VALUES.
  return FILTER_S_LAST_VALUES;
}

void PreparedFilter::AddText(uint32_t breakType, std::u16string text) {
  Chunk chunk;
  chunk.kind = Chunk::Text;
  chunk.breakType = breakType;
  chunk.text = std::move(text);
  chunks_.push_back(std::move(chunk));
}

void PreparedFilter::AddValue(const Guid& propertySet, uint32_t pid, const PropVariant& value) {
  Chunk chunk;
  chunk.kind = Chunk::Value;
  // Every value chunk ends with a chapter break.
  chunk.breakType = CHUNK_EOC;
  chunk.propertySet = propertySet;
  chunk.pid = pid;
  // A shallow copy: the chunk now owns the value's blocks, which the destructor frees.
  chunk.value = value;
  chunks_.push_back(std::move(chunk));
}

void PreparedFilter::AddNamedValue(const std::u16string& name, const PropVariant& value) {
  // Named values carry a zero set id and pid 0; the name travels in the text field.
  AddValue(Guid{}, 0, value);
  chunks_.back().named = true;
  chunks_.back().text = name;
}

void PreparedFilter::AddFailure(HRESULT code) {
  Chunk chunk;
  chunk.kind = Chunk::Failure;
  chunk.code = code;
  chunks_.push_back(std::move(chunk));
}

void PreparedFilter::AddMixed(uint32_t breakType) {
  Chunk chunk;
  chunk.kind = Chunk::Mixed;
  chunk.breakType = breakType;
  chunks_.push_back(std::move(chunk));
}

void PreparedFilter::FailLastValue(HRESULT code) {
  // Marks the last chunk added, whatever its kind, so the call must follow the AddValue it belongs
  // to. On a text chunk the code is never read.
  if (!chunks_.empty()) chunks_.back().code = code;
}

}  // namespace ifilter
