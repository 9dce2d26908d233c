// Tidy repairs the HTML into XHTML; Expat re-reads it, copying markup as it
// stands and marking hit words in the character data.
#include <errno.h>
#include <expat.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>
#include <unistd.h>

#include <string>
#include <unordered_set>

#include "baselib_internal/ascii.h"
#include "hithighlight/html_highlight.h"

namespace hithighlight {
namespace {

// The inline style placed in every highlight span; the tests match this exact text.
constexpr char kStyle[] = "background-color: #ffff00; font-weight: bold;";
// One state per htmlHighlight call, handed to every Expat handler as user data.
struct HighlightState {
  // Grows geometrically: a page dense with hits costs linear time.
  std::string output;
  // 0 between a CDATA start and end, where character data is copied raw with no escaping or
  // highlighting.
  int outsideCdata = 1;
  // Depth inside elements whose content is no place for markup (title,
  // script, style): their text is copied without highlighting.
  int rawDepth = 0;
  // The hit words in lower case; a text word is looked up, not compared
  // with every hit word in turn.
  std::unordered_set<std::string> hits;
  std::string word;  // the current word in lower case
  Logger* logger = nullptr;
  XML_Parser parser = nullptr;
};

// Only ASCII letters, digits, '-' and '_' make up words. Bytes of 0x80 and above separate words,
// so "naïve" gives the words "na" and "ve".
bool IsWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The word in lower case into out, whose buffer serves every word.
void Lowered(const char* data, size_t length, std::string& out) {
  // assign reuses the capacity of out, so a long text does not allocate once per word.
  out.assign(data, length);
  for (char& c : out) c = static_cast<char>(baselib::foldLower(static_cast<unsigned char>(c)));
}

bool IsRawElement(const XML_Char* name) {
  // Case is ignored, so "TITLE" and "Script" also count as raw elements.
  return strcasecmp(name, "title") == 0 || strcasecmp(name, "script") == 0 || strcasecmp(name, "style") == 0;
}

// Expat hands over decoded text, so '&' and '<' must be written back as entities to keep the
// output well formed. For example, "a < b" becomes "a &lt; b". Runs without either character are
// appended in one piece.
void AppendEscaped(std::string& out, const char* data, int length) {
  int start = 0;
  for (int i = 0; i < length; ++i) {
    const char* entity = data[i] == '&' ? "&amp;" : data[i] == '<' ? "&lt;" : nullptr;
    if (entity == nullptr) continue;
    out.append(data + start, static_cast<size_t>(i - start));
    out.append(entity);
    start = i + 1;
  }
  out.append(data + start, static_cast<size_t>(length - start));
}

void AppendWord(HighlightState* state, const char* word, int length) {
  Lowered(word, static_cast<size_t>(length), state->word);
  // The lookup uses the lowered copy; a word with no match is copied in its original case.
  if (state->hits.count(state->word) == 0) {
    state->output.append(word, static_cast<size_t>(length));
    return;
  }
  state->output.append("<span style=\"");
  state->output.append(kStyle);
  state->output.append("\">");
  // Inside the span the word keeps its original spelling, for example "REPORT".
  state->output.append(word, static_cast<size_t>(length));
  state->output.append("</span>");
  Logger_LogDebug(state->logger, "htmlHighlight", "Highlighted word \"%.*s\"", length, word);
}

// Receives the markup that no other handler takes, together with the tags forwarded by
// XML_DefaultCurrent, and copies it byte for byte.
void XMLCALL OnDefault(void* user, const XML_Char* data, int length) {
  static_cast<HighlightState*>(user)->output.append(data, static_cast<size_t>(length));
}

// Each piece stands alone: a word that Expat splits is two words.
void XMLCALL OnCharacterData(void* user, const XML_Char* data, int length) {
  auto* state = static_cast<HighlightState*>(user);
  // Inside CDATA, markup characters are meant as they stand, so escaping them would change the
  // content.
  if (state->outsideCdata == 0) {
    state->output.append(data, static_cast<size_t>(length));
    return;
  }
  // With no hit words, or inside title, script or style, the text is only escaped.
  if (state->hits.empty() || state->rawDepth > 0) {
    AppendEscaped(state->output, data, length);
    return;
  }
  // Alternating runs: separators (escaped), then a word (compared).
  int i = 0;
  while (i < length) {
    // A run of separators, possibly empty, then a run of word bytes. Both loops advance i, so the
    // outer loop always ends.
    int start = i;
    while (i < length && !IsWordByte(static_cast<unsigned char>(data[i]))) ++i;
    if (i > start) AppendEscaped(state->output, data + start, i - start);
    start = i;
    while (i < length && IsWordByte(static_cast<unsigned char>(data[i]))) ++i;
    if (i > start) AppendWord(state, data + start, i - start);
  }
}

// The element handlers only count; their markup goes on through the default handler.
void XMLCALL OnStartElement(void* user, const XML_Char* name, const XML_Char**) {
  auto* state = static_cast<HighlightState*>(user);
  // Forwards the tag's own text to OnDefault, so attributes and their quoting are kept exactly.
  XML_DefaultCurrent(state->parser);
  // Once inside a raw element, every nested start counts as well, so the end tags bring rawDepth
  // back to 0 at the right place.
  if (IsRawElement(name) || state->rawDepth > 0) ++state->rawDepth;
}

void XMLCALL OnEndElement(void* user, const XML_Char*) {
  auto* state = static_cast<HighlightState*>(user);
  XML_DefaultCurrent(state->parser);
  // The guard keeps rawDepth from going below 0 on the many end tags outside raw elements.
  if (state->rawDepth > 0) --state->rawDepth;
}

void XMLCALL OnCdataStart(void* user) {
  auto* state = static_cast<HighlightState*>(user);
  // Registering the CDATA handlers stops the markers from reaching OnDefault, so they are written
  // here.
  state->output.append("<![CDATA[");
  state->outsideCdata = 0;
}

void XMLCALL OnCdataEnd(void* user) {
  auto* state = static_cast<HighlightState*>(user);
  state->output.append("]]>");
  state->outsideCdata = 1;
}

std::string TidyErrors(const TidyBuffer& errors) {
  // Returns empty text when Tidy reported nothing.
  if (errors.bp == nullptr || errors.size == 0) return {};
  return std::string(reinterpret_cast<const char*>(errors.bp), errors.size);
}

// Writes the text beside path and renames it over path.
void WriteReplacing(Logger* logger, const char* path, const std::string& text) {
  std::string directory(path);
  size_t slash = directory.rfind('/');
  // "/a/b.html" gives "/a", "/b.html" gives "/", and "b.html" gives ".". The temporary file sits
  // in the same directory so that rename replaces the file in a single step.
  directory = slash == std::string::npos ? std::string(".") : directory.substr(0, slash == 0 ? 1 : slash);
  std::string temporary = directory + "/.highlightXXXXXX";
  // mkostemp fills in the six X's and creates the file for this process alone, with mode 0600.
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    Logger_LogError(logger, "htmlHighlight/fopen", errno, "Unable to open file for output: %s", path);
    return;
  }
  struct stat original;
  // Copies the permission bits of the file being replaced. With no file at path, the mode from
  // mkostemp stays.
  if (stat(path, &original) == 0) fchmod(fd, original.st_mode & 07777);
  const char* data = text.data();
  size_t remaining = text.size();
  int error = 0;
  while (remaining > 0 && error == 0) {
    ssize_t written = write(fd, data, remaining);
    // A write cut short by a signal is retried. A write of zero bytes counts as EIO, so the loop
    // cannot spin.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) error = written < 0 ? errno : EIO;
    else {
      data += written;
      remaining -= static_cast<size_t>(written);
    }
  }
  if (close(fd) != 0 && error == 0) error = errno;
  // The rename runs only if every write and the close succeeded. On any failure the temporary file
  // is removed and path keeps its old contents; the error is logged and not returned.
  if (error == 0 && rename(temporary.c_str(), path) != 0) error = errno;
  if (error != 0) {
    unlink(temporary.c_str());
    Logger_LogError(logger, "htmlHighlight/fopen", error, "Unable to open file for output: %s (%s)", path,
                    strerror(error));
  }
}

}  // namespace

int htmlHighlight(Logger* logger, const char* inputPath, const char* outputPath, const char* const* words,
                  int wordCount) {
  // Null paths fail before Tidy is touched.
  if (inputPath == nullptr || outputPath == nullptr) return -1;
  TidyDoc tidy = tidyCreate();
  TidyBuffer errors;
  tidyBufInit(&errors);
  // XHTML output lets Expat read Tidy's result as XML.
  tidyOptSetBool(tidy, TidyXhtmlOut, yes);
  // Named entities such as &nbsp; are unknown to an XML parser without the DTD.
  tidyOptSetBool(tidy, TidyNumEntities, yes);
  tidySetErrorBuffer(tidy, &errors);

  // A negative result is a failure. After repair, 1 means warnings and 2 means errors; the code
  // below goes on with output in the case of errors.
  int rc = tidyParseFile(tidy, inputPath);
  if (rc < 0) {
    std::string text = TidyErrors(errors);
    Logger_LogError(logger, "htmlHighlight/tidyParseFile", rc, "Unable to parse file %s as HTML: %.*s", inputPath,
                    static_cast<int>(text.size()), text.c_str());
    tidyBufFree(&errors);
    tidyRelease(tidy);
    return -1;
  }
  rc = tidyCleanAndRepair(tidy);
  if (rc < 0) {
    Logger_LogError(logger, "htmlHighlight/tidyCleanAndRepair", rc, "Unable to reapir HTML file %s: %s", inputPath,
                    TidyErrors(errors).c_str());
    tidyBufFree(&errors);
    tidyRelease(tidy);
    return -1;
  }
  if (rc > 1) {
    std::string text = TidyErrors(errors);
    Logger_LogWarning(logger, "htmlHighlight/tidyCleanAndRepair", rc,
                      "Forcing output despite errors in input file:\n%.*s", static_cast<int>(text.size()),
                      text.c_str());
    // Without TidyForceOutput, Tidy would produce no output for input with errors. It is set
    // before tidySaveBuffer, which is where it takes effect.
    tidyOptSetBool(tidy, TidyForceOutput, yes);
  }
  Logger_LogDebug(logger, "htmlHighlight", "Input HTML cleaned and repaired");

  TidyBuffer xhtml;
  tidyBufInit(&xhtml);
  rc = tidySaveBuffer(tidy, &xhtml);
  // A null buffer means Tidy produced nothing to re-read, which is treated as a failure.
  if (rc < 0 || xhtml.bp == nullptr) {
    std::string text = TidyErrors(errors);
    if (text.empty()) text = "unknown error";
    Logger_LogError(logger, "htmlHighlight/tidySaveBuffer", rc, "Unable to save reapired HTML file %s: %.*s", inputPath,
                    static_cast<int>(text.size()), text.c_str());
    tidyBufFree(&xhtml);
    tidyBufFree(&errors);
    tidyRelease(tidy);
    return -1;
  }

  HighlightState state;
  // Leaves room for about one eighth of growth from spans and entities before the string must
  // reallocate.
  state.output.reserve(xhtml.size + xhtml.size / 8 + 1);
  for (int i = 0; words != nullptr && i < wordCount; ++i) {
    // Null and empty words are skipped. Each word is lowered once, and duplicates collapse in the
    // set. A word containing a space can never match, because text words never hold one.
    if (words[i] == nullptr || words[i][0] == '\0') continue;
    state.hits.insert(baselib::lowerCopy(words[i]));
  }
  state.logger = logger;

  // The whole document is parsed in one call below (isFinal 1), since Tidy's output is already in
  // memory.
  XML_Parser parser = XML_ParserCreate(nullptr);
  state.parser = parser;
  XML_SetUserData(parser, &state);
  XML_SetDefaultHandler(parser, OnDefault);
  XML_SetCharacterDataHandler(parser, OnCharacterData);
  XML_SetCdataSectionHandler(parser, OnCdataStart, OnCdataEnd);
  XML_SetElementHandler(parser, OnStartElement, OnEndElement);

  int result = 0;
  if (XML_Parse(parser, reinterpret_cast<const char*>(xhtml.bp), static_cast<int>(xhtml.size), 1) == XML_STATUS_ERROR) {
    XML_Error code = XML_GetErrorCode(parser);
    Logger_LogError(logger, "htmlHighlight/XML_Parse", static_cast<int>(code), "Unable to parse XHTML as XML: %s",
                    XML_ErrorString(code));
    result = -1;
  }
  // Everything is freed on both paths. The file is written only after a clean parse, so a parse
  // failure leaves outputPath untouched.
  XML_ParserFree(parser);
  tidyBufFree(&xhtml);
  tidyBufFree(&errors);
  tidyRelease(tidy);
  // A failed write is only logged; the result stays 0, as the header promises.
  if (result == 0) WriteReplacing(logger, outputPath, state.output);
  return result;
}

}  // namespace hithighlight
