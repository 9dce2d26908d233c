/*
 * Builds the BENCH store the database-extension benches run norbhost against. It sets the data
 * area, writes a design file of fields, creates the store with norbadmin, and then creates the
 * record "t" from the document with norbhost. Only the record step decides the result. Two string
 * helpers read numbers from norbhost's JSON summary and count fragments.
 */
#include "host_store.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bench_common.h"

namespace bench {

bool MakeHostStore(const std::string& binDir, const std::string& dir, const std::string& document,
                   const std::string& extraFields, const std::vector<std::string>& createOptions) {
  // Overwrites any earlier value, so this process and every program it starts afterwards use this
  // data area.
  setenv("NORBRTL_DATA_AREA", (dir + "/area").c_str(), 1);
  std::filesystem::create_directories(dir + "/area");
  std::ofstream(dir + "/bench.design") << "[Design]\nRecordNameField=NAME\n[Field NAME]\nNumber=1\nType=2\nFlags=0x20\n"
                                          "[Field BODY]\nNumber=2\nType=1\nFlags=0x20\n[Field DOC]\nNumber=3\nType=14\n"
                                       << extraFields;
  // The exit code of the store creation is not checked; a failure here shows up only when the
  // record creation fails.
  RunProgram({binDir + "/norbadmin", "create", "BENCH", dir + "/bench.design"}, dir + "/create.out");
  std::vector<std::string> create = {binDir + "/norbhost", "-create", document, "-call", "none"};
  create.insert(create.end(), createOptions.begin(), createOptions.end());
  // createOptions come before the store and record names.
  create.insert(create.end(), {"BENCH", "t"});
  if (RunProgram(create, dir + "/records.out").empty()) {
    std::fprintf(stderr, "cannot create the records in %s\n", dir.c_str());
    return false;
  }
  return true;
}

double JsonNumber(const std::string& json, const std::string& name) {
  size_t at = json.rfind("\"" + name + "\":");
  // The last occurrence wins; the +3 skips the two quotes and the colon. For name "ms",
  // {"ms":12.5} gives 12.5, and a value atof cannot read gives 0.
  return at == std::string::npos ? -1 : std::atof(json.c_str() + at + name.size() + 3);
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search resumes one byte past each match, so overlapping matches count: "aa" occurs 3 times
  // in "aaaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace bench
