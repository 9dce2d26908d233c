// KvoReadRCS: settings of the database server's configuration file, read once
// per thread.
#include "baselib/serversettings.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "baselib/memory.h"
#include "baselib/registry.h"
#include "baselib_internal/ascii.h"
#include "config_lines.h"

namespace {

using Lines = std::vector<std::string>;

constexpr const char* kHomeValues[] = {
    "SOFTWARE\\Pellam\\Orvosystem\\NORB_HOME",
    "SOFTWARE\\Brevoll\\Orvosystem\\NORB_HOME",
    "SOFTWARE\\Velmora\\Orvosystem\\NORB_HOME",
};
constexpr const char* kConfRelative = "/conf/norb.conf";
constexpr const char* kFallbackFile = "/etc/Orvorcs";
constexpr size_t kPathBytes = 512;
// Lines are read in pieces of at most 510 characters.
constexpr size_t kPieceBytes = 511;

void freeLines(void* lines) {
  delete static_cast<Lines*>(lines);
}

// One slot for the whole process, made by the first call on any thread; each
// thread's list is freed when the thread ends.
struct CacheSlot {
  pthread_key_t key{};
  bool ok = pthread_key_create(&key, freeLines) == 0;
};

CacheSlot& cacheSlot() {
  static CacheSlot slot;
  return slot;
}

std::FILE* openSettingsFile() {
  char home[kPathBytes] = {};
  bool found = false;
  for (const char* value : kHomeValues) {
    if (GetRegistryString(KVO_HKEY_LOCAL_MACHINE, value, home, sizeof home - 1) == 1 && home[0] != '\0') {
      found = true;
      break;
    }
  }
  if (found) {
    std::string path = std::string(home) + kConfRelative;
    if (path.size() < kPathBytes) {
      if (std::FILE* file = std::fopen(path.c_str(), "re")) return file;
    }
  }
  return std::fopen(kFallbackFile, "re");
}

void readLines(std::FILE* file, Lines& lines) {
  std::string piece;
  while (baselib::configlines::readPiece(file, piece, kPieceBytes)) {
    lines.emplace_back(baselib::configlines::trimRight(piece));
  }
}

// The value of the first line "name=value" (name compared whole, without
// case); a "#" ends the value together with the blanks before it.
char* findSetting(const Lines& lines, std::string_view name) {
  for (const std::string& line : lines) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (!baselib::equalsNoCase(std::string_view(line).substr(0, eq), name)) continue;
    std::string value = line.substr(eq + 1);
    size_t hash = value.find('#');
    if (hash != std::string::npos) {
      value.erase(hash);
      size_t end = value.size();
      while (end > 1 && baselib::isWhiteSpace(static_cast<unsigned char>(value[end - 1]))) --end;
      value.erase(end);
    }
    return KvoStrDup(value.c_str());
  }
  return nullptr;
}

}  // namespace

char* KvoReadRCS(const char* name) {
  if (name == nullptr) return nullptr;
  CacheSlot& slot = cacheSlot();
  if (!slot.ok) return nullptr;

  auto* lines = static_cast<const Lines*>(pthread_getspecific(slot.key));
  std::unique_ptr<Lines> unkept;
  if (lines == nullptr) {
    std::FILE* file = openSettingsFile();
    if (file == nullptr) return nullptr;
    auto read = std::make_unique<Lines>();
    readLines(file, *read);
    std::fclose(file);
    // An empty file is not kept, so the thread's next call reads again.
    if (!read->empty() && pthread_setspecific(slot.key, read.get()) == 0) {
      lines = read.release();
    } else {
      unkept = std::move(read);
      lines = unkept.get();
    }
  }

  if (const char* env = std::getenv(name)) return KvoStrDup(env);
  return findSetting(*lines, name);
}
