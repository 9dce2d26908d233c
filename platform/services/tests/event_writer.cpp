// A service program for the tests: records one event under its source, the
// service name, saying which user it ran as.
//   svc_event_writer <service root> <source>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "services/event_log.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  setenv("ORVOQEL_SERVICE_ROOT", argv[1], 1);
  std::string text = "running as " + std::to_string(geteuid());
  return svc::ReportEvent(argv[2], svc::kEventInformation, 0x60020101, text) == 0 ? 0 : 1;
}
