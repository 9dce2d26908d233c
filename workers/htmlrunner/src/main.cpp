#include <signal.h>

#include "html_runner.h"

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  return htmlrunner::ExitStatusOf(htmlrunner::RunHtmlRunner(argc, argv));
}
