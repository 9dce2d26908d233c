// Writes a seed corpus for the fuzzers: one small document of each family
// the detection knows, built with the test fixtures.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"

using namespace fixtures;

// Takes the output directory as its only argument; it must already exist, since fopen does not
// create directories.
int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  // XML declaration shared by the XML-based seeds below.
  const std::string decl = "<?xml version=\"1.0\"?>";
  // A member with dataDescriptor set, built apart because the field is set after construction; it
  // becomes the zip-deferred seed.
  ZipMember deferred("a.txt", "deferred sizes");
  deferred.dataDescriptor = true;
  // Each pair is a file name in the output directory and the bytes written to it.
  const std::vector<std::pair<std::string, std::string>> seeds = {
      {"docx", ooxmlPackage(contentTypes(kDocxMain))},
      {"pptm", ooxmlPackage(contentTypes(kPptmMain, {kSlideLayout}))},
      {"odt", odfPackage("application/vnd.oasis.opendocument.text")},
      {"zip-stored", ZipArchive({ZipMember("s.txt", "stored text", false), ZipMember("d.txt", "deflated text")})},
      {"zip-deferred", ZipArchive({deferred})},
      {"zip-empty", ZipArchive({})},
      {"ole-doc", oleDocument(bytes({0xEC, 0xA5, 0xC1, 0x00}))},
      {"ole-directory", compoundFile({{"Workbook"}, {"MBD0001", 1, {{"WordDocument"}}}})},
      {"tgz", gzipOf(tarOf("a.txt", "archived text"))},
      {"jpeg-dqt", bytes({0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00})},
      {"office6", office6Document(bytes({0xDB, 0xA5, 0x00, 0x00, 0x00}))},
      {"pe64", peImage(0x8664)},
      {"xhtml", decl + "<?pi x?><!DOCTYPE html><html/>"},
      {"fodt", decl + "<office:document office:mimetype=\"application/vnd.oasis.opendocument.text\">"},
      {"uof", decl + "<uof:UOF uof:mimetype=\"vnd.uof.text\">"},
      {"html", "\n <!DOCTYPE html><html></html>"},
      {"utf8", "\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F\x65 \xF0\x9F\x98\x80"},
      {"win1252", "caf\xE9 cr\xE8me"},
      {"tar", placeAt(257,
                      std::string("ustar\0"
                                  "00",
                                  8),
                      512)},
      {"wav", std::string("RIFF\x24\x08\0\0WAVEfmt ", 16)},
      {"jpeg", bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00})},
  };
  // Files are written in binary mode. A failed open or short write prints the path with the system
  // error and exits 1, leaving the seeds written before it in place.
  for (const auto& [name, content] : seeds) {
    const std::string path = std::string(argv[1]) + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(content.data(), 1, content.size(), f) != content.size()) {
      perror(path.c_str());
      return 1;
    }
    fclose(f);
  }
  return 0;
}
