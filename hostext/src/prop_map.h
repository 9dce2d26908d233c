// The extension's property map: built from the PROPERTYMAP argument and
// std_properties.conf, each field checked against the record.
#ifndef HOSTEXT_PROP_MAP_H
#define HOSTEXT_PROP_MAP_H

#include "ase_context.h"
#include "propmap/prop_map.h"

SPropMap* SPropMap_InitFromString(const char* text, AseContext* context, Logger* logger);
SPropMap* SPropMap_InitEntry(const char* mapName, const char* fieldName, ConfigSection* section, AseContext* context,
                             Logger* logger);

#endif
