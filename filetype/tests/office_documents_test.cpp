// Real documents: the committed flat OpenDocument sources, and what
// LibreOffice makes of them at test time (one headless run for all).
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "baselib/memory.h"
#include "filetype/signatures.h"
#include "filetype/zipfile.h"
#include "fixtures.h"
#include "test_sources.h"

extern char** environ;

using namespace fixtures;
namespace fs = std::filesystem;

namespace {

const std::string kDataDir = FILETYPE_TEST_DATA_DIR;

int rowOf(const std::string& path) {
  testsupport::TempDir scratch;
  DocumentSource source(testsupport::readFile(path), Via::File, scratch);
  const SignatureRecord* match = FileSig_Evaluate(source.get(), nullptr);
  return match ? static_cast<int>(match - SignatureTable) : -1;
}

std::string findSoffice() {
  if (access("/usr/bin/soffice", X_OK) == 0) return "/usr/bin/soffice";
  if (const char* path = getenv("PATH")) {
    std::string dirs = path;
    size_t start = 0;
    while (start <= dirs.size()) {
      size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      std::string candidate = dirs.substr(start, end - start) + "/soffice";
      if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
      start = end + 1;
    }
  }
  return "";
}

// Runs argv in its own process group; kills the group when it outlives the limit.
int runWithLimit(const std::vector<std::string>& argv, std::chrono::seconds limit) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(-pid, SIGKILL);  // helpers LibreOffice may have left in the group
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The package's members written again as an office suite writes OOXML: first
// header 14 00 06 00 and sizes in the local headers.
std::string repackWithOfficeHeader(const std::string& archive) {
  ByteSource source{BYTESOURCE_MEMORY, archive.data(), archive.size(), nullptr};
  ZipFile* zip = ZipFile_Open(&source, nullptr);
  if (zip == nullptr) return "";
  std::vector<ZipMember> members;
  for (uint32_t i = 0; i < zip->totalEntries; ++i) {
    const ZipEntry& e = zip->entries[i];
    const auto* local = reinterpret_cast<const uint8_t*>(archive.data()) + e.localHeaderOffset;
    const size_t start = e.localHeaderOffset + 30 + (local[26] | local[27] << 8) + (local[28] | local[29] << 8);
    const std::string data = archive.substr(start, e.compressedSize);
    members.emplace_back(e.name, e.method == 0 ? data : inflateRaw(data));
  }
  ZipFile_Close(zip);
  if (!members.empty()) members[0].flags = 6;
  return zipArchive(members);
}

TEST(CommittedSources, FlatOpenDocumentFilesAreRecognised) {
  EXPECT_EQ(rowOf(kDataDir + "/letter.fodt"), 44);
  EXPECT_EQ(rowOf(kDataDir + "/ledger.fods"), 45);
  EXPECT_EQ(rowOf(kDataDir + "/deck.fodp"), 46);
}

TEST(LibreOfficeDocuments, ClassifiedByTheTable) {
  const std::string soffice = findSoffice();
  if (soffice.empty()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";

  testsupport::TempDir dir;
  const std::string profile = dir.file("profile");
  const std::string out = dir.file("out");
  // A private profile that is marked as set up (so LibreOffice keeps it) and
  // holds the conversion macro.
  fs::copy(kDataDir + "/libreoffice-profile", profile, fs::copy_options::recursive);
  fs::create_directories(out);
  const int rc = runWithLimit({soffice, "-env:UserInstallation=file://" + profile, "--headless", "--invisible",
                               "--norestore", "--nologo",
                               "macro:///Standard.Module1.ConvertSamples(\"" + kDataDir + "\",\"" + out + "\")"},
                              std::chrono::seconds(300));
  ASSERT_EQ(rc, 0) << "soffice failed or timed out";

  // What LibreOffice writes, as the table sees it: its OOXML packages start
  // with 14 00 08 08 and so fall to the OpenDocument group, and its OLE2
  // files begin their first sector with a FAT sector, which the table takes
  // for PowerPoint.
  const std::map<std::string, int> expected = {
      {"letter.odt", 32}, {"letter.ott", 32}, {"ledger.ods", 33}, {"deck.odp", 34},
      {"letter.docx", 31}, {"ledger.xlsx", 31}, {"deck.pptx", 31},
      {"letter.doc", 17}, {"ledger.xls", 17}, {"deck.ppt", 17},
      {"letter.pdf", 6}, {"letter.rtf", 72},
  };
  for (const auto& [name, row] : expected) {
    ASSERT_TRUE(fs::exists(out + "/" + name)) << name;
    EXPECT_EQ(rowOf(out + "/" + name), row) << name;
  }

  // The same OOXML content under an office suite's first header: the real
  // content types decide, and a presentation that names slide layouts stays .pptx.
  const std::map<std::string, int> repacked = {{"letter.docx", 19}, {"ledger.xlsx", 20}, {"deck.pptx", 21}};
  for (const auto& [name, row] : repacked) {
    const std::string package = repackWithOfficeHeader(testsupport::readFile(out + "/" + name));
    ASSERT_FALSE(package.empty()) << name;
    ByteSource source{BYTESOURCE_MEMORY, package.data(), package.size(), nullptr};
    const SignatureRecord* match = FileSig_Evaluate(&source, nullptr);
    ASSERT_NE(match, nullptr) << name;
    EXPECT_EQ(match - SignatureTable, row) << name;
  }

  // LibreOffice's members carry data descriptors, which the reader refuses.
  const std::string docx = testsupport::readFile(out + "/letter.docx");
  ByteSource source{BYTESOURCE_MEMORY, docx.data(), docx.size(), nullptr};
  LogCapture log;
  ZipFile* zip = ZipFile_Open(&source, log.logger());
  ASSERT_NE(zip, nullptr);
  char* data = nullptr;
  EXPECT_EQ(ZipFile_ReadItem(zip, "[Content_Types].xml", &data), -1);
  EXPECT_TRUE(log.contains("Cannot handle ZIP files with deferred length information."));
  ZipFile_Close(zip);
}

}  // namespace
