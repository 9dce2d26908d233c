// Damage done to real office documents, as a cut download or a flipped bit
// would do it. Each returns the damaged bytes, or "" when the document is not
// laid out as the damage needs.
#ifndef SUITEFILTER_TESTS_DAMAGED_DOCUMENTS_H
#define SUITEFILTER_TESTS_DAMAGED_DOCUMENTS_H

#include <string>

namespace damaged {

// A compound file cut where its directory begins: the header and the first
// sectors stay, the directory is lost.
std::string CutBeforeDirectory(const std::string& compound);
// A compound file whose root entry's type lost a bit (storage 5 became 4):
// its directory cannot be read.
std::string RootTypeFlipped(const std::string& compound);
// A ZIP package cut in half: its central directory is lost.
std::string CutInHalf(const std::string& package);
// A ZIP package whose central directory names "[Content_Types].xml" with one
// bit flipped: the member is not found.
std::string ContentTypesNameFlipped(const std::string& package);
// A ZIP package with one bit of the "[Content_Types].xml" member's
// compressed data flipped.
std::string ContentTypesDataFlipped(const std::string& package);

}  // namespace damaged

#endif
