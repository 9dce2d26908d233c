/*
 * Names an item's record by hashing "connector/dataSource/id" with Tiger-192 and writing the three
 * 64-bit words as 48 uppercase hex digits, each word high half first.
 */
#include "record_name.h"

#include <cstdio>

#include "tiger.h"

namespace itemstore {

std::string ItemRecordName(const char* connector, const char* dataSource, const char* id) {
  std::string joined = std::string(connector) + "/" + dataSource + "/" + id;
  TigerDigest digest = Tiger192(joined.data(), joined.size());
  // 48 digits plus the terminator that the last snprintf writes.
  char name[49];
  for (int i = 0; i < 3; ++i) {
    snprintf(name + 16 * i, 17, "%08X%08X", static_cast<unsigned>(digest.word[i] >> 32),
             static_cast<unsigned>(digest.word[i] & 0xFFFFFFFFu));
  }
  return std::string(name, 48);
}

}  // namespace itemstore
