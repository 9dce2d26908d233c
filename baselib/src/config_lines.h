// Line reading and classification shared by the configuration reader, the
// registry store and the server settings cache.
#ifndef BASELIB_SRC_CONFIG_LINES_H
#define BASELIB_SRC_CONFIG_LINES_H

#include <cstdio>
#include <string>
#include <string_view>

namespace baselib::configlines {

// Reads the next piece of a text file as fgets(buffer, capacity) would in
// text mode: at most capacity - 1 bytes, ending after a line feed; a carriage
// return directly before a line feed is dropped. False at end of file.
bool readPiece(std::FILE* file, std::string& piece, size_t capacity);

// Configuration lines are read in pieces of at most this many bytes.
constexpr size_t kLineBytes = 1023;

std::string_view trim(std::string_view text);
std::string_view trimRight(std::string_view text);

// One line of a configuration file as the reader sees it.
struct Line {
  enum Kind { Blank, Comment, Header, Entry } kind = Blank;
  std::string_view name;   // section name or entry key
  std::string_view value;  // entry value ("" without "=")
};
// The piece is read up to its first NUL byte, as a C string would be.
Line classify(std::string_view piece);

}  // namespace baselib::configlines

#endif
