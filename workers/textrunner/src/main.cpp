/*
 * Ignores SIGPIPE, runs the text runner and returns its code as an exit status.
 */
#include <signal.h>

#include "text_runner.h"

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  return runnercommon::ExitStatusOf(textrunner::RunTextRunner(argc, argv));
}
