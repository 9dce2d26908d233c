// Loading the server configuration: the server's bin directory, norb.conf or
// the developer file, the extra "*.conf" files, export and block size.
#include <link.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "baselib/dynlib.h"
#include "baselib/registry.h"
#include "baselib/serverconfig.h"
#include "baselib_internal/conf_files.h"
#include "norbconf_store.h"

namespace baselib::norbconf {

namespace {

constexpr const char* kRuntimeModule = "libnorbrtl64.so";
constexpr const char* kHomeValue = "SOFTWARE\\Pellam\\Orvosystem\\NORB_HOME";
constexpr size_t kDirChars = 1023;

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string baseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

int findRuntime(struct dl_phdr_info* info, size_t, void* data) {
  if (info->dlpi_name == nullptr || baseName(info->dlpi_name) != kRuntimeModule) return 0;
  std::string path = info->dlpi_name;
  *static_cast<std::string*>(data) = path.substr(0, path.rfind('/'));
  return 1;
}

// The directory of the server's client runtime when it is loaded, else the
// registry's NORB_HOME with "bin" when that exists; "" when neither.
std::string serverBinDir() {
  std::string dir;
  dl_iterate_phdr(findRuntime, &dir);
  if (dir.empty()) {
    char home[1024];
    if (GetRegistryString(KVO_HKEY_LOCAL_MACHINE, kHomeValue, home, sizeof home) && home[0] != '\0') {
      std::string candidate = home;
      if (candidate.back() != '/' && candidate.back() != '\\') candidate += '/';
      candidate += "bin";
      if (isDirectory(candidate)) dir = candidate;
    }
  }
  if (dir.size() > kDirChars) dir.resize(kDirChars);
  return dir;
}

// Every "*.conf" file of dir, in a stable name order; later files override.
void parseDirectory(Store& store, const std::string& dir) {
  for (const std::string& name : baselib::listConfFiles(dir)) {
    std::string path = dir + "/" + name;
    if (std::FILE* f = std::fopen(path.c_str(), "re")) {
      parseFile(store, f);
      std::fclose(f);
    }
  }
}

void parseAndClose(Store& store, std::FILE* f) {
  parseFile(store, f);
  std::fclose(f);
}

}  // namespace

bool environmentLocked() {
  const char* v = std::getenv("__NORBCONF_NOENV");
  return v != nullptr && *v != '\0';
}

bool load(Store& store, bool pathGiven, LoadFailure& failure) {
  std::string bin;
  if (!pathGiven) {
    bin = serverBinDir();
    if (!bin.empty()) {
      // realpath leaves the current directory alone, unlike a chdir round trip.
      if (char* parent = realpath((bin + "/..").c_str(), nullptr)) {
        // A path is stored as it is: "$" is a legal byte in a directory name.
        store.setRaw(NORBCONF_NONPRIVILEGED, "NORB_HOME", parent);
        if (!environmentLocked()) setenv("NORB_HOME", parent, 1);
        std::free(parent);
      }
    }
  }

  std::string extra;
  const char* developer = std::getenv("__KERNEL_DEVELOPER");
  if (developer != nullptr && *developer != '\0') {
    // Only an absolute name is taken: a file found through the current
    // directory could be planted by anyone who can choose that directory.
    std::FILE* f = nullptr;
    if (developer[0] == '/') f = std::fopen(developer, "re");
    else errno = EINVAL;
    if (f == nullptr) {
      failure = {"Cannot load config file! (#9091) ", errno};
      return false;
    }
    parseAndClose(store, f);
  } else {
    std::string path;
    std::FILE* f = nullptr;
    char area[1024];
    if (GetOrvoDataArea(area, sizeof area, DATA_AREA_CONF_SYS, nullptr, 0) == 0 && area[0] != '\0') {
      path = std::string(area) + "/conf/sys/norb.conf";
      f = std::fopen(path.c_str(), "re");
    }
    if (f == nullptr && !bin.empty()) {
      path = bin + "/../conf/norb.conf";
      f = std::fopen(path.c_str(), "re");
      if (f == nullptr) {
        failure = {"Cannot load config file! ", errno};
        return false;
      }
    }
    if (f != nullptr) {
      parseAndClose(store, f);
      size_t cut = path.find_last_of("/\\");
      std::string conf_d = (cut == std::string::npos ? std::string(".") : path.substr(0, cut)) + "/norb.d";
      if (isDirectory(conf_d)) extra = conf_d;
    }
  }

  if (extra.empty()) {
    if (Table* privileged = store.table(NORBCONF_PRIVILEGED))
      if (Entry* e = privileged->find("NORB_CONF_DIR")) extra = e->value;
  }
  if (!extra.empty()) parseDirectory(store, extra);
  return true;
}

void exportToEnvironment(const Store& store) {
  if (environmentLocked()) return;
  for (auto t = store.tables.rbegin(); t != store.tables.rend(); ++t)
    for (const auto& e : t->entries) setenv(e->name.c_str(), e->value.c_str(), 0);
}

void normaliseBlockSize(Store& store) {
  std::string text;
  if (const char* env = std::getenv("NORB_BLOCK_SIZE")) text = env;
  else if (const Entry* e = store.findHighest("NORB_BLOCK_SIZE", NORBCONF_ALL)) text = e->value;
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(text.c_str(), &end, 10);
  bool number = end != text.c_str();
  const char* size = number && n > 2048 ? "4096" : "2048";
  store.setRaw(NORBCONF_NONPRIVILEGED, "NORB_BLOCK_SIZE", size);
  if (!environmentLocked()) setenv("NORB_BLOCK_SIZE", size, 1);
}

State& state() {
  static State s;
  return s;
}

void exitOnLoadFailure(const LoadFailure& failure) {
  char text[512];
  if (KvoGetErrorText(failure.error, text, sizeof text) < 0) text[0] = '\0';
  std::fprintf(stderr, "%s: %s\n", failure.message.c_str(), text);
  std::fflush(stderr);
  std::exit(91);
}

bool ensureLoaded(State& s, bool exitOnFailure) {
  if (s.store) return true;
  auto store = std::make_unique<Store>();
  LoadFailure failure;
  if (!load(*store, s.pathGiven, failure)) {
    if (exitOnFailure) exitOnLoadFailure(failure);
    // What a failed load found is no store: every later call loads again
    // and answers alike, not "loaded" from the second call on.
    return false;
  }
  s.store = std::move(store);
  exportToEnvironment(*s.store);
  normaliseBlockSize(*s.store);
  return true;
}

const char* query(const char* name, int mask, bool exitOnFailure) {
  State& s = state();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  ensureLoaded(s, exitOnFailure);
  if (name == nullptr) return nullptr;
  if ((mask & NORBCONF_NONPRIVILEGED) != 0)
    if (const char* env = std::getenv(name)) return env;
  if (!s.store) return nullptr;
  const Entry* e = s.store->findHighest(name, mask);
  return e != nullptr ? e->value.c_str() : nullptr;
}

}  // namespace baselib::norbconf
