/*
 * Encodes worker packets in two little-endian framings chosen by ioVersion. The current framing is
 * a 4-byte count followed by a type code, the 4-byte type, and each element as a code byte, a
 * 4-byte length and the bytes. The legacy framing is a 12-byte header of type, zero and payload
 * length, followed by the payload. BuildWorkerPacket clears the buffer, checks the elements
 * against the type and picks the framing. SendWorkerPacket builds into a fresh buffer, writes it
 * through __socketwrite and records build failures on the context.
 */
#include <cerrno>
#include <climits>
#include <cstring>

#include "workerlink/packets.h"

namespace workerlink {

namespace {

using workerlink::PacketElement;

// The byte order is little-endian whatever the host's order is.
void AppendInt32(strbuf* packet, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  const char bytes[4] = {static_cast<char>(bits & 0xFF), static_cast<char>((bits >> 8) & 0xFF),
                         static_cast<char>((bits >> 16) & 0xFF), static_cast<char>((bits >> 24) & 0xFF)};
  strbuf_append(packet, bytes, 4);
}

void AppendElement(strbuf* packet, char code, const char* bytes, int32_t length) {
  strbuf_append(packet, &code, 1);
  AppendInt32(packet, length);
  if (length > 0) strbuf_append(packet, bytes, length);
}

// The elements each type takes: their count and whether they are binary.
bool ElementsFit(int32_t type, const PacketElement* elements, size_t count) {
  size_t wanted = 0;
  char code = workerlink::kStringCode;
  switch (type) {
    case PacketError:
    case PacketText:
      wanted = 1;
      break;
    case PacketProperty:
    case PacketInfo:
      wanted = 2;
      break;
    case PacketBinary:
      wanted = 1;
      code = workerlink::kBinaryCode;
      break;
    case PacketHandshake:
      wanted = 0;
      break;
    default:
      return false;
  }
  if (count != wanted) return false;
  for (size_t i = 0; i < count; ++i) {
    if (elements[i].code != code || (elements[i].data == nullptr && elements[i].length > 0)) return false;
  }
  return true;
}

bool BuildCurrent(strbuf* packet, int32_t type, const PacketElement* elements, size_t count) {
  // total counts the bytes after the count word: 5 for the type code and type, plus 5 per element
  // header and its bytes. A single 10-byte text gives a total of 20 and a 24-byte packet.
  size_t total = 5;
  for (size_t i = 0; i < count; ++i) total += 5 + elements[i].length;
  // Keeps total + 4 within INT32_MAX, so both the count word and the strbuf length fit.
  if (total > static_cast<size_t>(INT32_MAX) - 4) return false;
  strbuf_reserve(packet, static_cast<int>(total + 4));
  AppendInt32(packet, 0);  // the count, set once the elements are in place
  strbuf_append(packet, &workerlink::kTypeCode, 1);
  AppendInt32(packet, type);
  for (size_t i = 0; i < count; ++i) {
    AppendElement(packet, elements[i].code, elements[i].data, static_cast<int32_t>(elements[i].length));
  }
  // A failed append leaves the buffer short. This check relies on the buffer having been cleared
  // before the build.
  if (static_cast<size_t>(strbuf_length(packet)) != total + 4) return false;  // out of memory
  const auto bits = static_cast<uint32_t>(total);
  char* head = strbuf_get(packet);
  for (int i = 0; i < 4; ++i) head[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  return true;
}

// With one element the payload is its bytes. With two it is a named-value head followed by the
// value: the name, cut to kLegacyInfoNameMax or kPropertyNameMax, is zero-padded into a
// kLegacyNameSize field, then come the value length and a zero word. A handshake is the bare
// 12-byte header.
bool BuildLegacy(strbuf* packet, int32_t type, const PacketElement* elements, size_t count) {
  if (type == PacketBinary) return false;  // the legacy framing has no binary payload
  size_t payload = 0;
  if (count == 1) payload = elements[0].length;
  if (count == 2) payload = workerlink::kLegacyNamedValueHead + elements[1].length;
  if (payload > static_cast<size_t>(INT32_MAX) - workerlink::kLegacyHeaderSize) return false;
  AppendInt32(packet, type);
  AppendInt32(packet, 0);
  AppendInt32(packet, static_cast<int32_t>(payload));
  if (count == 1 && elements[0].length > 0) {
    strbuf_append(packet, elements[0].data, static_cast<int>(elements[0].length));
  } else if (count == 2) {
    char name[workerlink::kLegacyNameSize] = {};
    const size_t keep = type == PacketInfo ? workerlink::kLegacyInfoNameMax : workerlink::kPropertyNameMax;
    const size_t nameLength = elements[0].length < keep ? elements[0].length : keep;
    if (nameLength > 0) std::memcpy(name, elements[0].data, nameLength);
    strbuf_append(packet, name, sizeof name);
    AppendInt32(packet, static_cast<int32_t>(elements[1].length));
    AppendInt32(packet, 0);
    if (elements[1].length > 0) strbuf_append(packet, elements[1].data, static_cast<int>(elements[1].length));
  }
  // The same length comparison catches a failed append.
  return static_cast<size_t>(strbuf_length(packet)) == workerlink::kLegacyHeaderSize + payload;
}

}  // namespace

// A negative length is written as an empty element.
void AppendStringElement(strbuf* packet, const char* bytes, int length) {
  AppendElement(packet, workerlink::kStringCode, bytes, length > 0 ? length : 0);
}

bool BuildWorkerPacket(strbuf* packet, int ioVersion, int32_t type, const PacketElement* elements, size_t count) {
  strbuf_clear(packet);
  if (!ElementsFit(type, elements, count)) return false;
  return ioVersion >= 1 ? BuildCurrent(packet, type, elements, count) : BuildLegacy(packet, type, elements, count);
}

// Returns __socketwrite's result, or -1. Elements that do not fit the type or overflow the size
// are reported as EMSGSIZE, both in *error (which may be null) and on the context.
int SendWorkerPacket(WorkerContext* context, int32_t type, const PacketElement* elements, size_t count, int* error) {
  if (error != nullptr) *error = 0;
  strbuf* packet = strbuf_create(4096, nullptr);
  if (packet == nullptr) {
    if (error != nullptr) *error = ENOMEM;
    NoteWriteFailure(context, ENOMEM);
    return -1;
  }
  int sent = -1;
  if (BuildWorkerPacket(packet, context->ioVersion, type, elements, count)) {
    sent = __socketwrite(context, strbuf_get(packet), strbuf_length(packet), error);
  } else {
    if (error != nullptr) *error = EMSGSIZE;
    NoteWriteFailure(context, EMSGSIZE);
  }
  strbuf_destroy(packet);
  return sent;
}

}  // namespace workerlink
