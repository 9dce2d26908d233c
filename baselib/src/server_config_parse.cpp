// Reading one server configuration file into the store.
#include <cstring>
#include <string>
#include <string_view>

#include "baselib_internal/ascii.h"
#include "norbconf_store.h"

namespace baselib::norbconf {

namespace {

// Lines are read in pieces of at most this many bytes.
constexpr int kPieceBytes = 2047;

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && baselib::isWhiteSpace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && baselib::isWhiteSpace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  return s;
}

// The level a header selects, or the current one for any other header.
int headerLevel(std::string_view line, int current) {
  size_t stop = line.find_first_of("]:");
  if (stop == std::string_view::npos) return current;
  std::string upper(line);
  for (size_t i = 0; i < stop; ++i)
    upper[i] = static_cast<char>(baselib::foldUpper(static_cast<unsigned char>(upper[i])));
  std::string_view u(upper);
  if (u.starts_with("[PRIVILEGED]")) return 1;
  if (u.starts_with("[NONPRIVILEGED]")) return 4;
  // "[GROUP:name]": the group's name is not used.
  if (u.starts_with("[GROUP") && u[stop] == ':' && u.find(']', stop) != std::string_view::npos) return 2;
  return current;
}

void parseEntry(Store& store, int level, std::string_view line) {
  size_t hash = line.find('#');
  if (hash != std::string_view::npos) line = trimRight(line.substr(0, hash));
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  std::string_view name = trimRight(line.substr(0, eq));
  if (name.empty()) return;
  std::string_view value = trimLeft(line.substr(eq + 1));
  store.set(level, std::string(name), std::string(value));
}

}  // namespace

void parseFile(Store& store, std::FILE* file) {
  int level = 4;
  char buffer[kPieceBytes + 1];
  while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
    // The piece ends at its first NUL, as the C string it is.
    std::string_view line(buffer, std::strlen(buffer));
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    line = trimLeft(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      level = headerLevel(line, level);
    } else if (line.find('=') != std::string_view::npos) {
      parseEntry(store, level, line);
    }
  }
}

}  // namespace baselib::norbconf
