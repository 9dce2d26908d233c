// System error texts for the link's log lines and error records.
#ifndef WORKERLINK_ERROR_TEXT_H
#define WORKERLINK_ERROR_TEXT_H

#include <string>

namespace workerlink {

std::string SystemErrorText(int error);

}  // namespace workerlink

#endif
