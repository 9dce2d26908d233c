// Searches in the database's command language for the records of a data
// source or of a container. Every value on a command line is quoted; the
// server's search ignores case, so each hit is kept only when its stored
// connector, data source and id match byte for byte, and the registry hands
// out those hits.
#include <stdio.h>
#include <string.h>

#include <string>

#include "record_io.h"
#include "record_name.h"
#include "registry_read.h"
#include "registry_state.h"

namespace itemstore {
namespace {

// Nothing is cut to fit a line: a longer one is refused.
constexpr size_t kMaxCommandLine = 8192;
constexpr int kIndexNow = -17;

// The session's word for a 16-character command symbol.
std::string Word(const char* word) {
  char symbol[17];
  snprintf(symbol, sizeof symbol, "%-16s", word);
  char local[17] = "";
  int length = 17;
  if (!Succeeded(VykShellSymbol(symbol, local, &length)) || length <= 0) return word;
  if (length > 16) length = 16;
  std::string out(local, static_cast<size_t>(length));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

struct Words {
  std::string opn = Word("OPN"), fin = Word("FIN"), del = Word("DEL"), sxx = Word("SXX"), rxx = Word("RXX"),
              whr = Word("WHR"), anr = Word("ANR"), orx = Word("ORX");
};

// A quoted term: the text between double quotes, each quote doubled.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

int RunLine(const std::string& line, int* result = nullptr) {
  int ignored = 0;
  return VykExecuteCcl(line.c_str(), result != nullptr ? result : &ignored);
}

// What a search keeps: every id of the data source, or one container's.
struct HitFilter {
  std::string connector;
  std::string dataSource;
  bool anyId = true;
  std::string id;
};

bool Accepts(const HitFilter& filter, const StoredOwner& owner) {
  if (owner.connector != filter.connector || owner.dataSource != filter.dataSource) return false;
  if (filter.anyId || owner.id == filter.id) return true;
  std::string below = filter.id + "/";
  return owner.id.compare(0, below.size(), below) == 0;
}

// The hits of a server set that pass the filter, as record numbers; a
// runtime status.
int CollectHits(const VyrRegistry* registry, int set, const HitFilter& filter, SearchHits& hits) {
  long long count = 0;
  int status = VykSearchInfo(set, 2, &count);
  if (!Succeeded(status)) return status;
  RecordControl control;
  status = control.createUnbound();
  if (!Succeeded(status)) return status;
  for (long long hit = 1; hit <= count; ++hit) {
    int number = 0;
    long long total = 0;
    status = VykGetRecordInSearchRis(control.record(), set, static_cast<int>(hit), &number, &total);
    // A record deleted since the search is simply not a hit any more.
    if (status == VYK_ERR_RECORD_GONE) continue;
    if (!Succeeded(status)) return status;
    if (Accepts(filter, ReadOwner(registry, control))) hits.push_back(number);
  }
  return VYK_OK;
}

// Indexing first, so that every record stored before the search is found,
// whichever process stored it (a store with nothing pending is indexed at
// once); the store opened, every older set dropped.
int PrepareSearch(VyrRegistry* registry, const Words& words) {
  int indexed = VykIndex(registry->storeName, kIndexNow);
  if (!Succeeded(indexed) && registry->logger != nullptr) {
    Logger_LogWarning(registry->logger, "itemstore", indexed, "Error indexing database %s: %s", registry->storeName,
                      RuntimeText(indexed).c_str());
  }
  int status = RunLine(words.opn + " " + registry->storeName);
  if (!Succeeded(status)) {
    return ReportError(registry, VYR_REGISTRY_READ_ERROR, "Unable to open store \"%s\" for search: %s",
                       registry->storeName, RuntimeText(status).c_str());
  }
  RunLine(words.del + " " + words.sxx + "=0");
  registry->searches.clear();
  return 0;
}

// Runs each search line in turn and keeps the filtered hits of all of them
// under the number of the last set; the other sets are dropped.
int RunSearches(VyrRegistry* registry, const Words& words, const std::vector<std::string>& lines,
                const HitFilter& filter, SearchHits found, int* set, int64_t* hits) {
  for (const std::string& line : lines) {
    if (line.size() > kMaxCommandLine) {
      return ReportError(registry, VYR_REGISTRY_READ_ERROR, "Unable to complete search operation in store \"%s\": %s",
                         registry->storeName, "the id is too long for a search command");
    }
  }
  int code = PrepareSearch(registry, words);
  if (code != 0) return code;
  int number = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    int status = RunLine(lines[i], &number);
    if (Succeeded(status)) status = CollectHits(registry, number, filter, found);
    if (!Succeeded(status)) {
      return ReportError(registry, VYR_REGISTRY_READ_ERROR, "Unable to complete search operation in store \"%s\": %s",
                         registry->storeName, RuntimeText(status).c_str());
    }
    if (i + 1 < lines.size()) RunLine(words.del + " " + words.sxx + "=" + std::to_string(number));
  }
  *set = number;
  *hits = static_cast<int64_t>(found.size());
  registry->searches[number] = std::move(found);
  ClearRegistryError();
  return 0;
}

}  // namespace
}  // namespace itemstore

using namespace itemstore;

KVO_API int VyrRegistry_FindItemById(VyrRegistry* registry, int* set, int64_t* hits, const char* connector,
                                     const char* dataSource, const char* containerId) {
  if (registry == nullptr) return ReportError(nullptr, VYR_REGISTRY_INVALID_ARGUMENT, "VyrRegistry pointer was NULL");
  if (set == nullptr || hits == nullptr || connector == nullptr || dataSource == nullptr || containerId == nullptr) {
    return ReportError(registry, VYR_REGISTRY_INVALID_ARGUMENT,
                       "VyrRegistry_FindItemById was called with invalid arguments");
  }
  *set = 0;
  *hits = 0;
  int code = EnsureDesign(registry);
  if (code != 0) return code;
  Words words;
  HitFilter filter{connector, dataSource, false, containerId};
  // The container's own record by its name, then by a search what lies
  // below it: "/a" never reaches "/ab". The connector and data source are
  // checked on each hit rather than searched: a term that every record of
  // the store shares would make each lookup as slow as the store is large.
  SearchHits found;
  RecordControl control;
  int status = OpenRecordByName(control, registry->storeName,
                                ItemRecordName(connector, dataSource, containerId).c_str(), VYK_MODE_READ);
  if (status == VYK_NAME_EXISTS && Accepts(filter, ReadOwner(registry, control))) {
    int number = 0;
    VykRecordInfo(control.record(), 1, nullptr, nullptr, &number);
    found.push_back(number);
  }
  std::vector<std::string> lines = {words.fin + " I_ID=&" + Quoted(std::string(containerId) + "/")};
  return RunSearches(registry, words, lines, filter, std::move(found), set, hits);
}

KVO_API int VyrRegistry_FindDataSourceItems(VyrRegistry* registry, int* set, int64_t* hits, const char* connector,
                                            const char* dataSource) {
  if (registry == nullptr) return ReportError(nullptr, VYR_REGISTRY_INVALID_ARGUMENT, "VyrRegistry pointer was NULL");
  if (set == nullptr || hits == nullptr || connector == nullptr || dataSource == nullptr) {
    return ReportError(registry, VYR_REGISTRY_INVALID_ARGUMENT,
                       "VyrRegistry_FindDataSourceItems was called with invalid arguments");
  }
  *set = 0;
  *hits = 0;
  int code = EnsureDesign(registry);
  if (code != 0) return code;
  Words words;
  HitFilter filter{connector, dataSource, true, ""};
  std::vector<std::string> lines = {words.fin + " C_CONNECTOR=" + Quoted(connector) + " " + words.anr +
                                    " C_DATASOURCE=" + Quoted(dataSource)};
  return RunSearches(registry, words, lines, filter, SearchHits{}, set, hits);
}

KVO_API int VyrRegistry_GetItemFromSearch(VyrRegistry* registry, VyrImportItem* item, int reserved, int set, int hit) {
  (void)reserved;
  if (registry == nullptr) return ReportError(nullptr, VYR_REGISTRY_INVALID_ARGUMENT, "VyrRegistry pointer was NULL");
  if (item == nullptr) {
    return ReportError(registry, VYR_REGISTRY_INVALID_ARGUMENT,
                       "VyrRegistry_GetItemFromSearch was called with invalid arguments");
  }
  auto found = registry->searches.find(set);
  if (found == registry->searches.end() || hit < 1 || static_cast<size_t>(hit) > found->second.size()) {
    return ReportError(registry, VYR_REGISTRY_READ_ERROR, "Unable to read hit %d of search set %d: %s", hit, set,
                       "no such hit");
  }
  RecordControl control;
  int status = control.create(registry->storeName, VYK_MODE_READ);
  if (Succeeded(status)) status = VykGetRecordInBase(control.record(), found->second[static_cast<size_t>(hit) - 1]);
  if (!Succeeded(status)) {
    return ReportError(registry, VYR_REGISTRY_READ_ERROR, "Unable to read hit %d of search set %d: %s", hit, set,
                       RuntimeText(status).c_str());
  }
  ReadInto(registry, control, item);
  ClearRegistryError();
  return 0;
}

KVO_API int VyrRegistry_DeleteRecordsInSearch(VyrRegistry* registry, int set) {
  if (registry == nullptr) return ReportError(nullptr, VYR_REGISTRY_INVALID_ARGUMENT, "VyrRegistry pointer was NULL");
  auto found = registry->searches.find(set);
  if (found == registry->searches.end()) {
    return ReportError(registry, VYR_REGISTRY_READ_ERROR, "Unable to delete records from %s in set %d: %s",
                       registry->storeName, set, "no such search set");
  }
  // Only the hits that passed the filter: never a record the search matched
  // merely without regard to case.
  SearchHits& hits = found->second;
  while (!hits.empty()) {
    int status = DeleteRecordNumber(registry, hits.back());
    if (!Succeeded(status) && status != VYK_ERR_NO_RECORD && status != VYK_ERR_RECORD_GONE) {
      return ReportError(registry, VYR_REGISTRY_READ_ERROR, "Unable to delete records from %s in set %d: %s",
                         registry->storeName, set, RuntimeText(status).c_str());
    }
    hits.pop_back();
  }
  ClearRegistryError();
  return 0;
}

KVO_API int VyrRegistry_DeleteSearchSet(VyrRegistry* registry, int set) {
  if (registry == nullptr) return ReportError(nullptr, VYR_REGISTRY_INVALID_ARGUMENT, "VyrRegistry pointer was NULL");
  registry->searches.erase(set);
  Words words;
  int status = RunLine(words.del + " " + words.sxx + "=" + std::to_string(set));
  if (!Succeeded(status)) {
    return ReportError(registry, VYR_REGISTRY_READ_ERROR, "Unable to delete search set %d: %s", set,
                       RuntimeText(status).c_str());
  }
  ClearRegistryError();
  return 0;
}

KVO_API int VyrRegistry_CloseSearch(VyrRegistry* registry, int set) {
  if (registry != nullptr) registry->searches.erase(set);
  Words words;
  RunLine(words.del + " " + words.sxx + "=" + std::to_string(set));
  return 0;
}
