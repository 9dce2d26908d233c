// Hit highlighting of a converted HTML file: HTML Tidy repairs the file into
// XHTML, Expat re-reads it and every whole word of the text that equals a hit
// word (ASCII case ignored) is wrapped in a highlight span.
#ifndef HITHIGHLIGHT_HTML_HIGHLIGHT_H
#define HITHIGHLIGHT_HTML_HIGHLIGHT_H

#include "baselib/logging.h"

namespace hithighlight {

// 0 when the output was produced, also when only writing it failed (logged);
// -1 when Tidy or Expat failed (nothing written). The result replaces
// outputPath by a rename, so a failed write never destroys the file there.
// logger may be null.
int htmlHighlight(Logger* logger, const char* inputPath, const char* outputPath, const char* const* words,
                  int wordCount);

// A LogLineCallback that passes the logger's finished lines to the adapter's
// LogCallback, with the level read from the line's bracketed level word.
void RelayHighlightLogLine(void* user, const char* line);

// The level (1..5) and code the relay gives a finished log line.
struct RelayedLine {
  int level;
  int code;
  const char* text;  // after the bracket and its blanks
  int textLength;    // without the final line feed
};
RelayedLine ParseLogLine(const char* line);

}  // namespace hithighlight

#endif
