// The extension's property map: built from the PROPERTYMAP argument and
// std_properties.conf, each field checked against the record.
#ifndef HOSTEXT_PROP_MAP_H
#define HOSTEXT_PROP_MAP_H

#include "context.h"
#include "propmap/prop_map.h"

namespace hostext {

SPropMap* SPropMap_InitFromString(const char* text, AseContext* context, Logger* logger);
SPropMap* SPropMap_InitEntry(const char* mapName, const char* fieldName, ConfigSection* section, AseContext* context,
                             Logger* logger);

}  // namespace hostext

#endif
