#include "zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace testsupport {
namespace {

void put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// A member's content as stored: compressed (or not), with its CRC and size.
struct Stored {
  std::string data;
  uint32_t crc = 0;
  uint64_t size = 0;
};

class Deflater {
public:
  explicit Deflater(bool compress) : compress_(compress) {
    if (compress_ && deflateInit2(&z_, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("deflateInit2 failed");
    }
    result_.crc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
  }
  ~Deflater() {
    if (compress_) deflateEnd(&z_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  void add(const std::string& bytes, bool last) {
    result_.crc = static_cast<uint32_t>(
        crc32(result_.crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    result_.size += bytes.size();
    if (!compress_) {
      result_.data += bytes;
      return;
    }
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z_.avail_in = static_cast<uInt>(bytes.size());
    int rc;
    do {
      unsigned char buf[65536];
      z_.next_out = buf;
      z_.avail_out = sizeof buf;
      rc = ::deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
      result_.data.append(reinterpret_cast<char*>(buf), sizeof buf - z_.avail_out);
    } while (z_.avail_out == 0 || (last && rc != Z_STREAM_END));
  }

  Stored finish() { return std::move(result_); }

private:
  bool compress_;
  z_stream z_{};
  Stored result_;
};

Stored store(const ZipMember& m) {
  Deflater d(m.deflate);
  d.add(m.data, false);
  const std::string block(1 << 20, m.fill);
  for (uint64_t left = m.fillCount; left > 0;) {
    uint64_t n = std::min<uint64_t>(left, block.size());
    d.add(n == block.size() ? block : block.substr(0, n), false);
    left -= n;
  }
  d.add(m.tail, true);
  return d.finish();
}

}  // namespace

std::string DeflateRaw(const std::string& data) {
  return store(ZipMember("", data)).data;
}

std::string ZipArchive(const std::vector<ZipMember>& members, const std::string& comment) {
  std::string out;
  std::string directory;
  for (const ZipMember& m : members) {
    const uint32_t offset = static_cast<uint32_t>(out.size());
    Stored stored = store(m);
    if (stored.size >= 0xFFFFFFFFull || stored.data.size() >= 0xFFFFFFFFull) {
      throw std::runtime_error("member too large");
    }
    if (m.rawData) stored.data = *m.rawData;
    const uint16_t method = m.deflate ? 8 : 0;
    const uint16_t flags = static_cast<uint16_t>(m.flags | (m.dataDescriptor ? 0x0008 : 0));
    const uint32_t size = m.declaredSize ? *m.declaredSize : static_cast<uint32_t>(stored.size);
    const uint32_t csize = static_cast<uint32_t>(stored.data.size());

    put32(out, 0x04034B50);
    put16(out, m.version);
    put16(out, flags);
    put16(out, method);
    put16(out, 0);     // time
    put16(out, 0x21);  // date: 1980-01-01
    put32(out, m.dataDescriptor ? 0 : stored.crc);
    put32(out, m.dataDescriptor ? 0 : csize);
    put32(out, m.dataDescriptor ? 0 : size);
    put16(out, static_cast<uint32_t>(m.name.size()));
    put16(out, 0);
    out += m.name;
    out += stored.data;
    if (m.dataDescriptor) {
      put32(out, 0x08074B50);
      put32(out, stored.crc);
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
    put32(directory, stored.crc);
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

}  // namespace testsupport
