/*
 * Builds ZIP archives in memory for tests. Each part is streamed through a raw-deflate Deflater,
 * which also tracks the CRC-32 and the uncompressed size. make_zip writes each part's local header
 * and data to the output and builds the matching central-directory entry in a separate buffer.
 * After the last part it appends that directory and the end record. Every size and offset is
 * written as a 32-bit field, with no ZIP64 records.
 */
#include "zip_writer.h"

#include <algorithm>
#include <stdexcept>

#include <zlib.h>

namespace tikaserver_test {

namespace {

// Writes the low 16 bits little-endian, the byte order of every ZIP field; higher bits are
// dropped.
void put16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

struct Deflated {
    std::string data;
    uint32_t crc = 0;
    uint64_t size = 0;
};

class Deflater {
public:
    Deflater() {
        // A negative window size gives raw deflate with no zlib header or trailer, which is what
        // ZIP method 8 stores.
        if (deflateInit2(&z_, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::runtime_error("deflateInit2 failed");
        }
        result_.crc = crc32(0L, Z_NULL, 0);
    }
    ~Deflater() { deflateEnd(&z_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void add(const std::string& bytes, bool last) {
        result_.crc = crc32(result_.crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
        result_.size += bytes.size();
        // zlib's next_in is not const, but deflate only reads the input.
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        z_.avail_in = static_cast<uInt>(bytes.size());
        int rc;
        // Repeats while a full output buffer shows output may be pending, and on the last call
        // until Z_STREAM_END, so no compressed bytes are left inside z_.
        do {
            unsigned char buf[65536];
            z_.next_out = buf;
            z_.avail_out = sizeof buf;
            rc = deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
            if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
            result_.data.append(reinterpret_cast<char*>(buf), sizeof buf - z_.avail_out);
        } while (z_.avail_out == 0 || (last && rc != Z_STREAM_END));
    }

    // Call once, after an add with last set, or the stream is unfinished.
    Deflated finish() { return std::move(result_); }

private:
    z_stream z_{};
    Deflated result_;
};

Deflated deflate_part(const ZipPart& part) {
    Deflater d;
    d.add(part.head, false);
    // With fill_count 3,000,000 the loop adds two full 1 MiB blocks, then one of 902,848 bytes.
    const std::string block(1 << 20, part.fill);
    for (uint64_t left = part.fill_count; left > 0;) {
        uint64_t n = std::min<uint64_t>(left, block.size());
        d.add(n == block.size() ? block : block.substr(0, n), false);
        left -= n;
    }
    // Finishes the stream even when the tail is empty.
    d.add(part.tail, true);
    return d.finish();
}

}  // namespace

std::string make_zip(const std::vector<ZipPart>& parts) {
    std::string out;
    std::string directory;
    for (const auto& part : parts) {
        Deflated d = deflate_part(part);
        // Sizes at or above 0xFFFFFFFF cannot be stored without ZIP64.
        if (d.size >= 0xFFFFFFFFull || d.data.size() >= 0xFFFFFFFFull) throw std::runtime_error("part too large");
        const uint32_t offset = static_cast<uint32_t>(out.size());
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0);   // flags
        put16(out, 8);   // deflated
        put16(out, 0);   // time
        put16(out, 0x21);  // 1980-01-01
        put32(out, d.crc);
        put32(out, static_cast<uint32_t>(d.data.size()));
        put32(out, static_cast<uint32_t>(d.size));
        put16(out, static_cast<uint32_t>(part.name.size()));
        put16(out, 0);
        out += part.name;
        out += d.data;

        // Repeats the local header's fields and adds version-made-by, attributes and the local
        // header's offset.
        put32(directory, 0x02014b50);
        put16(directory, 20);
        put16(directory, 20);
        put16(directory, 0);
        put16(directory, 8);
        put16(directory, 0);
        put16(directory, 0x21);
        put32(directory, d.crc);
        put32(directory, static_cast<uint32_t>(d.data.size()));
        put32(directory, static_cast<uint32_t>(d.size));
        put16(directory, static_cast<uint32_t>(part.name.size()));
        put16(directory, 0);  // extra
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        put32(directory, 0);  // external attributes
        put32(directory, offset);
        directory += part.name;
    }
    const uint32_t directory_offset = static_cast<uint32_t>(out.size());
    out += directory;
    // End record: disk numbers 0, entry counts, directory size and offset, and an empty comment.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint32_t>(parts.size()));
    put16(out, static_cast<uint32_t>(parts.size()));
    put32(out, static_cast<uint32_t>(directory.size()));
    put32(out, directory_offset);
    put16(out, 0);
    return out;
}

}  // namespace tikaserver_test
