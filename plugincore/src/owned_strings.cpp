/*
 * Replaces an owned string field with a fresh copy of value (null copies as ""), keeping the old
 * string when the copy fails.
 */
#include "plugincore/owned_strings.h"

namespace plugincore {

bool AssignString(char** field, const char* value) {
  char* copy = KvoStrDup(value != nullptr ? value : "");
  if (copy == nullptr) return false;
  KvoMemFree(*field);
  *field = copy;
  return true;
}

}  // namespace plugincore
