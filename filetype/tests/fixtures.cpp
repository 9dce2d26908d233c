#include "fixtures.h"

#include <zlib.h>

#include <stdexcept>

namespace fixtures {

namespace {

void put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

uint32_t crcOf(const std::string& data) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

}  // namespace

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

std::string placeAt(size_t offset, const std::string& content, size_t total, char fill) {
  std::string out(std::max(total, offset + content.size()), fill);
  out.replace(offset, content.size(), content);
  return out;
}

namespace {

std::string withFirstSector(const std::string& header, const std::string& atSector) {
  std::string doc = placeAt(0, header, 512, '\0') + atSector;
  doc.resize(std::max<size_t>(doc.size(), 1024), '\0');
  return doc;
}

}  // namespace

std::string oleDocument(const std::string& atSector) {
  return withFirstSector(bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}), atSector);
}

std::string office6Document(const std::string& atSector) {
  return withFirstSector(bytes({0x12, 0x34, 0x56, 0x78, 0x90, 0xFF, 0x00, 0x00}), atSector);
}

std::string peImage(uint16_t machine, uint32_t headerOffset) {
  std::string image = placeAt(0, bytes({'M', 'Z', 0x90, 0x00}), headerOffset + 24, '\0');
  std::string field;
  put32(field, headerOffset);
  image.replace(60, 4, field);
  std::string header = bytes({'P', 'E', 0, 0});
  put16(header, machine);
  image.replace(headerOffset, header.size(), header);
  return image;
}

std::string deflateRaw(const std::string& data) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string inflateRaw(const std::string& data) {
  z_stream zs{};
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
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  const std::string zeros(1024 * 1024, '\0');
  std::string chunk(deflateBound(&zs, static_cast<uLong>(zeros.size())) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
  zs.avail_in = static_cast<uInt>(zeros.size());
  zs.next_out = reinterpret_cast<Bytef*>(chunk.data());
  zs.avail_out = static_cast<uInt>(chunk.size());
  if (deflate(&zs, Z_FULL_FLUSH) != Z_OK || zs.avail_in != 0) throw std::runtime_error("deflate failed");
  chunk.resize(zs.total_out);
  deflateEnd(&zs);
  std::string out;
  for (size_t i = 0; i < mebibytes; ++i) out += chunk;
  return out + bytes({0x03, 0x00});
}

std::string zipArchive(const std::vector<ZipMember>& members, const std::string& comment) {
  std::string out;
  std::string directory;
  for (const ZipMember& m : members) {
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const std::string stored = m.rawData ? *m.rawData : (m.deflate ? deflateRaw(m.data) : m.data);
    const uint16_t method = m.deflate ? 8 : 0;
    const uint16_t flags = static_cast<uint16_t>(m.flags | (m.dataDescriptor ? 0x0008 : 0));
    const uint32_t crc = crcOf(m.data);
    const uint32_t size = m.declaredSize ? *m.declaredSize : static_cast<uint32_t>(m.data.size());
    const uint32_t csize = static_cast<uint32_t>(stored.size());

    put32(out, 0x04034B50);
    put16(out, m.version);
    put16(out, flags);
    put16(out, method);
    put16(out, 0);  // time
    put16(out, 0x21);  // date: 1980-01-01
    put32(out, m.dataDescriptor ? 0 : crc);
    put32(out, m.dataDescriptor ? 0 : csize);
    put32(out, m.dataDescriptor ? 0 : size);
    put16(out, static_cast<uint32_t>(m.name.size()));
    put16(out, 0);
    out += m.name;
    out += stored;
    if (m.dataDescriptor) {
      put32(out, 0x08074B50);
      put32(out, crc);
      put32(out, csize);
      put32(out, size);
    }

    put32(directory, 0x02014B50);
    put16(directory, 0x031E);
    put16(directory, m.version);
    put16(directory, flags);
    put16(directory, method);
    put16(directory, 0);
    put16(directory, 0x21);
    put32(directory, crc);
    put32(directory, csize);
    put32(directory, size);
    put16(directory, static_cast<uint32_t>(m.name.size()));
    put16(directory, 0);  // extra
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, m.localHeaderOffset ? *m.localHeaderOffset : offset);
    directory += m.name;
  }
  const uint32_t directoryOffset = static_cast<uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint32_t>(members.size()));
  put16(out, static_cast<uint32_t>(members.size()));
  put32(out, static_cast<uint32_t>(directory.size()));
  put32(out, directoryOffset);
  put16(out, static_cast<uint32_t>(comment.size()));
  out += comment;
  return out;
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
  types.flags = firstFlags;
  ZipMember rels{"_rels/.rels", "<?xml version=\"1.0\"?><Relationships/>"};
  ZipMember main{"main.xml", "<?xml version=\"1.0\"?><document/>"};
  return zipArchive({types, rels, main});
}

std::string odfPackage(const std::string& mimeType, uint16_t version, uint16_t flags) {
  ZipMember mime{"mimetype", mimeType, false};
  mime.version = version;
  mime.flags = flags;
  ZipMember content{"content.xml", "<?xml version=\"1.0\"?><office:document-content/>"};
  ZipMember manifest{"META-INF/manifest.xml", "<?xml version=\"1.0\"?><manifest:manifest/>"};
  return zipArchive({mime, content, manifest});
}

}  // namespace fixtures
