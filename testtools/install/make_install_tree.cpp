// testinstall <build tree> <directory>: makes the directory a private copy of
// the installation tree with a text server port of its own, then prints the
// shell commands that set its environment ("export" and "unset" lines), for
// scripts that run the installation's programs as a user would.
#include <cstdio>
#include <exception>
#include <string>

#include "private_install.h"

namespace {

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <build tree> <directory>\n", argv[0]);
    return 2;
  }
  try {
    const std::string root = argv[2];
    testsupport::MakeInstallTree(argv[1], root, testsupport::FreeLoopbackPort());
    for (const auto& [name, value] : testsupport::PrivateEnvironment(root)) {
      if (value) std::printf("export %s=%s\n", name.c_str(), Quoted(*value).c_str());
      else std::printf("unset %s\n", name.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
