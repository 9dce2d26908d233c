// ZIP packages built in memory for test documents.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tikaserver_test {

// One part: head, then fill_count copies of fill, then tail. The fill is deflated a piece at
// a time, so a part of hundreds of megabytes costs little memory and a small package.
struct ZipPart {
    ZipPart(std::string name, std::string content) : name(std::move(name)), head(std::move(content)) {}
    ZipPart(std::string name, std::string head, uint64_t fill_count, char fill, std::string tail)
        : name(std::move(name)), head(std::move(head)), fill_count(fill_count), fill(fill), tail(std::move(tail)) {}

    std::string name;
    std::string head;
    uint64_t fill_count = 0;
    char fill = ' ';
    std::string tail;
};

// A ZIP archive with the parts deflated, in order; parts stay below 4 GiB.
std::string make_zip(const std::vector<ZipPart>& parts);

}  // namespace tikaserver_test
