/*
 * Runs one import through the engine. It creates the engine from the configuration and publishes
 * it in the options, so a service stop can reach it. Unless only a listing is asked for, it loads
 * the data source, then hands off to one processing call chosen from the job bits, or lists the
 * data sources. A failed start or load is noted as the run's cause, so the final line can name it.
 * Outside a service, a load failure is also printed at once and marked as shown.
 */
#include <stdio.h>

#include <string>

#include "connectorbase/connector_api.h"
#include "import_run.h"

namespace ingesthost {

namespace {

// Code the enumeration returns once every data source has been listed; any other non-zero code
// counts as a failure.
constexpr int kNoMoreEntries = 3002;

int ListDataSources() {
  int index = 0;
  char name[256];
  int rc = 0;
  int found = 0;
  while ((rc = VyrEnumerateDataSources(&index, name, sizeof name)) == 0) {
    printf("%s\n", name);
    ++found;
  }
  if (rc != kNoMoreEntries) {
    fprintf(stderr, "ERROR #%04d while enumerating data sources\n", rc);
    return rc;
  }
  if (found == 0) printf("WARNING: No data sources found\n");
  return 0;
}

}  // namespace

int RunImport(ImportOptions& options) {
  VyrEngine* engine = VyrEngine_New(options.configPath.c_str(), options.logger);
  // Stored before any check, so the stop handler on the dispatcher's thread sees the engine as
  // soon as it exists; null is stored when creation fails.
  options.engine.store(engine);
  // Its reason is logged, at the error level.
  if (engine == nullptr) NoteFailureCause("The import engine could not start; run with -loglevel 2 for the reason");
  if (!options.service && !options.headless) VyrEngine_SetConsoleMode(engine, 1);
  if (options.jobs != kJobList) {
    int rc = VyrEngine_Load(engine, options.hasDataSource ? options.dataSource.c_str() : nullptr);
    if (rc != 0) {
      if (!options.hasDataSource) NoteFailureCause("No data source given; name one with -datasource", true);
      if (!options.service) {
        std::string cause = FailureCause();
        fprintf(stderr, "ERROR: Unable to load data source '%s'%s%s\n",
                options.hasDataSource ? options.dataSource.c_str() : "(null)", cause.empty() ? "" : ": ",
                cause.c_str());
        options.loadFailureShown = true;
      }
      return rc;
    }
  }
  // The first matching case wins: a single input item beats every job bit, and active mode beats
  // new and modified.
  if (options.hasInputItem) return VyrEngine_ProcessSingleItem(engine, options.inputItem.c_str());
  if (options.jobs & kJobActive) return VyrEngine_ProcessNotifications(engine);
  if (options.jobs & kJobNew) return VyrEngine_ProcessModified(engine);
  // Reached only without kJobNew; the deleted bit goes on as a flag.
  if (options.jobs & kJobModified) return VyrEngine_ProcessModifiedOnly(engine, (options.jobs & kJobDeleted) != 0);
  // Listing needs only the connector framework, which a failed engine
  // leaves uninitialised.
  if (engine == nullptr && VyrInitialize(options.configPath.c_str()) == 0) {
    int rc = ListDataSources();
    VyrUninitialize();
    return rc;
  }
  return ListDataSources();
}

}  // namespace ingesthost
