/*
 * Decides by wildcard patterns whether a file name passes the connector's Includes and Excludes
 * lists. JudgeName only judges and LogNameVerdict only logs, so the scan can judge names on its
 * walking threads and log the verdict later; IsNameSelected does both for the last component of a
 * full path.
 */
#include "name_filter.h"

#include <string.h>

#include "connector_state.h"

namespace folderconnector {
namespace {

char Fold(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsWild(char c) {
  return c == '*' || c == '?';
}

// The list is an array of patterns ended by a null entry; true at the first pattern that matches.
bool MatchesAny(const char* name, const PatternList list) {
  for (char* const* pattern = list; *pattern != nullptr; ++pattern) {
    if (MatchNamePattern(name, *pattern)) return true;
  }
  return false;
}

bool IsEmpty(const PatternList list) {
  return list == nullptr || list[0] == nullptr;
}

}  // namespace

int MatchNamePattern(const char* name, const char* pattern) {
  if (name == nullptr || pattern == nullptr) return 0;
  const size_t nameLength = strlen(name);
  const size_t patternLength = strlen(pattern);
  size_t n = 0;
  size_t p = 0;
  // The last "*" seen: where the pattern goes on after it and where its run
  // of name characters ends; a failed match later lengthens that run.
  bool haveStar = false;
  size_t afterStar = 0;
  size_t runEnd = 0;
  // Backtracking match: on a mismatch after a "*", its run takes one more name character and the
  // pattern resumes after the "*". Example: "ab" against "a*" gives 1, but "a" gives 0, since the
  // "*" is still unconsumed when the name ends.
  while (n < nameLength) {
    if (p < patternLength && pattern[p] == '*') {
      // Wildcards right after a "*" are passed over with it, and its run starts at one character.
      size_t q = p + 1;
      while (q < patternLength && IsWild(pattern[q])) ++q;
      haveStar = true;
      afterStar = q;
      runEnd = n + 1;
      n = runEnd;
      p = q;
      continue;
    }
    if (p < patternLength && (pattern[p] == '?' || Fold(pattern[p]) == Fold(name[n]))) {
      ++p;
      ++n;
      continue;
    }
    if (!haveStar || runEnd >= nameLength) return 0;
    n = ++runEnd;
    p = afterStar;
  }
  return p == patternLength ? 1 : 0;
}

NameVerdict JudgeName(const char* name) {
  const FolderConnectorState& s = State();
  // An empty Includes list takes every name; Excludes is checked only for a name that Includes
  // took.
  if (!IsEmpty(s.Includes) && !MatchesAny(name, s.Includes)) return NameVerdict::kNotIncluded;
  if (!IsEmpty(s.Excludes) && MatchesAny(name, s.Excludes)) return NameVerdict::kExcluded;
  return NameVerdict::kMatched;
}

void LogNameVerdict(const char* name, NameVerdict verdict) {
  if (!LogWanted(5)) return;
  LogConnectorMessage(5, 0, "Checking file %s", name);
  LogConnectorMessage(5, 0, "%s",
                      verdict == NameVerdict::kNotIncluded ? "File not matched (not included)"
                      : verdict == NameVerdict::kExcluded  ? "File not matched (excluded)"
                                                           : "File matched");
}

int IsNameSelected(const char* path) {
  if (path == nullptr) return 0;
  const char* slash = strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  const NameVerdict verdict = JudgeName(name);
  LogNameVerdict(name, verdict);
  return verdict == NameVerdict::kMatched ? 1 : 0;
}

}  // namespace folderconnector
