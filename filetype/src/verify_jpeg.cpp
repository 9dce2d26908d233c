// JPEG streams that begin with a segment other than the application
// headers the table names by their bytes (quantisation tables first, XMP, ...).
#include <cstdint>

#include "filetype/verifiers.h"

namespace {

// Markers that may follow the start of an image.
bool opensImage(uint8_t marker) {
  if (marker >= 0xE0 && marker <= 0xEF) return true;            // APPn
  if (marker >= 0xC0 && marker <= 0xCF) return marker != 0xC8;  // SOFn, DHT, DAC; C8 is reserved
  return marker == 0xDB || marker == 0xDD || marker == 0xFE;    // DQT, DRI, COM
}

}  // namespace

int FileSig_VerifyJpeg(const SignatureRecord*, const ByteSource* source, Logger*, ZipFile**) {
  uint8_t head[6];
  if (FileSig_ReadAt(source, head, 0, sizeof head) < sizeof head) return 0;
  if (head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF || !opensImage(head[3])) return 0;
  const unsigned length = static_cast<unsigned>(head[4] << 8 | head[5]);
  return length >= 2 ? 1 : 0;
}
