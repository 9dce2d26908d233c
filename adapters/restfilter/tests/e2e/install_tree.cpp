#include "install_tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "baselib/namedlock.h"
#include "baselib/process.h"
#include "baselib/proclist.h"
#include "baselib_internal/text_server_identity.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kDriverTimeoutMs = 120000;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

Conversion readConversion(const std::string& stem) {
  Conversion c;
  std::vector<std::string> result = lines(testsupport::readFile(stem + ".result"));
  if (result.size() < 2) throw std::runtime_error("the driver left no result in " + stem + ".result");
  c.rc = std::stoi(result[0]);
  c.error = result[1];
  c.mimeTypes.assign(result.begin() + 2, result.end());
  c.text = testsupport::readFile(stem + ".text");
  for (const std::string& line : lines(testsupport::readFile(stem + ".props"))) {
    size_t equals = line.find('=');
    if (equals != std::string::npos) c.properties[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return c;
}

}  // namespace

int RunProgram(const std::vector<std::string>& args, const std::string& outPath, int timeoutMs) {
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (out < 0) return -1;
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  uint32_t pid = 0;
  uint32_t rc = KvoExecArgv(argv.data(), 0, -1, out, out, &pid);
  close(out);
  if (rc != 0) return -1;
  uint32_t code = 0;
  if (KvoWaitProcess(pid, timeoutMs, &code) == 1) return static_cast<int>(code);
  KvoKillProcessTree(pid);
  KvoWaitProcess(pid, 5000, nullptr);
  return -1;
}

InstallTree::InstallTree(int port) : install_(port) {
  const std::string bin = root() + "/bin";
  fs::create_directories(root() + "/lib");
  testsupport::LinkLibraries(E2E_BIN_DIR, bin);
  testsupport::CopyProgram(E2E_DRIVER, bin + "/e2e_driver");
  testsupport::CopyProgram(std::string(E2E_BIN_DIR) + "/watchsvc", bin + "/watchsvc");
  fs::create_directory_symlink(E2E_JAVA_DIR, root() + "/lib/java");
  testsupport::CopyFilterConfiguration(E2E_CONF_DIR, root() + "/conf", this->port());
}

InstallTree::~InstallTree() {
  killLeftovers();
}

std::vector<Conversion> InstallTree::convert(const std::vector<std::pair<std::string, std::string>>& documents) {
  std::string out = root() + "/run" + std::to_string(++runs_);
  fs::create_directories(out);
  std::vector<std::string> args = {root() + "/bin/e2e_driver", root() + "/conf/nopa.conf", out};
  for (const auto& [mode, path] : documents) args.insert(args.end(), {mode, path});
  int code = RunProgram(args, out + "/driver.out", kDriverTimeoutMs);
  if (code != 0) {
    throw std::runtime_error("driver exit " + std::to_string(code) + ":\n" +
                             testsupport::readFile(out + "/driver.out") + testsupport::readFile(out + "/driver.log") +
                             monitorLog());
  }
  std::vector<Conversion> result;
  for (size_t i = 0; i < documents.size(); ++i) result.push_back(readConversion(out + "/" + std::to_string(i)));
  return result;
}

std::vector<JavaProcess> InstallTree::servers() const {
  struct Search {
    std::string root;
    std::vector<JavaProcess> found;
  } search{root() + "/", {}};
  KvoListOwnProcesses(
      [](const KvoProcessEntry* e, void* user) {
        auto* s = static_cast<Search*>(user);
        if (std::string(e->name) == "java" && std::string(e->commandLine).find(s->root) != std::string::npos)
          s->found.push_back({e->pid, e->commandLine});
        return 0;
      },
      &search);
  return search.found;
}

int InstallTree::monitorLockHeld() const {
  // The installation as its programs see it: their path has no symbolic links.
  return KvoNamedLockIsHeld(baselib::MonitorLockName(fs::weakly_canonical(root()).string()).c_str());
}

std::string InstallTree::monitorLog() const {
  std::string text;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root() + "/tmp", ec)) {
    if (entry.path().filename().string().starts_with("watchsvc")) text += testsupport::readFile(entry.path().string());
  }
  return text;
}

int InstallTree::killServer(std::string* output) {
  std::string path = root() + "/kill" + std::to_string(++runs_) + ".out";
  int code = RunProgram({root() + "/bin/watchsvc", "-kill"}, path, 30000);
  if (output != nullptr) *output = testsupport::readFile(path);
  return code;
}

bool InstallTree::waitUntilStopped(int timeoutMs) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (monitorLockHeld() == 0 && servers().empty() && treePrograms().empty()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::vector<uint32_t> InstallTree::treePrograms() const {
  struct Search {
    std::string bin;
    std::vector<uint32_t> pids;
  } search{root() + "/bin/", {}};
  KvoListOwnProcesses(
      [](const KvoProcessEntry* e, void* user) {
        auto* s = static_cast<Search*>(user);
        if (std::string(e->commandLine).starts_with(s->bin)) s->pids.push_back(e->pid);
        return 0;
      },
      &search);
  return search.pids;
}

void InstallTree::killLeftovers() const {
  std::vector<uint32_t> pids = treePrograms();
  for (const JavaProcess& server : servers()) pids.push_back(server.pid);
  for (uint32_t pid : pids) KvoKillProcessTree(pid);
}

}  // namespace e2e
