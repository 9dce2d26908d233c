/*
 * Builds ZIP archives in memory. Each member's content goes through a Deflater, which either
 * raw-deflates it or keeps it as is, while keeping a running CRC-32 and uncompressed size.
 * ZipArchive then writes a local header, the data and an optional data descriptor into the output.
 * At the same time it adds the matching central directory entry to a separate string, which is
 * appended with the end record once all members are written. The override fields of a member
 * replace header values only after the real ones have been computed.
 */
#include "zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace testsupport {

// Only the low 16 bits are written, low byte first: 0x0102 gives bytes 02 01, and any higher bits
// are dropped.
void PutLE16(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// Low half first, so 0x04034B50 comes out as 50 4B 03 04.
void PutLE32(std::string& out, uint32_t value) {
  PutLE16(out, value & 0xFFFF);
  PutLE16(out, value >> 16);
}

namespace {

// A member's content as stored: compressed (or not), with its CRC and size.
struct Stored {
  std::string data;
  uint32_t crc = 0;
  uint64_t size = 0;
};

// One instance per member: call add any number of times with the last call passing last=true, then
// call finish once. It is not copyable because z_ holds zlib's stream state, which the destructor
// releases.
class Deflater {
public:
  explicit Deflater(bool compress) : compress_(compress) {
    // Negative window bits select raw deflate with no zlib header or trailer, which is the form
    // ZIP method 8 stores.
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

  // CRC and size always cover the uncompressed input, whether or not it is compressed.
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
    // Repeats while deflate filled the whole buffer, since more output may be pending. On the last
    // call it also repeats until Z_STREAM_END, so the final blocks are flushed.
    do {
      unsigned char buf[65536];
      z_.next_out = buf;
      z_.avail_out = sizeof buf;
      rc = ::deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
      result_.data.append(reinterpret_cast<char*>(buf), sizeof buf - z_.avail_out);
    } while (z_.avail_out == 0 || (last && rc != Z_STREAM_END));
  }

  // Moves result_ out, so a second call returns an emptied result.
  Stored finish() { return std::move(result_); }

private:
  bool compress_;
  z_stream z_{};
  Stored result_;
};

// Feeds data, then fillCount copies of fill in 1 MiB blocks, then tail with last=true, even when
// tail is empty. For example, fillCount 2,500,000 gives blocks of 1,048,576, 1,048,576 and 402,848
// bytes.
Stored store(const ZipMember& m) {
  Deflater d(m.deflate);
  d.add(m.data, false);
  const std::string block(1 << 20, m.fill);
  for (uint64_t left = m.fillCount; left > 0;) {
    uint64_t n = std::min<uint64_t>(left, block.size());
    // A full block is passed as it stands; only the final short block needs a substr copy.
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
    // Both sizes must fit the 32-bit header fields below their all-ones value.
    if (stored.size >= 0xFFFFFFFFull || stored.data.size() >= 0xFFFFFFFFull) {
      throw std::runtime_error("member too large");
    }
    // The CRC and uncompressed size still come from the real content; only the stored bytes, and
    // with them csize, come from rawData.
    if (m.rawData) stored.data = *m.rawData;
    const uint16_t method = m.deflate ? 8 : 0;
    const uint16_t flags = static_cast<uint16_t>(m.flags | (m.dataDescriptor ? 0x0008 : 0));
    const uint32_t size = m.declaredSize ? *m.declaredSize : static_cast<uint32_t>(stored.size);
    const uint32_t csize = static_cast<uint32_t>(stored.data.size());

    PutLE32(out, 0x04034B50);
    PutLE16(out, m.version);
    PutLE16(out, flags);
    PutLE16(out, method);
    PutLE16(out, 0);     // time
    PutLE16(out, 0x21);  // date: 1980-01-01
    // With a data descriptor, the local header carries zeros and the real values follow the data.
    PutLE32(out, m.dataDescriptor ? 0 : stored.crc);
    PutLE32(out, m.dataDescriptor ? 0 : csize);
    PutLE32(out, m.dataDescriptor ? 0 : size);
    PutLE16(out, static_cast<uint32_t>(m.name.size()));
    PutLE16(out, 0);
    out += m.name;
    out += stored.data;
    if (m.dataDescriptor) {
      PutLE32(out, 0x08074B50);
      PutLE32(out, stored.crc);
      PutLE32(out, csize);
      PutLE32(out, size);
    }

    PutLE32(directory, 0x02014B50);
    // Version made by: the high byte is 3 (Unix) and the low byte is 30 (3.0).
    PutLE16(directory, 0x031E);
    PutLE16(directory, m.version);
    PutLE16(directory, flags);
    PutLE16(directory, method);
    PutLE16(directory, 0);
    PutLE16(directory, 0x21);
    PutLE32(directory, stored.crc);
    PutLE32(directory, csize);
    PutLE32(directory, size);
    PutLE16(directory, static_cast<uint32_t>(m.name.size()));
    PutLE16(directory, 0);  // extra
    PutLE16(directory, 0);  // comment
    PutLE16(directory, 0);  // disk
    PutLE16(directory, 0);  // internal attributes
    PutLE32(directory, 0);  // external attributes
    // A localHeaderOffset override points the directory entry somewhere other than where the
    // member really starts.
    PutLE32(directory, m.localHeaderOffset ? *m.localHeaderOffset : offset);
    directory += m.name;
  }
  // The directory starts right after the last member's data or descriptor.
  const uint32_t directoryOffset = static_cast<uint32_t>(out.size());
  out += directory;
  PutLE32(out, 0x06054B50);
  PutLE16(out, 0);
  PutLE16(out, 0);
  // Entries on this disk and entries in total, both equal here and truncated to 16 bits.
  PutLE16(out, static_cast<uint32_t>(members.size()));
  PutLE16(out, static_cast<uint32_t>(members.size()));
  PutLE32(out, static_cast<uint32_t>(directory.size()));
  PutLE32(out, directoryOffset);
  PutLE16(out, static_cast<uint32_t>(comment.size()));
  out += comment;
  return out;
}

}  // namespace testsupport
