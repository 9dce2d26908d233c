// The command language subset: OPN, FIN ... ANR ..., DEL SXX=n,
// DEL RXX WHR SXX=n.
#ifndef NORBRTL64_CCL_H
#define NORBRTL64_CCL_H

#include <string>
#include <string_view>
#include <vector>

namespace norbrtl {

struct CclCondition {
  std::string field;
  std::string term;  // as written, quotes resolved
  bool prefix = false;
};

struct CclCommand {
  enum Kind { Open, Find, DropSets, DeleteRecords } kind = Open;
  std::string store;
  std::vector<CclCondition> conditions;
  int set = 0;
};

// False for anything outside the subset.
bool parseCcl(std::string_view line, CclCommand& command);

}  // namespace norbrtl

#endif
