/*
 * Reads configuration text piece by piece and sorts each piece into blank, comment, header or
 * entry. readPiece fills a reused string with at most capacity - 1 bytes and turns a CR LF pair
 * into one line feed. classify then cuts the piece at its first NUL, trims it and returns views
 * into that same piece, so a Line stays valid only while that string is left unchanged.
 */
#include "config_lines.h"

#include "baselib_internal/ascii.h"

namespace baselib::configlines {

bool readPiece(std::FILE* file, std::string& piece, size_t capacity) {
  piece.clear();
  if (capacity < 2) return false;
  int c = EOF;
  // A piece ends after its line feed, at capacity - 1 bytes, or at end of file. A lone carriage
  // return keeps its place, and the byte peeked after it is pushed back.
  while (piece.size() < capacity - 1 && (c = std::getc(file)) != EOF) {
    if (c == '\r') {
      int next = std::getc(file);
      if (next == '\n') {
        c = '\n';
      } else if (next != EOF) {
        std::ungetc(next, file);
      }
    }
    piece.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !piece.empty();
}

std::string_view trimRight(std::string_view text) {
  while (!text.empty() && baselib::isWhiteSpace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && baselib::isWhiteSpace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  return trimRight(text);
}

Line classify(std::string_view piece) {
  piece = piece.substr(0, piece.find('\0'));
  std::string_view text = trim(piece);
  Line line;
  if (text.empty()) return line;
  // Markers are checked after trimming, so an indented "#" or ";" line is a comment too.
  if (text[0] == '#' || text[0] == '\'' || text[0] == ';' || text.starts_with("//")) {
    line.kind = Line::Comment;
    return line;
  }
  if (text[0] == '[') {
    line.kind = Line::Header;
    std::string_view rest = text.substr(1);
    size_t close = rest.rfind(']');
    // The name ends at the last "]", so "[a]b]" names "a]b"; without any "]" the rest of the text
    // is the name.
    line.name = close == std::string_view::npos ? rest : rest.substr(0, close);
    return line;
  }
  line.kind = Line::Entry;
  // The key and value are split at the first "=" only, so "a = b=c" gives key "a" and value "b=c";
  // without "=" the whole text is the key.
  size_t eq = text.find('=');
  if (eq == std::string_view::npos) {
    line.name = text;
  } else {
    line.name = trim(text.substr(0, eq));
    line.value = trim(text.substr(eq + 1));
  }
  return line;
}

}  // namespace baselib::configlines
