// Strings and property lists owned by a plug-in's entry: copies on the
// process heap (KvoStrDup), never null once assigned.
#ifndef PLUGINCORE_OWNED_STRINGS_H
#define PLUGINCORE_OWNED_STRINGS_H

#include <stddef.h>
#include <stdint.h>

#include "baselib/memory.h"

namespace plugincore {

// Replaces *field with a copy of value (empty for null); false, and *field
// unchanged, when out of memory.
bool AssignString(char** field, const char* value);

// Appends a {name, value} copy to an entry's property array; Property is a
// record of two owned strings named by the member pointers.
template <typename Property>
bool AppendProperty(Property** list, int32_t* count, char* Property::*nameField, char* Property::*valueField,
                    const char* name, const char* value) {
  auto* grown = static_cast<Property*>(KvoMemRealloc(*list, sizeof(Property) * static_cast<size_t>(*count + 1)));
  if (grown == nullptr) return false;
  *list = grown;
  Property& property = grown[*count];
  property.*nameField = KvoStrDup(name != nullptr ? name : "");
  property.*valueField = KvoStrDup(value != nullptr ? value : "");
  if (property.*nameField == nullptr || property.*valueField == nullptr) {
    KvoMemFree(property.*nameField);
    KvoMemFree(property.*valueField);
    return false;
  }
  ++*count;
  return true;
}

// Frees every property's strings and the array; the list is then empty.
template <typename Property>
void FreeProperties(Property** list, int32_t* count, char* Property::*nameField, char* Property::*valueField) {
  for (int32_t i = 0; i < *count; ++i) {
    KvoMemFree((*list)[i].*nameField);
    KvoMemFree((*list)[i].*valueField);
  }
  KvoMemFree(*list);
  *list = nullptr;
  *count = 0;
}

}  // namespace plugincore

#endif
