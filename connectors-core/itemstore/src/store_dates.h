// Dates and times of the registry's head fields, written in the database
// session's date format.
#ifndef ITEMSTORE_STORE_DATES_H
#define ITEMSTORE_STORE_DATES_H

#include <cstdint>
#include <string>

namespace itemstore {

struct SessionDateFormat {
  int code = 1;  // 1 to 17; others as 1
  char first = '-';
  char second = '-';
};

// The session's format, asked from the runtime; code 1 when it cannot say.
SessionDateFormat QuerySessionDateFormat();

// The local date of seconds in format (month names localised by the runtime).
std::string FormatStoreDate(uint64_t seconds, const SessionDateFormat& format);
// "%02d:%02d:%02d" of the local time.
std::string FormatStoreTime(uint64_t seconds);

}  // namespace itemstore

#endif
