// The multipart MIME archive of a conversion's output directory.
#ifndef MIMEARCHIVE_MIME_ARCHIVE_H
#define MIMEARCHIVE_MIME_ARCHIVE_H

#include <string>

#include "baselib/logging.h"
#include "workerlink/worker_context.h"

namespace mimearchive {

constexpr char kBoundary[] = "----=_NextPart_000_1234";
constexpr int kBase64LineLength = 76;

// The archive's bytes: the HTML file's part first, then one part per other
// regular file directly in outputDir, by name (ASCII, without regard to
// case). Symbolic links, sub-directories and names holding CR or LF are left
// out. 0, or the errno value when the directory cannot be listed.
int BuildArchive(const char* outputDir, const char* htmlPath, std::string* archive, Logger* logger);

// Builds the archive of outputDir and writes it as a new file (0600, never
// through a symbolic link): outName in archiveDir, outName itself when it
// holds a slash, or without outName a new file with an unpredictable name
// "qyc<pid>XXXXXX.mht" in archiveDir (default: the temporary directory, "."
// in console mode). Stores the path in context->archivePath; 0 or an errno
// value, reported as an error packet.
int WriteMIME(const char* outputDir, const char* htmlPath, const char* outName, const char* archiveDir,
              workerlink::WorkerContext* context, Logger* logger);

}  // namespace mimearchive

#endif
