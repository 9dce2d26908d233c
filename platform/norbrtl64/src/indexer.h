// Background indexing, as the server carries out batch indexing requests:
// one thread of the runtime indexes the stores it is asked to, each on a
// connection of its own, while the callers go on.
#ifndef NORBRTL64_INDEXER_H
#define NORBRTL64_INDEXER_H

#include <string>

namespace norbrtl {

// Has the store in dir indexed soon; returns at once. The thread starts on
// first use and ends with the process (an indexing run it interrupts leaves
// its requests pending in the store).
void scheduleIndexing(const std::string& dir, const std::string& store);

}  // namespace norbrtl

#endif
