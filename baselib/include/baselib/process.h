// Starting, waiting for and ending programs. Programs start from an argument
// vector without a shell; a single command line is split by the Windows
// quoting rules. Children inherit no descriptor but the standard streams,
// get their own process group and are always reaped.
#ifndef BASELIB_PROCESS_H
#define BASELIB_PROCESS_H

#include <stdint.h>
#include "baselib/export.h"

// Start routines: 0 (started, not waited for), the errno value of a failed
// start (pid 0), or the program's exit code when wait is nonzero.
KVO_API uint32_t KvoExec(const char* cmdline, int wait);
KVO_API uint32_t KvoExecP(const char* cmdline, int wait, uint32_t* pid);
// Each descriptor that is not -1 becomes the child's stdin, stdout or stderr;
// -1 leaves that stream inherited from this process. A program that outlives
// its starter must be given its own streams (a log, /dev/null).
KVO_API uint32_t KvoExecPR(const char* cmdline, int wait, int in, int out, int err, uint32_t* pid);
KVO_API uint32_t KvoExecWP(const char* cmdline, int wait, int show, uint32_t* pid);
// The argument-vector form for callers with separate arguments (null-terminated argv).
KVO_API uint32_t KvoExecArgv(const char* const* argv, int wait, int in, int out, int err, uint32_t* pid);
// As KvoExecArgv with the child's environment (null: this process's).
KVO_API uint32_t KvoExecArgvEnv(const char* const* argv, const char* const* envp, int wait, int in, int out, int err,
                                uint32_t* pid);
// Starts a program that outlives its starter and belongs to no caller's
// process tree: its own session, its parent gone at once (so no tree kill of
// the starter reaches it), input from /dev/null, output and error to the
// given descriptors or /dev/null for -1, and the temporary directory of the
// starter's installation, not that of a single call. 0 with the pid, or the
// errno value of the failed start (pid 0).
KVO_API uint32_t KvoExecDetached(const char* const* argv, int out, int err, uint32_t* pid);

// Splits a command line by the Windows rules into a new null-terminated
// vector (free with KvoFreeArgv); 0, or -1 for a null or empty line.
KVO_API int KvoSplitCommandLine(const char* cmdline, int* argc, char*** argv);
KVO_API void KvoFreeArgv(char** argv);

// 1 ended (exit code stored), 0 time limit passed, -1 no such process.
KVO_API int KvoWaitProcess(uint32_t pid, int timeoutMs, uint32_t* exitCode);
// 0, or the errno value.
KVO_API int KvoKillProcess(uint32_t pid);
// Kills the process and every descendant (found through /proc's parent
// links and, for children started here, their process group).
KVO_API int KvoKillProcessTree(uint32_t pid);
// Asks the process and its descendants to end (SIGTERM), so that they can
// clean up, and kills what still runs after graceMs as KvoKillProcessTree
// does; 0, or the errno value of signalling the named process.
KVO_API int KvoStopProcessTree(uint32_t pid, int graceMs);
// The directory of the running program without a final "/"; null on failure.
KVO_API char* GetExecutablePath(char* buffer, int size);

#endif
