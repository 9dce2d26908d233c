// Plain-text verifiers, judged from the bytes of the head that were read.
#include <cstdint>

#include "filetype/verifiers.h"
#include "head.h"

namespace {

// Bytes that follow a lead byte, by its value.
int followerCount(uint8_t lead) {
  if (lead <= 0xBF) return 0;
  if (lead <= 0xDF) return 1;
  if (lead <= 0xEF) return 2;
  if (lead <= 0xF7) return 3;
  if (lead <= 0xFB) return 4;
  return 5;
}

// The Unicode Standard's table of well-formed UTF-8 byte sequences.
bool wellFormed(const uint8_t* seq, int followers) {
  const uint8_t lead = seq[0];
  if ((lead >= 0x80 && lead <= 0xC1) || lead >= 0xF5) return false;
  for (int i = 1; i <= followers; ++i) {
    uint8_t lo = 0x80, hi = 0xBF;
    if (i == 1) {
      if (lead == 0xE0) lo = 0xA0;
      else if (lead == 0xED) hi = 0x9F;
      else if (lead == 0xF0) lo = 0x90;
      else if (lead == 0xF4) hi = 0x8F;
    }
    if (seq[i] < lo || seq[i] > hi) return false;
  }
  return true;
}

// Bytes below 0x20 that text holds (BEL, BS, TAB, LF, VT, FF, CR, ESC);
// every other one, and DEL, marks binary data such as an ELF or TIFF header.
bool isControl(uint8_t b) {
  if (b == 0x7F) return true;
  if (b >= 0x20) return false;
  return !((b >= 0x07 && b <= 0x0D) || b == 0x1B);
}

}  // namespace

int FileSig_VerifyAscii(const SignatureRecord*, const ByteSource* source, Logger*, ZipFile**) {
  filetype::Head head;
  filetype::readHead(source, head);
  if (head.length == 0) return 0;
  for (size_t i = 0; i < head.length; ++i) {
    const uint8_t b = static_cast<uint8_t>(head.text[i]);
    if (b > 127 || isControl(b)) return 0;
  }
  return 1;
}

int FileSig_VerifyWin1252(const SignatureRecord*, const ByteSource* source, Logger*, ZipFile**) {
  filetype::Head head;
  filetype::readHead(source, head);
  if (head.length == 0) return 0;
  for (size_t i = 0; i < head.length; ++i) {
    const uint8_t b = static_cast<uint8_t>(head.text[i]);
    if (isControl(b)) return 0;
    switch (b) {
      case 0x81:  // the five bytes Windows-1252 leaves undefined
      case 0x8D:
      case 0x8F:
      case 0x90:
      case 0x9D:
        return 0;
      default:
        break;
    }
  }
  return 1;
}

int FileSig_VerifyUtf8(const SignatureRecord*, const ByteSource* source, Logger*, ZipFile**) {
  filetype::Head head;
  filetype::readHead(source, head);
  if (head.length == 0) return 0;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(head.text);
  const size_t n = head.length;
  size_t pos = 0;
  if (n > 2 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) pos = 3;
  while (pos < n) {
    if (isControl(bytes[pos])) return 0;  // NUL included
    const int followers = followerCount(bytes[pos]);
    // A sequence cut by the window or the end of the document counts as valid.
    if (pos + 1 + static_cast<size_t>(followers) > n) return 1;
    if (followers > 3 || !wellFormed(bytes + pos, followers)) return 0;  // a NUL is no continuation byte
    pos += 1 + static_cast<size_t>(followers);
  }
  return 1;
}
