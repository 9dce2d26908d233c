// A small program that the process tests start: proc_helper <mode> [args].
//   exit N       ends with code N
//   sleep MS     sleeps, then ends with 0
//   args A...    prints each argument as [A] on its own line
//   fds          prints its open descriptors
//   cat          copies standard input to standard output
//   err TEXT     writes TEXT to standard error
//   tree         starts a child that starts a grandchild; prints both pids
//   orphan       as tree, but the child ends at once and leaves the grandchild
//   session      as tree, but the child starts its own session first
//   term FILE    creates FILE and removes it on SIGTERM before it ends; its
//                child ignores SIGTERM; prints "child <pid>" once both run
//   detach       starts "sleep" detached, prints "detached <pid>", sleeps
//   env NAME...  prints NAME=value for each variable (or NAME unset)
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "baselib/process.h"

namespace {

// Long enough for any test, short enough that nothing lingers after a failure.
constexpr unsigned kLifetimeSeconds = 60;

int listDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 2;
  int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    if (atoi(entry->d_name) == own) continue;
    printf("%s ", entry->d_name);
  }
  closedir(dir);
  printf("\n");
  return 0;
}

int copyInput() {
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, stdin)) > 0) fwrite(buffer, 1, n, stdout);
  return 0;
}

int startTree(bool orphan, bool session = false) {
  pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    if (session) setsid();
    pid_t grandchild = fork();
    if (grandchild == 0) {
      sleep(kLifetimeSeconds);
      _exit(0);
    }
    printf("child %d\n", static_cast<int>(getpid()));
    printf("grandchild %d\n", static_cast<int>(grandchild));
    fflush(stdout);
    if (orphan) _exit(0);
    sleep(kLifetimeSeconds);
    _exit(0);
  }
  if (orphan) waitpid(child, nullptr, 0);
  sleep(kLifetimeSeconds);
  return 0;
}

const char* g_termFile = nullptr;

void onTerm(int) {
  unlink(g_termFile);
  _exit(0);
}

int cleanUpOnTerm(const char* file) {
  g_termFile = file;
  signal(SIGTERM, onTerm);
  FILE* f = fopen(file, "w");
  if (f == nullptr) return 2;
  fclose(f);
  pid_t child = fork();
  if (child == 0) {
    signal(SIGTERM, SIG_IGN);
    sleep(kLifetimeSeconds);
    _exit(0);
  }
  printf("child %d\n", static_cast<int>(child));
  fflush(stdout);
  sleep(kLifetimeSeconds);
  return 0;
}

int startDetached(const char* self) {
  const char* argv[] = {self, "sleep", "60000", nullptr};
  uint32_t pid = 0;
  uint32_t rc = KvoExecDetached(argv, -1, -1, &pid);
  if (rc != 0) return 3;
  printf("detached %u\n", pid);
  fflush(stdout);
  sleep(kLifetimeSeconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* mode = argv[1];
  if (strcmp(mode, "exit") == 0 && argc > 2) return atoi(argv[2]);
  if (strcmp(mode, "sleep") == 0 && argc > 2) {
    usleep(static_cast<useconds_t>(atoi(argv[2])) * 1000);
    return 0;
  }
  if (strcmp(mode, "args") == 0) {
    for (int i = 2; i < argc; ++i) printf("[%s]\n", argv[i]);
    return 0;
  }
  if (strcmp(mode, "fds") == 0) return listDescriptors();
  if (strcmp(mode, "cat") == 0) return copyInput();
  if (strcmp(mode, "err") == 0 && argc > 2) {
    fputs(argv[2], stderr);
    return 0;
  }
  if (strcmp(mode, "tree") == 0) return startTree(false);
  if (strcmp(mode, "orphan") == 0) return startTree(true);
  if (strcmp(mode, "session") == 0) return startTree(false, true);
  if (strcmp(mode, "term") == 0 && argc > 2) return cleanUpOnTerm(argv[2]);
  if (strcmp(mode, "detach") == 0) return startDetached(argv[0]);
  if (strcmp(mode, "env") == 0) {
    for (int i = 2; i < argc; ++i) {
      const char* value = getenv(argv[i]);
      if (value != nullptr) printf("%s=%s\n", argv[i], value);
      else printf("%s unset\n", argv[i]);
    }
    return 0;
  }
  return 2;
}
