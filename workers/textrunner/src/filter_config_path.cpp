/*
 * Returns the path of nopa.conf found from the program path, or an empty string.
 */
#include <string>

#include "conflocator/conf_locator.h"
#include "text_runner.h"

namespace textrunner {

std::string FilterConfigPath(const char* programPath) {
  char path[1024];
  if (conflocator::GetConfFilePath(programPath, "nopa.conf", path, sizeof path)) return path;
  return {};
}

}  // namespace textrunner
