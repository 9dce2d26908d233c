// A private installation for the tests that import into a registry store:
// its data area, its machine registry, the store and the account.
#ifndef TESTTOOLS_REGISTRY_HOME_H
#define TESTTOOLS_REGISTRY_HOME_H

#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace testsupport {

// Runs a shell command with input on its standard input and its output
// discarded; the status pclose gives (-1: not started).
int RunQuiet(const std::string& command, const std::string& input = "");
// The registry's administration program with arguments; its status.
int NorbAdmin(const std::string& arguments, const std::string& input = "");

// Makes dir a private installation: the settings of PrivateEnvironment
// (data area dir/area, registry dir/registry.conf, ...), a machine registry
// naming dir as the installation (dir/conf its configuration directory), the
// store REG of the shipped design and the account user. The settings hold
// while env keeps them. Empty on success, else what failed.
std::string MakeRegistryHome(const TempDir& dir, const std::string& user, const std::string& password,
                             std::vector<std::unique_ptr<ScopedEnv>>& env);

}  // namespace testsupport

#endif
