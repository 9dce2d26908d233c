// The file-name filter of the scan and the change monitor: wildcard
// patterns of the Includes and Excludes lists.
#ifndef FOLDERCONNECTOR_NAME_FILTER_H
#define FOLDERCONNECTOR_NAME_FILTER_H

namespace folderconnector {

// 1 when the whole name matches the whole pattern: "?" is one character,
// "*" a run of one or more; A-Z compare as a-z. Null arguments give 0.
int MatchNamePattern(const char* name, const char* pattern);
enum class NameVerdict { kMatched, kNotIncluded, kExcluded };
// What Includes and Excludes say of a file name, without a word logged.
NameVerdict JudgeName(const char* name);
// The lines that tell how a name was judged (level 5).
void LogNameVerdict(const char* name, NameVerdict verdict);
// 1 when the last component of path passes Includes and Excludes; logged.
int IsNameSelected(const char* path);

}  // namespace folderconnector

#endif
