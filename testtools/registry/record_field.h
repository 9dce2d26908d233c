// Reads a stored record back from a registry store, for the tests that check
// what an import wrote.
#ifndef TESTTOOLS_RECORD_FIELD_H
#define TESTTOOLS_RECORD_FIELD_H

#include <string>
#include <vector>

namespace testsupport {

// The items of a field of the record named recordName in store (part 0: the
// head); empty when the record or the field is missing. The store is opened
// with the process's login.
std::vector<std::string> RecordField(const std::string& store, const std::string& recordName, const std::string& field,
                                     int part = 0);

}  // namespace testsupport

#endif
