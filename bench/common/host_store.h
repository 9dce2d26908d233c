// The store the database-extension benchmarks call norbhost on: a private
// data area in the bench's scratch directory with the store BENCH and one
// record "t" made from a document.
#ifndef BENCH_HOST_STORE_H
#define BENCH_HOST_STORE_H

#include <string>
#include <vector>

namespace bench {

// Sets NORBRTL_DATA_AREA to dir/area and makes the store BENCH (fields NAME,
// BODY, DOC and the design lines extraFields) with the record "t" of
// document, by norbadmin and norbhost of binDir (createOptions go to
// norbhost). False when the record could not be made.
bool MakeHostStore(const std::string& binDir, const std::string& dir, const std::string& document,
                   const std::string& extraFields = "", const std::vector<std::string>& createOptions = {});

// A number of norbhost's JSON summary; -1 when it is missing.
double JsonNumber(const std::string& json, const std::string& name);
// How often part stands in text.
size_t Count(const std::string& text, const std::string& part);

}  // namespace bench

#endif
