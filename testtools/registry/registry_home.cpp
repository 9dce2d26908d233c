/*
 * Builds a registry installation in a scratch directory: environment settings held by ScopedEnv
 * objects the caller keeps, a machine registry file, the copied design, then the store and account
 * made by the administration program through a shell.
 */
#include "registry_home.h"

#include <stdio.h>

#include <filesystem>

#include "private_install.h"

namespace testsupport {

int RunQuiet(const std::string& command, const std::string& input) {
  FILE* pipe = popen((command + " >/dev/null 2>&1").c_str(), "w");
  if (pipe == nullptr) return -1;
  fputs(input.c_str(), pipe);
  // pclose gives a wait status, not an exit code: exit 1 gives 256 on Linux, so callers test only
  // for zero.
  return pclose(pipe);
}

int NorbAdmin(const std::string& arguments, const std::string& input) {
  return RunQuiet(std::string(NORBADMIN_PATH) + " " + arguments, input);
}

std::string MakeRegistryHome(const TempDir& dir, const std::string& user, const std::string& password,
                             std::vector<std::unique_ptr<ScopedEnv>>& env) {
  for (const char* sub : {"/area", "/tmp", "/services"}) std::filesystem::create_directories(dir.path() + sub);
  for (const auto& [name, value] : PrivateEnvironment(dir.path()))
    env.push_back(std::make_unique<ScopedEnv>(name, value));
  dir.write("registry.conf", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Pellam\\Orvoqel]\nORVOQEL_HOME=" + dir.path() + "\n");
  std::string design = dir.write("REG.design", readFile(ITEMREGISTRY_DESIGN));
  // Runs after the environment is set, which the shell and program inherit.
  if (NorbAdmin("create REG " + design) != 0) return "norbadmin create REG failed";
  if (NorbAdmin("adduser " + user, password + "\n") != 0) return "norbadmin adduser " + user + " failed";
  return "";
}

}  // namespace testsupport
