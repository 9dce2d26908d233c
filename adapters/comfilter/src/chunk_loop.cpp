// Convert's loop over the filter's chunks: text chunks to UTF-8 pieces for
// the conversion callback, value chunks to properties.
#include <time.h>

#include <string>

#include "adaptercommon/adapter_skeleton.h"
#include "comfilter_state.h"
#include "ifilter/runtime.h"
#include "ifilter/utf16.h"

namespace com = ifilter;

namespace comfilter {
namespace {

constexpr uint32_t kTextBufferUnits = 1024;
constexpr char kMimeType[] = "text/plain";

void Deliver(const std::string& bytes) {
  if (!bytes.empty())
    adaptercommon::DeliverOutput(kMimeType, reinterpret_cast<const unsigned char*>(bytes.data()),
                                 static_cast<int>(bytes.size()));
}

// Maps the units of one buffer and delivers them in pieces, each ending
// after a paragraph separator.
void DeliverUnits(std::u16string_view units) {
  char16_t mapped[kTextBufferUnits + 1];
  size_t count = 0;
  std::string piece;
  for (char16_t u : units) {
    switch (u) {
      case u'\0':
        mapped[count++] = u' ';
        break;
      case u'\v':
      case u'\u2028':
      case u'\u2029':
        mapped[count++] = u'\n';
        break;
      case u'\u2010':
        mapped[count++] = u'-';
        break;
      default:
        mapped[count++] = u;
        break;
    }
    if (u == u'\u2029' || count == kTextBufferUnits + 1) {
      piece.clear();
      com::AppendUtf8(std::u16string_view(mapped, count), piece);
      Deliver(piece);
      count = 0;
    }
  }
  piece.clear();
  com::AppendUtf8(std::u16string_view(mapped, count), piece);
  Deliver(piece);
}

int ChunkFailed(com::HRESULT hr) {
  switch (hr) {
    case com::FILTER_E_ACCESS:
      return SetError(AdapterErrorConversionFailed, "General access failure.");
    case com::FILTER_E_EMBEDDING_UNAVAILABLE:
      return SetError(AdapterErrorConversionFailed,
                      "The next m_chunk is an embedding and no content filter is available.");
    case com::FILTER_E_LINK_UNAVAILABLE:
      return SetError(AdapterErrorConversionFailed, "The next m_chunk is a link and no content filter is available.");
    case com::FILTER_E_PASSWORD:
      return SetError(AdapterErrorConversionFailed, "Password or other security-related access failure.");
    default:
      return SetError(AdapterErrorUnknown, "Unknown error (IFilter SCODE %d)", hr);
  }
}

// The text of the current chunk; 0, or an error code when the filter fails
// before its text is all given.
int DeliverText(com::Filter& filter) {
  char16_t buffer[kTextBufferUnits + 1];
  // A high surrogate at the end of one buffer waits for its partner.
  bool carried = false;
  for (;;) {
    size_t offset = carried ? 1 : 0;
    uint32_t count = static_cast<uint32_t>(kTextBufferUnits - offset);
    com::HRESULT hr = filter.GetText(&count, buffer + offset);
    if (!com::Succeeded(hr)) {
      if (carried) DeliverUnits(std::u16string_view(buffer, 1));
      if (hr == com::FILTER_E_NO_MORE_TEXT || hr == com::FILTER_E_NO_TEXT) return 0;
      return ChunkFailed(hr);
    }
    size_t total = offset + (count < kTextBufferUnits - offset ? count : kTextBufferUnits - offset);
    carried = total > 0 && com::IsHighSurrogate(buffer[total - 1]);
    size_t deliver = carried ? total - 1 : total;
    if (deliver > 0) DeliverUnits(std::u16string_view(buffer, deliver));
    if (carried) buffer[0] = buffer[total - 1];
  }
}

}  // namespace

int RunChunks(Converter& converter) {
  com::Filter& filter = *converter.filter();
  // Local times follow the current TZ.
  tzset();
  for (;;) {
    com::StatChunk& chunk = converter.chunk();
    com::HRESULT hr = filter.GetChunk(&chunk);
    if (!com::Succeeded(hr)) {
      if (hr == com::FILTER_E_END_OF_CHUNKS) {
        adaptercommon::ClearLastConversionError();
        return 0;
      }
      return ChunkFailed(hr);
    }
    const bool text = chunk.flags == com::CHUNK_TEXT;
    if (chunk.breakType == com::CHUNK_EOP && text) Deliver("\n");
    if (text) {
      if (int rc = DeliverText(filter)) return rc;
    } else if ((chunk.flags & com::CHUNK_VALUE) != 0 && (chunk.flags & com::CHUNK_TEXT) == 0) {
      if (adaptercommon::HasPropertyCallback()) ReportValue(converter);
    }
  }
}

}  // namespace comfilter
