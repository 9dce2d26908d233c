/*
 * Keeps a "text/plain" chunk from ending inside a UTF-8 character while the entry's utf8 flag is
 * set. Utf8ChunkWrapper receives each chunk from the adapter, with the AdapterEntry as user data,
 * and puts any bytes held from the previous chunk in front. It then cuts off the unfinished
 * trailing sequence found by IncompleteTailLength into the entry's heldTail and heldLength, and
 * passes the rest to the caller's callback. FlushHeldTail hands over whatever is still held when a
 * document ends.
 */
#include "utf8_chunks.h"

#include <string.h>

#include "baselib/memory.h"
#include "baselib/strings.h"

namespace filterhub {
namespace {

bool InRange(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

bool IsContinuation(unsigned char byte) {
  return InRange(byte, 0x80, 0xBF);
}

// Bytes a sequence with this lead byte takes; 0 for a byte that leads none.
int SequenceLength(unsigned char lead) {
  // C0 and C1 lead only overlong forms, and F5 and above lie past U+10FFFF, so none of them leads
  // a sequence here.
  if (InRange(lead, 0xC2, 0xDF)) return 2;
  if (InRange(lead, 0xE0, 0xEF)) return 3;
  if (InRange(lead, 0xF0, 0xF4)) return 4;
  return 0;
}

// The whole buffer is only the start of one character.
bool IsIncompleteCharacter(const unsigned char* data, int length) {
  int needed = SequenceLength(data[0]);
  // E2 82 is incomplete, with 3 bytes needed and 2 present; E2 82 AC is complete.
  if (needed == 0 || length >= needed) return false;
  for (int i = 1; i < length; ++i) {
    if (!IsContinuation(data[i])) return false;
  }
  return true;
}

}  // namespace

int IncompleteTailLength(const unsigned char* data, int length) {
  if (length <= 0) return 0;
  const unsigned char* end = data + length;
  unsigned char last = end[-1];
  if (last < 0x80) return 0;
  // A lead byte at the very end is held alone: ...41 E2 gives 1.
  if (last >= 0xC0) return 1;
  // A final continuation byte that closes a whole sequence holds nothing, as in C3 A9 or E2 82 AC.
  if (length >= 2 && InRange(end[-2], 0xC2, 0xDF)) return 0;
  if (length >= 3 && InRange(end[-3], 0xE0, 0xEF) && IsContinuation(end[-2])) return 0;
  if (length >= 4 && InRange(end[-4], 0xF0, 0xF4) && IsContinuation(end[-3]) && IsContinuation(end[-2])) return 0;
  // Otherwise the count takes the trailing bytes in 80..C1 plus the first byte before them. For 41
  // E2 82 the loop counts 82, then counts E2 and stops there, giving 2.
  int count = 0;
  while (count < length) {
    unsigned char byte = end[-1 - count];
    ++count;
    if (!InRange(byte, 0x80, 0xC1)) break;
  }
  return count;
}

void Utf8ChunkWrapper(const char* mimeType, const char* text2, const unsigned char* data, int length, void* user) {
  auto* entry = static_cast<AdapterEntry*>(user);
  if (entry == nullptr || entry->callerCallback == nullptr) return;
  // A null buffer or a negative length is treated as an empty chunk.
  if (data == nullptr || length < 0) length = 0;

  const unsigned char* deliver = data;
  int deliverLength = length;
  unsigned char* combined = nullptr;
  // If the join cannot be allocated, the held bytes stay held and this chunk goes out on its own.
  if (entry->heldLength > 0) {
    combined = static_cast<unsigned char*>(KvoMemAlloc(static_cast<size_t>(entry->heldLength) + length + 1));
    if (combined != nullptr) {
      memcpy(combined, entry->heldTail, static_cast<size_t>(entry->heldLength));
      if (length > 0) memcpy(combined + entry->heldLength, data, static_cast<size_t>(length));
      deliver = combined;
      deliverLength = entry->heldLength + length;
      KvoMemFree(entry->heldTail);
      entry->heldTail = nullptr;
      entry->heldLength = 0;
    }
  }

  bool heldEverything = false;
  bool plainText = mimeType != nullptr && KvoStrNoCaseEquals(mimeType, "text/plain");
  // The tail is measured on the joined bytes, so a character split over
  // several small chunks is still held until it is whole.
  if (entry->utf8 && plainText && length >= 1 && data[length - 1] >= 0x80 && entry->heldLength == 0) {
    int hold = IncompleteTailLength(deliver, deliverLength);
    heldEverything = hold == deliverLength && IsIncompleteCharacter(deliver, deliverLength);
    // Example: the joined bytes 41 E2 82 give a hold of 2, so 41 goes out now and E2 82 waits. A
    // lone E2 82 is held whole and nothing is delivered.
    if ((hold >= 1 && hold < deliverLength) || heldEverything) {
      auto* tail = static_cast<unsigned char*>(KvoMemAlloc(static_cast<size_t>(hold)));
      if (tail != nullptr) {
        memcpy(tail, deliver + deliverLength - hold, static_cast<size_t>(hold));
        entry->heldTail = tail;
        entry->heldLength = hold;
        deliverLength -= hold;
      } else {
        // Without room for the tail, the whole buffer is delivered as it is.
        heldEverything = false;
      }
    }
  }

  if (!heldEverything) entry->callerCallback(mimeType, text2, deliver, deliverLength, entry->callerUser);
  // Freed only after the callback, since deliver may point into it.
  KvoMemFree(combined);
}

void FlushHeldTail(AdapterEntry* entry) {
  if (entry->heldLength <= 0) return;
  unsigned char* tail = entry->heldTail;
  int length = entry->heldLength;
  // The entry is emptied before the caller's callback runs. The bytes go out as "text/plain" with
  // a null second text.
  entry->heldTail = nullptr;
  entry->heldLength = 0;
  if (entry->callerCallback != nullptr) entry->callerCallback("text/plain", nullptr, tail, length, entry->callerUser);
  KvoMemFree(tail);
}

}  // namespace filterhub
