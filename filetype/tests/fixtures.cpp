/*
 * Builds in-memory byte strings for the detection tests: signature headers at fixed offsets, a
 * small OLE2 compound file with a directory tree, a PE stub, gzip, tar and raw deflate data, and
 * OOXML and OpenDocument packages passed to ZipArchive. Most builders start from bytes and placeAt
 * and pad with NULs to reach fixed offsets. compoundFile uses addEntries and addEntry to lay out
 * 128-byte directory entries, then writes a FAT that chains the directory sectors backwards. No
 * state is shared between calls, and zlib failures surface as std::runtime_error.
 */
#include "fixtures.h"

#include <zlib.h>

#include <stdexcept>

namespace fixtures {

namespace {

using testsupport::PutLE16;
using testsupport::PutLE32;

}  // namespace

// Each int is narrowed to one char, so 0xFF becomes the single byte 0xFF rather than a multi-byte
// character.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

std::string placeAt(size_t offset, const std::string& content, size_t total, char fill) {
  // The result is total bytes long unless content would run past that: placeAt(2, "ab", 3) gives 4
  // bytes, with fill at positions 0 and 1 and "ab" at 2 and 3.
  std::string out(std::max(total, offset + content.size()), fill);
  out.replace(offset, content.size(), content);
  return out;
}

namespace {

// header must fit in 512 bytes for atSector to begin at offset 512; the result is padded to at
// least 1024 bytes, two full sectors, even when atSector is short.
std::string withFirstSector(const std::string& header, const std::string& atSector) {
  std::string doc = placeAt(0, header, 512, '\0') + atSector;
  doc.resize(std::max<size_t>(doc.size(), 1024), '\0');
  return doc;
}

}  // namespace

std::string oleDocument(const std::string& atSector) {
  return withFirstSector(bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}), atSector);
}

namespace {

void addEntries(const std::vector<OleEntry>& entries, std::vector<std::string>& out, uint32_t& firstChild);

// Appends one 128-byte directory entry; returns its id.
uint32_t addEntry(const std::string& name, int type, std::vector<std::string>& out) {
  std::string entry;
  // Each name character becomes a two-byte little-endian code unit, so only single-byte characters
  // keep their meaning; the name field is then padded to its fixed 64 bytes.
  for (char c : name) PutLE16(entry, static_cast<uint8_t>(c));
  entry.resize(64, '\0');
  // The name length in bytes counts the terminating NUL: "Root Entry" has 10 characters, which
  // gives 22.
  PutLE16(entry, static_cast<uint32_t>((name.size() + 1) * 2));
  entry.push_back(static_cast<char>(type));
  entry.push_back(1);          // black
  PutLE32(entry, 0xFFFFFFFF);  // left sibling
  PutLE32(entry, 0xFFFFFFFF);  // right sibling
  PutLE32(entry, 0xFFFFFFFF);  // child
  entry.resize(116, '\0');     // class id, state bits, times
  PutLE32(entry, 0xFFFFFFFE);  // start sector: none
  PutLE32(entry, 0);           // size
  PutLE32(entry, 0);
  out.push_back(entry);
  // Ids are positions in out, and every entry is 128 bytes, so entry n starts at byte n*128 of the
  // directory.
  return static_cast<uint32_t>(out.size() - 1);
}

void setLink(std::string& entry, size_t at, uint32_t id) {
  std::string field;
  PutLE32(field, id);
  entry.replace(at, 4, field);
}

// Siblings are chained through their right links, children hang from the
// storage's child link.
void addEntries(const std::vector<OleEntry>& entries, std::vector<std::string>& out, uint32_t& firstChild) {
  uint32_t previous = 0xFFFFFFFF;
  for (const OleEntry& e : entries) {
    const uint32_t id = addEntry(e.name, e.type, out);
    // The first entry at each level becomes the parent's child; each later one is linked from the
    // previous sibling's right link at 0x48, which is 64 name bytes plus 2 length, 1 type, 1
    // colour and 4 left-link bytes.
    if (previous == 0xFFFFFFFF) firstChild = id;
    else setLink(out[previous], 0x48, id);
    previous = id;
    if (!e.children.empty()) {
      uint32_t child = 0xFFFFFFFF;
      // Children are added depth-first right after their storage, so a subtree takes the ids that
      // follow it; the first child's id then goes into the storage's child link at 0x4C.
      addEntries(e.children, out, child);
      setLink(out[id], 0x4C, child);
    }
  }
}

}  // namespace

std::string compoundFile(const std::vector<OleEntry>& rootEntries) {
  std::vector<std::string> entries;
  // The root is created first, so it is always id 0 and its child link can be patched later; with
  // no rootEntries, child stays 0xFFFFFFFF and the root is empty.
  addEntry("Root Entry", 5, entries);
  uint32_t child = 0xFFFFFFFF;
  addEntries(rootEntries, entries, child);
  setLink(entries[0], 0x4C, child);
  std::string directory;
  for (const std::string& e : entries) directory += e;
  // Four entries fit in a sector: the root plus four entries take 640 bytes, which round up to
  // 1024, so two sectors.
  directory.resize((directory.size() + 511) / 512 * 512, '\0');
  const uint32_t sectors = static_cast<uint32_t>(directory.size() / 512);

  // Directory sector i of the chain lies in sector `sectors - i`.
  std::string fat;
  // The first FAT entry is for sector 0, which holds the FAT itself.
  PutLE32(fat, 0xFFFFFFFD);
  // Sector 1 ends the chain and each later sector points to the one before it. With three sectors,
  // the header names sector 3, the FAT sends 3 to 2 and 2 to 1, and 1 ends the chain.
  for (uint32_t s = 1; s <= sectors; ++s) PutLE32(fat, s == 1 ? 0xFFFFFFFE : s - 1);
  while (fat.size() < 512) PutLE32(fat, 0xFFFFFFFF);

  std::string header = bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
  // Each resize jumps to the header's next fixed field offset: 0x18 for the version fields, and
  // 0x2C for the FAT sector count.
  header.resize(0x18, '\0');
  PutLE16(header, 0x3E);    // minor version
  PutLE16(header, 3);       // major version
  PutLE16(header, 0xFFFE);  // byte order
  PutLE16(header, 9);       // 512-byte sectors
  PutLE16(header, 6);       // 64-byte mini sectors
  header.resize(0x2C, '\0');
  PutLE32(header, 1);        // FAT sectors
  PutLE32(header, sectors);  // first directory sector
  PutLE32(header, 0);
  PutLE32(header, 4096);        // mini stream cutoff
  PutLE32(header, 0xFFFFFFFE);  // no mini FAT
  PutLE32(header, 0);
  PutLE32(header, 0xFFFFFFFE);  // no DIFAT sectors
  PutLE32(header, 0);
  PutLE32(header, 0);  // the FAT is sector 0
  while (header.size() < 512) PutLE32(header, 0xFFFFFFFF);

  std::string file = header + fat;
  // Writing sectors in increasing order puts chain position sectors - s into sector s, so sector
  // `sectors` holds the first 512 bytes of the directory.
  for (uint32_t s = 1; s <= sectors; ++s) {
    const uint32_t position = sectors - s;  // chain position held by sector s
    file += directory.substr(position * 512, 512);
  }
  return file;
}

std::string office6Document(const std::string& atSector) {
  return withFirstSector(bytes({0x12, 0x34, 0x56, 0x78, 0x90, 0xFF, 0x00, 0x00}), atSector);
}

std::string peImage(uint16_t machine, uint32_t headerOffset) {
  // The image is just long enough for the 4-byte PE marker and 2-byte machine field at
  // headerOffset (152 bytes for the default 0x80); offset 60 holds the PE header offset that PE
  // readers follow.
  std::string image = placeAt(0, bytes({'M', 'Z', 0x90, 0x00}), headerOffset + 24, '\0');
  std::string field;
  PutLE32(field, headerOffset);
  image.replace(60, 4, field);
  std::string header = bytes({'P', 'E', 0, 0});
  PutLE16(header, machine);
  image.replace(headerOffset, header.size(), header);
  return image;
}

std::string gzipOf(const std::string& data) {
  z_stream zs{};
  // 16 + MAX_WBITS asks zlib for a gzip wrapper rather than a zlib one.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // The buffer is sized so that a single Z_FINISH call completes; if it cannot, deflate does not
  // return Z_STREAM_END and this throws.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string tarOf(const std::string& name, const std::string& data, bool gnu) {
  std::string header = placeAt(0, name, 512);
  // The 8 bytes at offset 257 cover both magic and version: the GNU form, or the POSIX form with
  // version "00".
  header.replace(257, 8,
                 gnu ? std::string("ustar  \0", 8)
                     : std::string("ustar\0"
                                   "00",
                                   8));
  std::string body = data;
  // Data is padded to whole 512-byte blocks, so empty data adds no block.
  body.resize((data.size() + 511) / 512 * 512, '\0');
  // Two zero blocks end the archive.
  return header + body + std::string(1024, '\0');
}

std::string inflateRaw(const std::string& data) {
  z_stream zs{};
  // Negative window bits select raw deflate, with no header or checksum.
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2 failed");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char block[16384];
  int result = Z_OK;
  while (result == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(block);
    zs.avail_out = sizeof block;
    result = inflate(&zs, Z_NO_FLUSH);
    out.append(block, sizeof block - zs.avail_out);
    // A Z_OK with all input used and room left in the block means the stream is truncated; leaving
    // the loop keeps result at Z_OK, so the check below throws.
    if (result == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) break;
  }
  inflateEnd(&zs);
  if (result != Z_STREAM_END) throw std::runtime_error("inflate failed");
  return out;
}

std::string deflateBomb(size_t mebibytes) {
  // One MiB of zeros, flushed to a byte boundary without a final block, can
  // be repeated; an empty final block ends the stream.
  z_stream zs{};
  // Negative window bits make the output a raw deflate stream with no wrapper, as the repeated
  // concatenation needs.
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  const std::string zeros(1024 * 1024, '\0');
  std::string chunk(deflateBound(&zs, static_cast<uLong>(zeros.size())) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
  zs.avail_in = static_cast<uInt>(zeros.size());
  zs.next_out = reinterpret_cast<Bytef*>(chunk.data());
  zs.avail_out = static_cast<uInt>(chunk.size());
  // Z_FULL_FLUSH returns Z_OK, not Z_STREAM_END, and resets the compression state, so each copy
  // decodes without the previous copy's history; input left unconsumed would mean an incomplete
  // chunk.
  if (deflate(&zs, Z_FULL_FLUSH) != Z_OK || zs.avail_in != 0) throw std::runtime_error("deflate failed");
  chunk.resize(zs.total_out);
  deflateEnd(&zs);
  std::string out;
  // With mebibytes 0, only the final empty block is returned.
  for (size_t i = 0; i < mebibytes; ++i) out += chunk;
  return out + bytes({0x03, 0x00});
}

std::string contentTypes(const std::string& mainType, const std::vector<std::string>& moreTypes) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  if (!mainType.empty()) xml += "<Override PartName=\"/main.xml\" ContentType=\"" + mainType + "\"/>";
  int n = 0;
  for (const std::string& type : moreTypes)
    xml += "<Override PartName=\"/part" + std::to_string(++n) + ".xml\" ContentType=\"" + type + "\"/>";
  xml += "</Types>";
  return xml;
}

std::string ooxmlPackage(const std::string& contentTypesXml, uint16_t firstFlags) {
  ZipMember types{"[Content_Types].xml", contentTypesXml};
  // firstFlags is applied only to the first member, [Content_Types].xml.
  types.flags = firstFlags;
  ZipMember rels{"_rels/.rels", "<?xml version=\"1.0\"?><Relationships/>"};
  ZipMember main{"main.xml", "<?xml version=\"1.0\"?><document/>"};
  return ZipArchive({types, rels, main});
}

std::string odfPackage(const std::string& mimeType, uint16_t version, uint16_t flags) {
  ZipMember mime{"mimetype", mimeType, false};
  // version and flags are set only on the mimetype member.
  mime.version = version;
  mime.flags = flags;
  ZipMember content{"content.xml", "<?xml version=\"1.0\"?><office:document-content/>"};
  ZipMember manifest{"META-INF/manifest.xml", "<?xml version=\"1.0\"?><manifest:manifest/>"};
  return ZipArchive({mime, content, manifest});
}

}  // namespace fixtures
