// Tiger, the 192-bit hash of Anderson and Biham: standard initial values and
// S-boxes, three passes, 64-byte blocks and the original padding (0x01).
#ifndef ITEMSTORE_TIGER_H
#define ITEMSTORE_TIGER_H

#include <cstddef>
#include <cstdint>

namespace itemstore {

struct TigerDigest {
  uint64_t word[3];
};

TigerDigest Tiger192(const void* data, size_t length);

}  // namespace itemstore

#endif
