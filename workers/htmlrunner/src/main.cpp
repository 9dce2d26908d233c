/*
 * Runs htmlrunner with SIGPIPE ignored and turns its result into an exit status.
 */
#include <signal.h>

#include "html_runner.h"

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  return runnercommon::ExitStatusOf(htmlrunner::RunHtmlRunner(argc, argv));
}
