// Classifies documents with the signature table and with libmagic, side by
// side, and prints files per second for each and their ratio: first a
// generated corpus of the families the table knows, then real files from
// this machine's disk (programs, libraries, archives, images, documents).
//   filetype_bench [--rounds N] [--per-dir N] [directory...]
// Directories given replace the generated corpus and the default roots.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#ifdef HAVE_LIBMAGIC
#include <magic.h>
#endif

#include "bench_common.h"
#include "filetype/signatures.h"
#include "fixtures.h"

// Handed to posix_spawn so that file runs with this process's environment.
extern char** environ;

using namespace fixtures;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench::Noise;
using bench::Prose;

// Documents of the families the table knows, at sizes documents have.
std::vector<std::pair<std::string, std::string>> corpusKinds() {
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // The head is followed by seeded noise, so every run writes identical bytes.
  auto withBody = [](const std::string& head, size_t size, unsigned seed) { return head + Noise(size, seed); };
  auto package = [](const std::string& types) {
    ZipMember typesMember("[Content_Types].xml", types);
    typesMember.flags = 6;
    return ZipArchive({typesMember, ZipMember("_rels/.rels", "<Relationships/>"),
                       ZipMember("word/media/image1.png", Noise(60000, 11), false),
                       ZipMember("word/document.xml", Prose(40000))});
  };
  auto odf = [](const std::string& mime) {
    return ZipArchive({ZipMember("mimetype", mime, false), ZipMember("content.xml", Prose(30000)),
                       ZipMember("Pictures/1.png", Noise(50000, 12), false)});
  };
  // The tar and wav entries build their std::string from an explicit length so their embedded zero
  // bytes are kept. The tar literal is split so the zero escape is not read together with the
  // digits that follow it.
  return {
      {"docx", package(contentTypes(kDocxMain))},
      {"xlsx", package(contentTypes(kXlsxMain))},
      {"pptx", package(contentTypes(kPptxMain, {kSlideLayout}))},
      {"odt", odf("application/vnd.oasis.opendocument.text")},
      {"ods", odf("application/vnd.oasis.opendocument.spreadsheet")},
      {"zip", ZipArchive({ZipMember("a.bin", Noise(80000, 13)), ZipMember("b.txt", Prose(20000))})},
      {"pdf", "%PDF-1.7\n" + Prose(20000) + Noise(60000, 14)},
      {"doc", oleDocument(bytes({0xEC, 0xA5, 0xC1, 0x00})) + Noise(40000, 15)},
      {"xls", oleDocument(bytes({0x09, 0x08, 0x10, 0x00, 0x00, 0x06, 0x05, 0x00})) + Noise(30000, 16)},
      {"ppt", oleDocument(bytes({0x0F, 0x00, 0xE8, 0x03})) + Noise(90000, 17)},
      {"png",
       withBody(bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 'I', 'H', 'D', 'R'}), 70000, 18)},
      {"jpg", withBody(bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01}), 90000, 19)},
      {"gif", withBody("GIF89a", 20000, 20)},
      {"html", "<!DOCTYPE html>\n<html><head><title>t</title></head><body><p>" + Prose(15000) + "</p></body></html>"},
      {"xhtml",
       decl + "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>" + Prose(8000) + "</body></html>"},
      {"xml", decl + "<records>" + Prose(12000) + "</records>"},
      {"fodt", decl + "<office:document office:mimetype=\"application/vnd.oasis.opendocument.text\">" + Prose(9000)},
      {"txt", Prose(6000)},
      {"utf8", "Gr\xC3\xBC\xC3\x9F\x65 " + Prose(7000)},
      {"latin1", "Caf\xE9 cr\xE8me " + Prose(5000)},
      {"rtf", "{\\rtf1\\ansi " + Prose(10000) + "}"},
      {"eml", "Return-Path: <a@example.org>\r\nSubject: hello\r\n\r\n" + Prose(3000)},
      {"exe", peImage(0x8664) + Noise(120000, 21)},
      {"dll32", peImage(0x014C) + Noise(50000, 22)},
      {"gz", withBody(bytes({0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0, 3}), 40000, 23)},
      {"tar", placeAt(257,
                      std::string("ustar\0"
                                  "00",
                                  8),
                      512) +
                  Prose(10000)},
      {"mp3", withBody("ID3\x03", 60000, 24)},
      {"wav", withBody(std::string("RIFF\x24\x08\0\0WAVEfmt ", 16), 40000, 25)},
  };
}

std::vector<std::string> writeCorpus(const std::string& dir, int copies) {
  std::vector<std::string> files;
  for (int copy = 0; copy < copies; ++copy)
    for (const auto& [kind, content] : corpusKinds()) {
      // An entry named for its kind, such as "docx-3.docx", with the kind also as the extension.
      const std::string path = dir + "/" + kind + "-" + std::to_string(copy) + "." + kind;
      // The temporary stream closes at the end of the statement, so the file is complete before it
      // is classified.
      std::ofstream(path, std::ios::binary) << content;
      files.push_back(path);
    }
  return files;
}

// Up to perDir regular files under dir, spread evenly over its sorted listing
// so that every part of the tree is represented.
std::vector<std::string> sampleFiles(const std::string& dir, size_t perDir) {
  std::vector<std::string> all;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Symbolic links are skipped, so only files that really live under dir are counted.
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    // Empty files and files this process cannot read are left out.
    if (it->file_size(ec) == 0 || access(it->path().c_str(), R_OK) != 0) continue;
    all.push_back(it->path().string());
  }
  // Sorting makes the sample independent of the order the directory lists its entries in.
  std::sort(all.begin(), all.end());
  if (all.size() <= perDir) return all;
  std::vector<std::string> picked;
  // Picks are spread evenly across the listing: 1000 files with perDir 150 take indices 0, 6, 13,
  // 20 and so on. Indices never repeat, because all.size() exceeds perDir here.
  for (size_t i = 0; i < perDir; ++i) picked.push_back(all[i * all.size() / perDir]);
  return picked;
}

// Each call opens the file, stats it and closes it again, so the measured rate includes that I/O.
// st is zeroed, so a failed fstat passes a size of 0.
const SignatureRecord* classifyFile(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return nullptr;
  struct stat st {};
  fstat(fileno(f), &st);
  ByteSource source{BYTESOURCE_FILE, f, static_cast<uint64_t>(st.st_size), nullptr};
  const SignatureRecord* match = FileSig_Evaluate(&source, nullptr);
  fclose(f);
  return match;
}

double rate(size_t files, Clock::duration elapsed) {
  return static_cast<double>(files) / std::chrono::duration<double>(elapsed).count();
}

// `file --mime-type -b -f list`, one process for all files.
double fileCommandRate(const std::vector<std::string>& files, const std::string& listPath) {
  {
    std::ofstream list(listPath);
    for (const std::string& f : files) list << f << '\n';
  }
  // Only /usr/bin/file is tried; without it the rate is 0, and compare leaves its line out.
  const char* program = access("/usr/bin/file", X_OK) == 0 ? "/usr/bin/file" : nullptr;
  if (program == nullptr) return 0;
  std::vector<std::string> args = {program, "--mime-type", "-b", "-f", listPath};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output goes to /dev/null so that printing the answers does not slow the run; standard
  // error is left alone.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // The clock starts before the spawn, so process start-up and the loading of file's database
  // count against it.
  const auto start = Clock::now();
  const int rc = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return 0;
  int status = 0;
  waitpid(pid, &status, 0);
  // A nonzero exit or a death by signal gives 0, which compare treats as no result.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? rate(files.size(), Clock::now() - start) : 0;
}

// Classifies every file rounds times with both detectors and prints the rates.
void compare(const char* title, const std::vector<std::string>& files, int rounds, const std::string& scratch) {
  // This first pass classifies each file once, times it alone and tallies the matches by kind,
  // before any rate is measured.
  printf("== %s: %zu files\n", title, files.size());
  std::map<std::string, size_t> kinds;
  std::string slowestPath;
  Clock::duration slowest{};
  for (const std::string& f : files) {  // also warms the page cache
    const auto start = Clock::now();
    const SignatureRecord* match = classifyFile(f);
    const auto took = Clock::now() - start;
    // The comma operator updates both the longest time and its path.
    if (took > slowest) slowest = took, slowestPath = f;
    ++kinds[match ? std::string(match->extension) + " " + match->description : std::string("(no match)")];
  }
  for (const auto& [kind, count] : kinds) printf("  %5zu  %s\n", count, kind.c_str());
  printf("  slowest file: %.3f ms  %s\n", std::chrono::duration<double, std::milli>(slowest).count(),
         slowestPath.c_str());

  // start is reused for the libmagic loop below.
  auto start = Clock::now();
  size_t matched = 0;
  for (int r = 0; r < rounds; ++r)
    for (const std::string& f : files) matched += classifyFile(f) != nullptr;
  // The rate counts classifications: 1120 files over 5 rounds done in 0.5 s give 11200 files/s.
  const double ours = rate(files.size() * static_cast<size_t>(rounds), Clock::now() - start);
  printf("  signature table:       %9.0f files/s  (%d rounds, %zu matches)\n", ours, rounds, matched);

#ifdef HAVE_LIBMAGIC
  // MAGIC_MIME_TYPE makes libmagic answer with MIME types, the same question file --mime-type
  // answers; a null path to magic_load loads the default database.
  magic_t cookie = magic_open(MAGIC_MIME_TYPE);
  if (cookie != nullptr && magic_load(cookie, nullptr) == 0) {
    // An untimed pass so that libmagic also starts with a warm cache.
    for (const std::string& f : files) magic_file(cookie, f.c_str());  // its own warm-up
    start = Clock::now();
    size_t answered = 0;
    for (int r = 0; r < rounds; ++r)
      for (const std::string& f : files) answered += magic_file(cookie, f.c_str()) != nullptr;
    const double theirs = rate(files.size() * static_cast<size_t>(rounds), Clock::now() - start);
    // The ratio is ours over theirs, so a value above 1 means the signature table classified more
    // files per second.
    printf("  libmagic (in process): %9.0f files/s  (%zu answers)  -> ratio %.1fx\n", theirs, answered, ours / theirs);
  }
  // The cookie is closed even when loading the database failed.
  if (cookie != nullptr) magic_close(cookie);
#endif
  // The list file is overwritten on each call.
  const double command = fileCommandRate(files, scratch + "/list.txt");
  if (command > 0)
    printf("  file --mime-type:      %9.0f files/s  (one process)  -> ratio %.1fx\n", command, ours / command);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> dirs;
  int rounds = 5;
  size_t perDir = 150;
  for (int i = 1; i < argc; ++i) {
    // Values below 1, and values atoi cannot read, become 1. A flag given last with no value falls
    // through to the directory list and is then skipped as not being a directory.
    if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, atoi(argv[++i]));
    else if (strcmp(argv[i], "--per-dir") == 0 && i + 1 < argc)
      perDir = static_cast<size_t>(std::max(1, atoi(argv[++i])));
    else dirs.push_back(argv[i]);
  }

  std::string scratch;
  {
    const char* tmp = getenv("TMPDIR");
    // Same rule as bench::ScratchDir: an empty TMPDIR means /tmp.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/filetype-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      perror("mkdtemp");
      return 1;
    }
    scratch = pattern;
  }

  // The generated corpus and the default roots are used only when no directory is named.
  const bool defaultRoots = dirs.empty();
  if (defaultRoots) {
    compare("generated corpus", writeCorpus(scratch, 40), rounds, scratch);
    // Real files: programs and libraries, documentation (text, HTML, gzip),
    // icons, Java archives and LibreOffice's own ZIP and XML files.
    dirs = {"/usr/bin",
            "/usr/lib/x86_64-linux-gnu",
            "/usr/share/doc",
            "/usr/share/icons",
            "/usr/share/java",
            "/usr/lib/libreoffice",
            "/usr/lib/libreoffice/share/config"};
  }
  std::vector<std::string> real;
  for (const std::string& dir : dirs)
    if (fs::is_directory(dir)) {
      std::vector<std::string> picked = sampleFiles(dir, perDir);
      real.insert(real.end(), picked.begin(), picked.end());
    }
  if (real.empty()) fprintf(stderr, "no real files to classify under the directories named\n");
  else compare("real files from disk", real, rounds, scratch);

  std::error_code ec;
  fs::remove_all(scratch, ec);
  // Exits with 1 only when directories were named and none yielded a file; with the default roots
  // an empty sample still exits with 0.
  return real.empty() && !defaultRoots ? 1 : 0;
}
