#include "workdir_switch.h"

#include <fcntl.h>
#include <unistd.h>

namespace connectorbase {

WorkDirSwitch::WorkDirSwitch(const char* directory) {
  if (directory == nullptr || directory[0] == '\0') return;
  saved_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory we may enter but not list still gives a handle to return to.
  if (saved_ < 0) saved_ = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (saved_ < 0) return;
  if (chdir(directory) != 0) {
    close(saved_);
    saved_ = -1;
  }
}

WorkDirSwitch::~WorkDirSwitch() {
  if (saved_ < 0) return;
  (void)!fchdir(saved_);
  close(saved_);
}

}  // namespace connectorbase
