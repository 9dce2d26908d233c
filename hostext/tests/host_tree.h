// A private installation tree for norbhost and the extension: bin/ with a
// copy of norbhost, links to the built libraries and a program installed as
// textrunner; conf/ with hostext.conf and the property map; a data area with
// stores of the runtime stand-in; the registry naming the tree as the
// installation; the settings of a private installation. norbhost runs as a child process; its JSON is read back.
#ifndef HOSTEXT_TESTS_HOST_TREE_H
#define HOSTEXT_TESTS_HOST_TREE_H

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "private_install.h"

namespace hosttest {

// A parsed JSON value.
struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  const Json& operator[](const std::string& name) const;
  const Json& operator[](size_t index) const { return index < items.size() ? items[index] : none(); }
  int integer() const { return static_cast<int>(number); }
  bool has(const std::string& name) const;
  static const Json& none();
};
Json ParseJson(const std::string& text);

// One call's outcome as norbhost printed it.
struct CallResult {
  Json call;
  // The field's entry in a record part, or an empty value.
  const Json& field(const std::string& name, int part = 0) const;
  std::vector<std::string> items(const std::string& name, int part = 0) const;
  std::string text(const std::string& name, int part = 0) const;
  std::string blob(const std::string& name, int part = 0) const;
  int returned() const { return call["return"].integer(); }
  int result() const { return call["vyk_result"].integer(); }
  std::string message() const { return call["vyk_message"].text; }
};

struct HostRun {
  // norbhost called the routine and printed the outcome: 0 when every call
  // returned 1, 3 when one returned a failure.
  bool ran() const { return exitCode == 0 || exitCode == 3; }
  int exitCode = -1;
  std::string out;
  std::string err;
  Json json;
  CallResult first() const { return CallResult{json["calls"][0]}; }
};

// The fields of the test store, "DOCS".
extern const char* const kTestDesign;

class HostTree {
public:
  // worker: the program installed as bin/textrunner.
  explicit HostTree(const std::string& worker);
  ~HostTree();

  const std::string& root() const { return root_; }
  // Installs program as bin/<name> (the HTML road's worker is htmlrunner).
  void install(const std::string& program, const std::string& name) const;
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }
  // The port of the installation's text server.
  int port() const { return install_.port(); }
  std::string write(const std::string& relative, const std::string& content) const;
  void createStore(const std::string& store, const std::string& design = kTestDesign) const;
  // Runs norbhost with args (and extra environment for its children).
  HostRun run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
              int timeoutMs = 120000) const;
  // Log files of the extension and of the workers.
  std::vector<std::string> logFiles(const std::string& prefix) const;

private:
  testsupport::PrivateInstall install_;
  std::string root_;
};

std::string ReadFile(const std::string& path);
// A worker packet in the current framing: type and elements.
std::string Packet(int type, const std::vector<std::string>& elements);
std::string TextPacket(const std::string& text);
std::string PropertyPacket(const std::string& name, const std::string& value);
std::string ErrorPacket(const std::string& text);

}  // namespace hosttest

#endif
