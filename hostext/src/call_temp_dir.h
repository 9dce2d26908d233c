// The private temporary directory of one worker call: the worker and
// everything it starts write their temporary files there, and the call
// removes it at its end, whatever the worker left behind after an abort.
#ifndef HOSTEXT_CALL_TEMP_DIR_H
#define HOSTEXT_CALL_TEMP_DIR_H

#include <string>
#include <vector>

namespace hostext {

// A new directory (0700) in the temporary directory; "" with *error set.
std::string Hostext_MakeCallTempDir(int* error);
// This process's environment for a worker whose temporary directory is
// callDir; a program the worker starts to outlive the call finds the
// temporary directory of the installation in it too.
std::vector<std::string> Hostext_WorkerEnvironment(const std::string& callDir);
// Removes the directory with all it holds, following no link.
void Hostext_RemoveCallTempDir(const std::string& callDir);

}  // namespace hostext

#endif
