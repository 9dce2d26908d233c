/*
 * Sets up and drives the folder engine fixture. SetUp builds a temporary data area with a registry
 * home, an engine configuration naming the folder connector, the data source "tree" and the
 * ifilter adapter, and a log collector. Tests write files below tree_, create an engine with
 * load(), and read the stored records back through registry(), which runs the listing program in a
 * child process and parses its tab-separated lines. difference() compares those records with the
 * regular files that files() finds, and waitForTree() polls it until they agree. TearDown deletes
 * the engine before it resets the log whose logger the engine was given.
 */
#include "folder_engine_fixture.h"

#include <stdio.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "registry_home.h"

namespace folderenginetest {
namespace {

constexpr const char* kUser = "importer";
constexpr const char* kPassword = "pw-folder-3";

// Undoes the listing's escapes: "\t" gives a tab, "\n" a newline, and any other escaped character
// stands for itself, so "\\" gives one backslash. A backslash at the very end has nothing after it
// and is kept as it is.
std::string Unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char c = text[++i];
      out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Drops trailing newlines, carriage returns and blanks, so extracted text and file content that
// differ only there compare equal.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

void FolderEngineTest::SetUp() {
  dir_ = std::make_unique<testsupport::TempDir>();
  tree_ = dir_->path() + "/tree";
  const std::string conf = dir_->path() + "/conf";
  for (const char* sub : {"/tree", "/conf/vyr.connectors.d", "/conf/vyr.importds.d", "/conf/nopa.d"}) {
    std::filesystem::create_directories(dir_->path() + sub);
  }
  // A non-empty result is an error text; the assertion ends SetUp before any configuration is
  // written.
  ASSERT_EQ(testsupport::MakeRegistryHome(*dir_, kUser, kPassword, env_), "");
  // The shipped text and office filters, for the ifilter adapter.
  ASSERT_EQ(testsupport::RunQuiet(IFILTERREG_PATH), 0);

  dir_->write("conf/vyr.conf",
              std::string("RegistryUser=") + kUser + "\nRegistryPass=" + kPassword + "\nIndexInterval=1\n");
  dir_->write("conf/vyr.connectors.d/folder.conf",
              "[folderconnector]\nType=ImportConnector\nEnable=yes\nConnectorLib=" FOLDERCONNECTOR_LIBRARY "\n");
  dir_->write(
      "conf/vyr.importds.d/tree.conf",
      "[tree]\nType=DataSource\nEnable=yes\nConnector=folderconnector\nLocalStore=REG\nStartPath=" + tree_ + "\n");
  dir_->write("conf/nopa.conf", "AdapterConfigDir=./nopa.d\n");
  dir_->write("conf/nopa.d/ifilter.conf", "[ifilter]\nEnable=Yes\nPriority=20\nConvLib=" COMFILTER_LIBRARY "\n");
  log_ = std::make_unique<testsupport::LogLines>();
  logger_ = log_->logger();
}

void FolderEngineTest::TearDown() {
  unload();
  if (HasFailure()) log_->print(stderr);
  logger_ = nullptr;
  log_.reset();
  env_.clear();
  dir_.reset();
}

std::string FolderEngineTest::write(const std::string& relative, const std::string& content) const {
  std::string path = at(relative);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

VyrEngine* FolderEngineTest::load() {
  // An engine from an earlier load is deleted first, so loading twice does not leave two engines.
  unload();
  engine_ = VyrEngine_New((dir_->path() + "/conf/vyr.conf").c_str(), logger_);
  EXPECT_NE(engine_, nullptr);
  if (engine_ != nullptr) {
    EXPECT_EQ(VyrEngine_Load(engine_, "tree"), 0);
  }
  return engine_;
}

std::string FolderEngineTest::deletingRun(const std::string& single) {
  load();
  clearLog();
  VyrEngine_SetConsoleMode(engine_, 1);
  // Both streams are captured before the run so that the change lines land in the returned text
  // and the warnings in warned_.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(VyrEngine_ProcessModifiedOnly(engine_, 1), 0);
  // A relative id is turned into a full path below the tree; the engine must refuse it, so the
  // expectation is a non-zero result.
  if (!single.empty()) EXPECT_NE(VyrEngine_ProcessSingleItem(engine_, at(single).c_str()), 0);
  warned_ = testing::internal::GetCapturedStderr();
  std::string printed = testing::internal::GetCapturedStdout();
  unload();
  return printed;
}

void FolderEngineTest::unload() {
  VyrEngine_Delete(engine_);
  engine_ = nullptr;
}

std::map<std::string, Record> FolderEngineTest::registry() const {
  std::map<std::string, Record> out;
  std::string command =
      std::string(REGISTRY_LIST_PATH) + " " + dir_->path() + "/conf/vyr.conf REG folderconnector tree";
  // While a monitoring run writes, a record found by the search may be
  // rewritten before it is read: such a listing is taken again.
  std::string text;
  int status = -1;
  // At most five listings are taken, stopping at the first that exits with 0; from the second one
  // on, each waits 100 ms first. Two failures and then a success mean three runs and 200 ms of
  // waiting.
  for (int attempt = 0; attempt < 5 && status != 0; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      ADD_FAILURE() << "folder_registry_list does not start";
      return out;
    }
    text.clear();
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, got);
    status = pclose(pipe);
  }
  EXPECT_EQ(status, 0) << "folder_registry_list failed";
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> parts;
    std::istringstream fields(line);
    for (std::string part; std::getline(fields, part, '\t');) parts.push_back(Unescaped(part));
    // Padding to seven fields keeps a short line from indexing past the end; its missing fields
    // stay empty.
    parts.resize(7);
    Record record;
    // An empty or non-numeric time field gives 0.
    record.seconds = std::strtoull(parts[1].c_str(), nullptr, 10);
    record.users = parts[2];
    record.noUsers = parts[3];
    record.groups = parts[4];
    record.noGroups = parts[5];
    record.text = parts[6];
    out[parts[0]] = record;
  }
  return out;
}

std::map<std::string, TreeFile> FolderEngineTest::files() const {
  std::map<std::string, TreeFile> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree_)) {
    struct stat st;
    // lstat does not follow links, so links, directories and other special files are all skipped.
    if (lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out[entry.path().string()] = TreeFile{static_cast<uint64_t>(st.st_mtime), testsupport::readFile(entry.path())};
  }
  return out;
}

std::string FolderEngineTest::difference() const {
  std::map<std::string, Record> stored = registry();
  std::map<std::string, TreeFile> tree = files();
  std::ostringstream out;
  for (const auto& [path, file] : tree) {
    auto found = stored.find(path);
    if (found == stored.end()) {
      out << "no record: " << path << "\n";
      continue;
    }
    // Each file can add up to two lines, one for its time and one for its text. Records whose id
    // matches no file are listed afterwards.
    if (found->second.seconds != file.seconds) {
      out << "time " << found->second.seconds << " instead of " << file.seconds << ": " << path << "\n";
    }
    if (Trimmed(found->second.text) != Trimmed(file.content)) {
      out << "text \"" << found->second.text << "\" instead of \"" << file.content << "\": " << path << "\n";
    }
  }
  for (const auto& [id, record] : stored) {
    if (tree.count(id) == 0) out << "record of no file: " << id << "\n";
  }
  return out.str();
}

std::string FolderEngineTest::waitForTree(std::chrono::seconds deadline) const {
  auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    std::string left = difference();
    // The deadline is checked only after a comparison, so even a zero deadline compares once; the
    // last difference is what gets returned.
    if (left.empty() || std::chrono::steady_clock::now() > end) return left;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace folderenginetest
