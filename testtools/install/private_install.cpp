/*
 * Sets up private installation trees for tests. PrivateEnvironment lists the variables to set or
 * unset. FreeLoopbackPort picks a text server port. MakeInstallTree copies programs, links
 * libraries and shared directories, copies conf/ and rewrites the filter configuration's port.
 * PrivateInstall prepares only the runtime directories in a temporary directory and applies the
 * environment through ScopedEnv objects kept in env_, which are released in reverse order when it
 * is destroyed.
 */
#include "private_install.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

std::vector<Setting> PrivateEnvironment(const std::string& root) {
  return {
      // Named locks (the monitor's among them) live in $XDG_RUNTIME_DIR/orvoqel.
      {"XDG_RUNTIME_DIR", root},
      {"ORVOQEL_REGISTRY", root + "/registry.conf"},
      {"NORBRTL_DATA_AREA", root + "/area"},
      {"ORVOQEL_SERVICE_ROOT", root + "/services"},
      // Also where the monitor and the workers write their logs by default.
      {"TMPDIR", root + "/tmp"},
      {"TMP", std::nullopt},
      // Each would point a program at a configuration outside the tree.
      {"QEL_CONFIG_DIR", std::nullopt},
      {"NORB_HOME", std::nullopt},
      {"__KERNEL_DEVELOPER", std::nullopt},
      {"__NORBCONF_NOENV", std::nullopt},
      {"NORB_LOG", std::nullopt},
      {"AseLogLevel", std::nullopt},
      // The system's Java, found as a machine without the setting finds it.
      {"JAVA_HOME", std::nullopt},
  };
}

int FreeLoopbackPort() {
  // SOCK_CLOEXEC keeps the probe socket out of any program started while it is open.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // sin_port stays 0 from the zero-initialization, so bind lets the kernel choose a free port,
  // which getsockname reads back.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  // The socket is closed before the port is returned, so the port is free again but not reserved:
  // another process may take it first.
  close(fd);
  if (!ok) throw std::runtime_error("no free port");
  // sin_port is in network byte order.
  return ntohs(address.sin_port);
}

void CopyFilterConfiguration(const std::string& shippedConf, const std::string& conf, int port) {
  fs::create_directories(conf + "/nopa.d");
  fs::copy_file(shippedConf + "/nopa.conf", conf + "/nopa.conf", fs::copy_options::overwrite_existing);
  // With multiline, ^ and $ match at each line, so every TikaServerPort line in a file is
  // replaced, not only one at the file's start.
  const std::regex portLine("^TikaServerPort=.*$", std::regex::multiline);
  bool named = false;
  for (const auto& entry : fs::directory_iterator(shippedConf + "/nopa.d")) {
    // Only the *.conf files of nopa.d are copied.
    if (entry.path().extension() != ".conf") continue;
    std::string text = readFile(entry.path().string());
    std::string replaced = std::regex_replace(text, portLine, "TikaServerPort=" + std::to_string(port));
    // named records whether any file had a port line to rewrite.
    named = named || replaced != text;
    std::ofstream(conf + "/nopa.d/" + entry.path().filename().string(), std::ios::binary | std::ios::trunc) << replaced;
  }
  // Without it the tree's conversions would go to the shipped port.
  if (!named) throw std::runtime_error("the shipped filter configuration names no TikaServerPort");
}

void CopyProgram(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  // owner_all replaces the permissions: the owner may read, write and execute, and group and
  // others get nothing.
  fs::permissions(to, fs::perms::owner_all);
}

void LinkLibraries(const std::string& fromBin, const std::string& bin) {
  fs::create_directories(bin);
  for (const auto& entry : fs::directory_iterator(fromBin)) {
    // create_symlink throws when the link already exists, so bin must not yet hold these names.
    if (entry.path().extension() == ".so")
      fs::create_symlink(entry.path(), bin + "/" + entry.path().filename().string());
  }
}

void MakeInstallTree(const std::string& buildTree, const std::string& root, int port) {
  const std::string bin = root + "/bin";
  // Libraries are linked first, and the loop below copies only the non-.so executables.
  LinkLibraries(buildTree + "/bin", bin);
  for (const auto& entry : fs::directory_iterator(buildTree + "/bin")) {
    // access with X_OK selects files the current user may execute, so plain data files in bin are
    // not copied.
    if (entry.is_regular_file() && entry.path().extension() != ".so" && access(entry.path().c_str(), X_OK) == 0)
      CopyProgram(entry.path().string(), bin + "/" + entry.path().filename().string());
  }
  for (const char* linked : {"lib", "scripts"}) {
    // A missing lib or scripts directory is skipped; a present one is linked, not copied, so it is
    // shared with the build tree.
    if (fs::exists(buildTree + "/" + linked))
      fs::create_directory_symlink(buildTree + "/" + linked, root + "/" + linked);
  }
  // The shipped configuration; the registry's lock of the build tree stays there.
  const std::string shipped = buildTree + "/conf";
  // The recursive iterator visits a directory before its entries, so each target directory exists
  // before files are copied into it.
  for (auto it = fs::recursive_directory_iterator(shipped); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = fs::relative(it->path(), shipped).string();
    if (it->is_directory()) {
      fs::create_directories(root + "/conf/" + relative);
    } else if (it->path().extension() != ".lock") {
      fs::copy_file(it->path(), root + "/conf/" + relative, fs::copy_options::overwrite_existing);
    }
  }
  // This runs after the general copy and overwrites nopa.conf and the *.conf files of nopa.d with
  // the port rewritten.
  CopyFilterConfiguration(shipped, root + "/conf", port);
  // These are the directories PrivateEnvironment points at.
  for (const char* dir : {"tmp", "area", "services"}) fs::create_directories(root + "/" + dir);
}

// Port 0 asks for a port that is free now; any other value is kept as given.
PrivateInstall::PrivateInstall(int port) : port_(port != 0 ? port : FreeLoopbackPort()) {
  for (const char* dir : {"tmp", "area", "services"}) fs::create_directories(path(dir));
  // Each setting becomes a ScopedEnv in env_ and lasts until the destructor.
  for (const auto& [name, value] : PrivateEnvironment(root())) set(name, value);
}

PrivateInstall::~PrivateInstall() {
  // Last set, first restored: a setting made twice gets its first value back.
  while (!env_.empty()) env_.pop_back();
}

void PrivateInstall::set(const std::string& name, const std::optional<std::string>& value) {
  // Appended after earlier settings, so the destructor undoes it before them.
  env_.push_back(std::make_unique<ScopedEnv>(name, value));
}

}  // namespace testsupport
