// The adapter's process-wide callbacks, as the host handed them over.
#ifndef ADAPTERCOMMON_ADAPTER_SINKS_H
#define ADAPTERCOMMON_ADAPTER_SINKS_H

#include "filterhub/adapter_contract.h"

namespace adaptercommon {

struct AdapterSinks {
  LogCallback log = nullptr;
  int logLevel = 0;
  void* logUser = nullptr;
  ConversionCallback conversion = nullptr;
  void* conversionUser = nullptr;
  PropertyCallback property = nullptr;
  void* propertyUser = nullptr;
};

AdapterSinks& Sinks();

}  // namespace adaptercommon

#endif
