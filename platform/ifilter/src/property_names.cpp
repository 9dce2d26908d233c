// Canonical names of the document properties this system reads.
#include "ifilter/runtime.h"
#include "ifilter/utf16.h"

namespace ifilter {
namespace {

// Points at the shared set id constants instead of copying them.
struct NamedProperty {
  const Guid* set;
  uint32_t pid;
  const char* name;
};

// Property numbers repeat across sets: 2 is the title in the summary set and the category in the
// document summary set. An entry therefore matches only when both set and number agree.
constexpr NamedProperty kNames[] = {
    {&FMTID_SummaryInformation, PIDSI_TITLE, "System.Title"},
    {&FMTID_SummaryInformation, PIDSI_SUBJECT, "System.Subject"},
    {&FMTID_SummaryInformation, PIDSI_AUTHOR, "System.Author"},
    {&FMTID_SummaryInformation, PIDSI_KEYWORDS, "System.Keywords"},
    {&FMTID_SummaryInformation, PIDSI_COMMENTS, "System.Comment"},
    {&FMTID_SummaryInformation, PIDSI_TEMPLATE, "System.Document.Template"},
    {&FMTID_SummaryInformation, PIDSI_LASTAUTHOR, "System.Document.LastAuthor"},
    {&FMTID_SummaryInformation, PIDSI_REVNUMBER, "System.Document.RevisionNumber"},
    {&FMTID_SummaryInformation, PIDSI_EDITTIME, "System.Document.TotalEditingTime"},
    {&FMTID_SummaryInformation, PIDSI_CREATE_DTM, "System.Document.DateCreated"},
    {&FMTID_SummaryInformation, PIDSI_LASTSAVE_DTM, "System.Document.DateSaved"},
    {&FMTID_SummaryInformation, PIDSI_PAGECOUNT, "System.Document.PageCount"},
    {&FMTID_SummaryInformation, PIDSI_WORDCOUNT, "System.Document.WordCount"},
    {&FMTID_SummaryInformation, PIDSI_CHARCOUNT, "System.Document.CharacterCount"},
    {&FMTID_SummaryInformation, PIDSI_APPNAME, "System.ApplicationName"},
    {&FMTID_DocSummaryInformation, PIDDSI_CATEGORY, "System.Category"},
    {&FMTID_DocSummaryInformation, PIDDSI_LINECOUNT, "System.Document.LineCount"},
    {&FMTID_DocSummaryInformation, PIDDSI_PARCOUNT, "System.Document.ParagraphCount"},
    {&FMTID_DocSummaryInformation, PIDDSI_COMPANY, "System.Company"},
};

}  // namespace

// Searches the table in order. On a miss, *name is left unchanged and TYPE_E_ELEMENTNOTFOUND is
// returned.
HRESULT PSGetNameFromPropertyKey(const PropertyKey& key, std::u16string* name) {
  if (name == nullptr) return E_POINTER;
  for (const NamedProperty& entry : kNames) {
    if (entry.pid == key.pid && *entry.set == key.fmtid) {
      *name = Utf8ToUtf16(entry.name);
      return S_OK;
    }
  }
  return TYPE_E_ELEMENTNOTFOUND;
}

}  // namespace ifilter
