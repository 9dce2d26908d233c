// Real documents: the committed flat OpenDocument sources, and what
// LibreOffice makes of them at test time (one headless run for all).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "baselib/memory.h"
#include "filetype/signatures.h"
#include "filetype/zipfile.h"
#include "fixtures.h"
#include "test_sources.h"

using namespace fixtures;
namespace fs = std::filesystem;

namespace {

const std::string kDataDir = FILETYPE_TEST_DATA_DIR;

int rowOf(const std::string& path, Via via = Via::File) {
  return rowOfContent(testsupport::readFile(path), via);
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

// Converts the committed sources with LibreOffice into out, with a private
// profile and home directory under dir. Two LibreOffice instances started
// at once can hang, so every check of this file uses the one conversion of
// a single test.
int convertSamples(const std::string& soffice, const testsupport::TempDir& dir, const std::string& out) {
  const std::string profile = dir.file("profile");
  const std::string home = dir.file("home");
  // A private profile that is marked as set up (so LibreOffice keeps it) and
  // holds the conversion macro.
  fs::copy(kDataDir + "/libreoffice-profile", profile, fs::copy_options::recursive);
  fs::create_directories(out);
  fs::create_directories(home);
  return runProgram({soffice, "-env:UserInstallation=file://" + profile, "--headless", "--invisible", "--norestore",
                     "--nologo", "macro:///Standard.Module1.ConvertSamples(\"" + kDataDir + "\",\"" + out + "\")"},
                    std::chrono::seconds(300), home);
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
  return ZipArchive(members);
}

TEST(CommittedSources, FlatOpenDocumentFilesAreRecognised) {
  EXPECT_EQ(rowOf(kDataDir + "/letter.fodt"), 44);
  EXPECT_EQ(rowOf(kDataDir + "/ledger.fods"), 45);
  EXPECT_EQ(rowOf(kDataDir + "/deck.fodp"), 46);
}

void membersWithDataDescriptorsAreRead(const std::string& out) {
  // LibreOffice's members carry data descriptors; the directory has their sizes.
  const std::string docx = testsupport::readFile(out + "/letter.docx");
  ByteSource source{BYTESOURCE_MEMORY, docx.data(), docx.size(), nullptr};
  LogCapture log;
  ZipFile* zip = ZipFile_Open(&source, log.logger());
  ASSERT_NE(zip, nullptr);
  const ZipEntry* types = nullptr;
  for (uint32_t i = 0; i < zip->totalEntries; ++i)
    if (strcmp(zip->entries[i].name, "[Content_Types].xml") == 0) types = &zip->entries[i];
  ASSERT_NE(types, nullptr);
  ASSERT_TRUE(types->flags & 0x0008);
  char* data = nullptr;
  const int64_t length = ZipFile_ReadItem(zip, "[Content_Types].xml", &data);
  ASSERT_GT(length, 0);
  EXPECT_EQ(static_cast<uint32_t>(length), types->uncompressedSize);
  EXPECT_NE(strstr(data, "wordprocessingml.document.main+xml"), nullptr);
  KvoMemFree(data);
  ZipFile_Close(zip);
}

void imagesAreNoText(const std::string& out) {
  // A TIFF header holds NUL bytes: no text row may take it, and the table has no TIFF row.
  const std::string tiff = testsupport::readFile(out + "/deck.tif");
  ASSERT_TRUE(tiff.compare(0, 4, "MM\0*", 4) == 0 || tiff.compare(0, 4, "II*\0", 4) == 0);
  EXPECT_EQ(rowOf(out + "/deck.tif"), -1);
  const std::string littleEndian = "II*\0" + tiff.substr(4);
  EXPECT_EQ(rowOfContent(littleEndian), -1);

  // The JPEG without its JFIF segment begins FF D8 FF DB, as many encoders write it.
  const std::string jpeg = testsupport::readFile(out + "/deck.jpg");
  ASSERT_EQ(jpeg.substr(0, 4), bytes({0xFF, 0xD8, 0xFF, 0xE0}));
  const size_t app0 = 2 + 2 + ((static_cast<uint8_t>(jpeg[4]) << 8) | static_cast<uint8_t>(jpeg[5]));
  const std::string bare = jpeg.substr(0, 2) + jpeg.substr(app0);
  ASSERT_EQ(bare.substr(0, 4), bytes({0xFF, 0xD8, 0xFF, 0xDB}));
  EXPECT_EQ(rowOfContent(bare), 66);
}

TEST(LibreOfficeDocuments, ClassifiedByTheirContentAndRead) {
  const std::string soffice = findSoffice();
  if (soffice.empty()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  testsupport::TempDir dir;
  const std::string out = dir.file("out");
  ASSERT_EQ(convertSamples(soffice, dir, out), 0) << "soffice failed or timed out";

  // LibreOffice starts its OOXML packages with 50 4B 03 04 14 00 08 08 and
  // writes its OLE2 files with a FAT sector first: the content types and the
  // streams under the root decide.
  const std::map<std::string, int> expected = {
      {"letter.odt", 32},  {"letter.ott", 32},  {"ledger.ods", 33}, {"deck.odp", 34},
      {"letter.docx", 19}, {"ledger.xlsx", 20}, {"deck.pptx", 21},  {"letter.dotx", 22},
      {"ledger.xltx", 23}, {"deck.potx", 24},   {"letter.doc", 9},  {"ledger.xls", 10},
      {"deck.ppt", 17},    {"letter.pdf", 6},   {"letter.rtf", 72}, {"deck.jpg", 62},
  };
  for (const auto& [name, row] : expected) {
    ASSERT_TRUE(fs::exists(out + "/" + name)) << name;
    for (Via via : {Via::Memory, Via::File, Via::Function})
      EXPECT_EQ(rowOf(out + "/" + name, via), row) << name << " via " << viaName(via);
  }
  const std::string docx = testsupport::readFile(out + "/letter.docx");
  ASSERT_EQ(docx.substr(0, 8), std::string("PK\x03\x04\x14\x00\x08\x08", 8));

  // The same OOXML content under the other office header decides the same way.
  const std::map<std::string, int> repacked = {{"letter.docx", 19}, {"ledger.xlsx", 20}, {"deck.pptx", 21}};
  for (const auto& [name, row] : repacked) {
    const std::string package = repackWithOfficeHeader(testsupport::readFile(out + "/" + name));
    ASSERT_FALSE(package.empty()) << name;
    ByteSource source{BYTESOURCE_MEMORY, package.data(), package.size(), nullptr};
    const SignatureRecord* match = FileSig_Evaluate(&source, nullptr);
    ASSERT_NE(match, nullptr) << name;
    EXPECT_EQ(match - SignatureTable, row) << name;
  }

  {
    SCOPED_TRACE("members with data descriptors");
    membersWithDataDescriptorsAreRead(out);
  }
  {
    SCOPED_TRACE("images");
    imagesAreNoText(out);
  }
}

}  // namespace
