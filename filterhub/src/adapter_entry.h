// The hub's record of one registered adapter and the process-wide table of
// them, kept in priority order.
#ifndef FILTERHUB_ADAPTER_ENTRY_H
#define FILTERHUB_ADAPTER_ENTRY_H

#include <stdint.h>

#include "baselib/dynlib.h"
#include "filterhub/adapter_contract.h"
#include "plugincore/owned_strings.h"

namespace filterhub {

struct AdapterProperty {
  char* key;
  char* value;
};

// Bound by NopaLoadAdapter; all null while the adapter is not loaded.
struct AdapterEntryPoints {
  InitializeAdapterFn InitializeAdapter;
  UninitializeAdapterFn UninitializeAdapter;
  GetAdapterApiVersionFn GetAdapterApiVersion;
  SetConvertTextEncodingFn SetConvertTextEncoding;
  SetConversionCallbackFn SetConversionCallback;
  SetPropertyCallbackFn SetPropertyCallback;
  SetLogCallbackFn SetLogCallback;
  SetAdapterPropertyFn SetAdapterProperty;
  CheckConversionFn CheckConversion;
  ConversionOpenFileFn ConversionOpenFile;
  ConversionOpenDataFn ConversionOpenData;
  ConversionCloseFn ConversionClose;
  SetHitInfoFn SetHitInfo;
  ConvertFn Convert;
  GetLastConversionErrorFn GetLastConversionError;
  LoadDotnetFilterFn LoadDotnetFilter;
  LoadJavaFilterFn LoadJavaFilter;
};

// Every string is owned by the entry (KvoStrDup) and never null once registered.
struct AdapterEntry {
  int32_t enabled;
  int32_t priority;
  int32_t apiVersion;
  char* id;
  char* label;
  char* manufacturer;
  char* dotNetAssembly;
  char* dotNetClass;
  char* javaVM;
  char* javaJarDir;
  char* javaLibDir;
  char* javaClassPath;
  char* javaClass;
  int32_t supportsProperties;
  int32_t supportsHighlighting;
  int32_t isDotNet;
  int32_t isJava;
  char* infoLib;
  char* convLib;
  char* workDir;
  DynLib* infoLibrary;
  DynLib* convLibrary;
  int32_t loaded;
  int32_t initialized;
  int32_t utf8;
  ConversionCallback callerCallback;
  void* callerUser;
  unsigned char* heldTail;
  int32_t heldLength;
  int32_t propertyCount;
  AdapterProperty* properties;
  AdapterEntryPoints entry;
};

// What a new entry is made from; null strings count as empty.
struct AdapterRegistration {
  const char* id;
  const char* label;
  const char* manufacturer;
  const char* infoLib;
  const char* convLib;
  const char* workDir;
  int priority;
};

// The new entry, or null with the last error set (52001 for a missing id).
AdapterEntry* RegisterAdapter(const AdapterRegistration& registration);
// First entry in priority order whose id matches without regard to case.
AdapterEntry* FindAdapter(const char* id);
// As FindAdapter; an unknown id sets 52002 "Cannot find adapter".
AdapterEntry* LookupAdapter(const char* id);
int AdapterCount();
AdapterEntry* AdapterAt(int index);
// Uninitializes, unloads and frees every entry, last first; the table is then empty.
void UnregisterAllAdapters();

// Replaces an owned string of an entry with a copy of value (empty for null).
using plugincore::AssignString;
// Appends a {key, value} copy to the entry's property list.
bool AddAdapterProperty(AdapterEntry* entry, const char* key, const char* value);

// Unloads both libraries and forgets every entry point.
void UnloadAdapterLibraries(AdapterEntry* entry);

}  // namespace filterhub

#endif
