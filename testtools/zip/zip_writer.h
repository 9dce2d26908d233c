// ZIP archives built in memory for test documents: office packages, damaged
// archives and parts of hundreds of megabytes that inflate from a little.
#ifndef TESTTOOLS_ZIP_WRITER_H
#define TESTTOOLS_ZIP_WRITER_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct ZipMember {
  ZipMember(std::string memberName, std::string memberData, bool deflated = true)
      : name(std::move(memberName)), data(std::move(memberData)), deflate(deflated) {}
  // data, then fillCount copies of fill, then tail: the fill is deflated a
  // piece at a time, so a large member costs little memory.
  ZipMember(std::string memberName, std::string head, uint64_t fillTimes, char fillByte, std::string after)
      : name(std::move(memberName)),
        data(std::move(head)),
        fillCount(fillTimes),
        fill(fillByte),
        tail(std::move(after)) {}

  std::string name;
  std::string data;
  bool deflate = true;
  uint64_t fillCount = 0;
  char fill = ' ';
  std::string tail;
  uint16_t version = 20;
  uint16_t flags = 0;
  bool dataDescriptor = false;                // flag bit 3, sizes after the data
  std::optional<uint32_t> declaredSize;       // uncompressed size written in the headers
  std::optional<std::string> rawData;         // written as is in place of the (compressed) data
  std::optional<uint32_t> localHeaderOffset;  // written into the directory in place of the real one
};

// A ZIP archive of the members in order, with an optional archive comment;
// members and archive stay below 4 GiB.
std::string ZipArchive(const std::vector<ZipMember>& members, const std::string& comment = "");

// Little-endian 16- and 32-bit fields appended to out, as ZIP and the other
// binary formats of the fixtures store them.
void PutLE16(std::string& out, uint32_t value);
void PutLE32(std::string& out, uint32_t value);

// Raw deflate of data (no zlib header).
std::string DeflateRaw(const std::string& data);

}  // namespace testsupport

#endif
