// The private installation that every test starting programs or servers
// stands on: its own named-lock and runtime directory, registry, data area,
// temporary directory, service database and text server port, and none of
// the settings that would point a program at another installation.
#ifndef TESTTOOLS_PRIVATE_INSTALL_H
#define TESTTOOLS_PRIVATE_INSTALL_H

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace testsupport {

// A setting: its name and value, or nullopt for one that must be unset.
using Setting = std::pair<std::string, std::optional<std::string>>;

// The one list of settings that keep programs started under it to the
// installation rooted at root (root/tmp and root/area must exist).
std::vector<Setting> PrivateEnvironment(const std::string& root);

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

// Copies the shipped filter configuration (nopa.conf and the *.conf of
// nopa.d) from shippedConf to conf, the text server on port.
void CopyFilterConfiguration(const std::string& shippedConf, const std::string& conf, int port);

// Copies a program into an installation's bin/: a program finds its
// installation from its own place, so a link would lead back to the build
// tree. Its libraries are found beside it (LinkLibraries).
void CopyProgram(const std::string& from, const std::string& to);
// Links every library of fromBin into bin.
void LinkLibraries(const std::string& fromBin, const std::string& bin);

// Makes root a private copy of the installation tree buildTree: bin/ with
// copies of its programs and links to its libraries, lib/ and scripts/ linked, conf/ copied with the
// text server on port, and the directories PrivateEnvironment names.
void MakeInstallTree(const std::string& buildTree, const std::string& root, int port);

// A private installation in a fresh directory: the directories and
// PrivateEnvironment's settings for its life, and a port for its text
// server (port 0: one that is free now). What goes into bin/ and conf/ is
// the user's choice.
class PrivateInstall {
public:
  explicit PrivateInstall(int port = 0);
  ~PrivateInstall();
  PrivateInstall(const PrivateInstall&) = delete;
  PrivateInstall& operator=(const PrivateInstall&) = delete;

  const std::string& root() const { return dir_.path(); }
  std::string path(const std::string& relative) const { return dir_.file(relative); }
  std::string write(const std::string& relative, const std::string& content) const {
    return dir_.write(relative, content);
  }
  int port() const { return port_; }
  // Sets one more setting for the installation's life.
  void set(const std::string& name, const std::optional<std::string>& value);

private:
  TempDir dir_;
  int port_ = 0;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace testsupport

#endif
