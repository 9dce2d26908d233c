// Hit highlighting: what is marked, what is left alone, and that the file
// is never lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "adaptercommon/adapter_skeleton.h"
#include "hithighlight/html_highlight.h"
#include "test_support.h"

namespace {

using hithighlight::htmlHighlight;

// Must match kStyle in html_highlight.cpp byte for byte, or every span count below fails.
const std::string kSpan = "<span style=\"background-color: #ffff00; font-weight: bold;\">";

std::string Marked(const std::string& word) {
  return kSpan + word + "</span>";
}

// Wraps a body in a full page; the title is a separate argument so that tests can put hit words
// there.
std::string Page(const std::string& body, const std::string& title = "Page") {
  return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>\n";
}

// Highlights a page in a scratch file and returns the file afterwards.
std::string Highlight(const std::string& html, const std::vector<const char*>& words, int* result = nullptr) {
  testsupport::TempDir dir;
  std::string path = dir.write("page.html", html);
  // Input and output are the same path, as when the adapter rewrites a converted file in place.
  int rc = htmlHighlight(nullptr, path.c_str(), path.c_str(), words.data(), static_cast<int>(words.size()));
  if (result != nullptr) *result = rc;
  return testsupport::readFile(path);
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Counts matches that do not overlap; the search resumes after each match.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST(HtmlHighlight, MarksWholeWordsWithoutRegardToCase) {
  struct Case {
    const char* body;
    std::vector<const char*> words;
    std::vector<std::string> marked;  // each expected exactly once
    size_t spans;
  } cases[] = {
      {"<p>report, REPORT and reports</p>", {"Report"}, {Marked("report"), Marked("REPORT")}, 2},
      {"<p>the final report</p>", {"report"}, {Marked("report") + "</p>"}, 1},
      {"<p>plan a then b</p><p>x</p>", {"b", "x"}, {Marked("b") + "</p>", Marked("x") + "</p>"}, 2},
      {"<p>first-rate snake_case value</p>",
       {"first-rate", "snake_case", "first"},
       {Marked("first-rate"), Marked("snake_case")},
       2},
      {"<p>two words</p>", {"two words"}, {}, 0},
      {"<p>na&iuml;ve caf&eacute;s</p>", {"na", "ve", "caf"}, {Marked("na"), Marked("ve"), Marked("caf")}, 3},
  };
  for (const Case& c : cases) {
    int rc = -2;
    std::string out = Highlight(Page(c.body), c.words, &rc);
    EXPECT_EQ(rc, 0) << c.body;
    EXPECT_EQ(Count(out, kSpan), c.spans) << c.body << "\n" << out;
    for (const std::string& m : c.marked) EXPECT_EQ(Count(out, m), 1u) << c.body << "\n" << out;
  }
}

TEST(HtmlHighlight, KeepsTextWellFormedAndLeavesTitleAndCdataAlone) {
  // Escaped text, a no-break space, a script with CDATA, a style and a title, where only the body
  // text may be marked.
  std::string out = Highlight(Page("<p>a &lt; b &amp;&amp; report&nbsp;now</p>"
                                   "<script type=\"text/javascript\">//<![CDATA[\nvar report = 1 < 2;\n//]]></script>"
                                   "<style>.report { color: red; }</style>",
                                   "Annual report"),
                              {"report", "now"});
  EXPECT_NE(out.find("a &lt; b &amp;&amp; " + Marked("report")), std::string::npos) << out;
  // The no-break space comes back as a character, and the word after it is still found.
  EXPECT_NE(out.find("\xC2\xA0" + Marked("now")), std::string::npos) << out;
  EXPECT_NE(out.find("<title>Annual report</title>"), std::string::npos) << out;
  EXPECT_NE(out.find("var report = 1 < 2;"), std::string::npos) << out;
  EXPECT_NE(out.find(".report { color: red; }"), std::string::npos) << out;
  // Only "report" and "now" in the paragraph are marked; the title, script and style copies are
  // not.
  EXPECT_EQ(Count(out, kSpan), 2u) << out;
}

TEST(HtmlHighlight, CopiesMarkupUnchangedWithoutWords) {
  std::string page = Page("<p class=\"x\">Line<br />two <img src=\"a.png\" alt=\"report\" /></p>");
  // With no hit words the markup passes through unchanged, and the alt attribute's "report" is
  // never marked because attributes go through OnDefault.
  std::string once = Highlight(page, {});
  // A second pass over Tidy's own XHTML gives the same bytes back.
  EXPECT_EQ(Highlight(once, {}), once);
  EXPECT_EQ(Count(once, "<br />"), 1u) << once;
  EXPECT_EQ(Count(Highlight(page, {"report"}), kSpan), 0u);
}

TEST(HtmlHighlight, FailureLeavesTheFileAsItWas) {
  testsupport::TempDir dir;
  const char* words[] = {"report"};
  // The input does not exist, so Tidy fails, the result is -1, and no file is created.
  EXPECT_EQ(htmlHighlight(nullptr, dir.file("missing.html").c_str(), dir.file("missing.html").c_str(), words, 1), -1);
  EXPECT_FALSE(std::ifstream(dir.file("missing.html")).good());

  // A full disk: the rewrite fails, the converted file stays whole.
  std::string page = Page("<p>" + std::string(20000, 'x') + " report</p>");
  std::string path = dir.write("big.html", page);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  // With SIGXFSZ ignored, going past the limit makes the write fail with an error instead of
  // ending the process.
  sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int rc = htmlHighlight(nullptr, path.c_str(), path.c_str(), words, 1);
  // Limits and the signal handler are restored before the checks, so a failed check cannot leave
  // them changed.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  // The failed write is only logged, so the result is 0, and the rename never happened, so the
  // file is unchanged.
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(testsupport::readFile(path), page);
}

struct Relayed {
  std::vector<std::string> lines;
};

// Records each relayed line as "level/code text" for easy matching.
void OnLog(void* user, int level, int code, const char* text) {
  static_cast<Relayed*>(user)->lines.push_back(std::to_string(level) + "/" + std::to_string(code) + " " + text);
}

TEST(HtmlHighlight, RelayTakesTheLevelFromTheBracketOnly) {
  struct Case {
    const char* line;
    int level, code;
    const char* text;
  } cases[] = {
      {"[Mon Dec 14 10:00:00   ERROR] ctx: #5 broken\n", 2, AdapterErrorConversionFailed, "ctx: #5 broken"},
      {"[Mon Dec 14 10:00:00   FATAL] gone\n", 1, AdapterErrorConversionFailed, "gone"},
      {"[Mon Dec 14 10:00:00 WARNING] careful\n", 3, 0, "careful"},
      {"[Mon Dec 14 10:00:00    INFO] note\n", 4, 0, "note"},
      {"[Mon Dec 14 10:00:00   DEBUG] htmlHighlight: Highlighted word \"ERROR\"\n", 5, 0,
       "htmlHighlight: Highlighted word \"ERROR\""},
      {"no bracket FATAL here", 5, 0, "no bracket FATAL here"},
  };
  for (const Case& c : cases) {
    hithighlight::RelayedLine r = hithighlight::ParseLogLine(c.line);
    EXPECT_EQ(r.level, c.level) << c.line;
    EXPECT_EQ(r.code, c.code) << c.line;
    EXPECT_EQ(std::string(r.text, static_cast<size_t>(r.textLength)), c.text) << c.line;
  }

  // Through a logger into the adapter's log callback.
  Relayed relayed;
  adaptercommon::StoreLogCallback(OnLog, 5, &relayed);
  Logger* logger = Logger_New(5, nullptr, 0);
  // Routes the logger's finished lines through RelayHighlightLogLine into the OnLog callback
  // stored above.
  Logger_SetCallback(logger, hithighlight::RelayHighlightLogLine, nullptr);
  testsupport::TempDir dir;
  std::string path = dir.write("p.html", Page("<p>ERROR report</p>"));
  // Using "ERROR" as the hit word puts that word into the debug line checked at the end.
  const char* words[] = {"ERROR"};
  EXPECT_EQ(htmlHighlight(logger, path.c_str(), path.c_str(), words, 1), 0);
  Logger_Delete(logger);
  adaptercommon::StoreLogCallback(nullptr, 0, nullptr);
  // The line arrives at level 5 with code 0, and its text starts after the bracket and its blanks.
  EXPECT_NE(std::find(relayed.lines.begin(), relayed.lines.end(), "5/0 htmlHighlight: Highlighted word \"ERROR\""),
            relayed.lines.end());
}

}  // namespace
