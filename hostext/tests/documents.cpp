/*
 * Builds small documents in HTML, RTF, PDF, DOCX and ODT from one DocumentText, so that tests can
 * check that the same body, title and author come out of every format. Each field is pasted into
 * the markup as it stands, with no escaping, so a body holding markup, PDF string delimiters or
 * XML special characters would change the document's structure. The two package formats go through
 * the local zip helper, which keeps its members in the order given. MakePdf builds its
 * cross-reference table from the byte offsets it records while it appends the objects.
 */
#include "documents.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zip_writer.h"

namespace hosttest {

namespace {

// A ZIP archive of stored members, in order.
std::string zip(const std::vector<std::pair<std::string, std::string>>& members) {
  std::vector<testsupport::ZipMember> stored;
  for (const auto& [name, data] : members) stored.emplace_back(name, data, false);
  return testsupport::ZipArchive(stored);
}

}  // namespace

// The title sits in the head's title element, the author in a meta element named author, and the
// body in a single paragraph.
std::string MakeHtml(const DocumentText& d) {
  return "<!DOCTYPE html>\n<html><head><title>" + d.title + "</title><meta name=\"author\" content=\"" + d.author +
         "\"></head><body><p>" + d.body + "</p></body></html>\n";
}

std::string MakeRtf(const DocumentText& d) {
  // Title and author go into the RTF info group; the body follows a single font table entry and
  // one paragraph.
  return "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Helvetica;}}{\\info{\\title " + d.title + "}{\\author " + d.author +
         "}}\\f0\\pard " + d.body + "\\par}\n";
}

std::string MakePdf(const DocumentText& d) {
  // The body is drawn as one line of text in 14-point F1 at 72,720; the stream's byte size is
  // written into /Length below, so the stream must not change after this line.
  std::string stream = "BT /F1 14 Tf 72 720 Td (" + d.body + ") Tj ET\n";
  // Objects are numbered by their position from 1: catalog 1, pages 2, page 3, content 4, font 5,
  // info 6. The "2 0 R", "4 0 R" and "5 0 R" references and the trailer's /Root 1 and /Info 6
  // depend on this order, so inserting an object renumbers everything after it.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "endstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Title (" + d.title + ") /Author (" + d.author + ") >>",
  };
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the "N 0 obj" header is appended, because the xref entry must
    // point at that header; the first object starts at 9, the length of "%PDF-1.4\n".
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  // The subsection starts at object 0 and counts the objects plus one, 7 here, because object 0 is
  // the free-list head written on the same line.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    // Each entry is exactly 20 bytes, a ten-digit offset, generation 00000, type n and a space
    // before the newline; offset 9 gives "0000000009 00000 n \n".
    snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  // startxref gives the byte offset of the "xref" keyword saved above, and /Size repeats the entry
  // count of 7.
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R /Info 6 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string MakeDocx(const DocumentText& d) {
  // Declares the defaults for .rels and .xml parts, plus overrides that give the main document and
  // the core properties their content types.
  const std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/word/document.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
      "<Override PartName=\"/docProps/core.xml\" "
      "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
      "</Types>";
  const std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"word/document.xml\"/>"
      "<Relationship Id=\"rId2\" "
      "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
      "Target=\"docProps/core.xml\"/></Relationships>";
  const std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>" +
      d.body + "</w:t></w:r></w:p></w:body></w:document>";
  const std::string core =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>" +
      d.title + "</dc:title><dc:creator>" + d.author + "</dc:creator></cp:coreProperties>";
  return zip({{"[Content_Types].xml", types},
              {"_rels/.rels", rels},
              {"word/document.xml", document},
              {"docProps/core.xml", core}});
}

std::string MakeOdt(const DocumentText& d) {
  const std::string manifest =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
      "manifest:version=\"1.2\">"
      "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>"
      "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
      "<manifest:file-entry manifest:full-path=\"meta.xml\" manifest:media-type=\"text/xml\"/>"
      "</manifest:manifest>";
  const std::string content =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\">"
      "<office:body><office:text><text:p>" +
      d.body + "</text:p></office:text></office:body></office:document-content>";
  // The author is written twice, as the initial creator and as dc:creator.
  const std::string meta =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document-meta xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "office:version=\"1.2\"><office:meta><dc:title>" +
      d.title + "</dc:title><meta:initial-creator>" + d.author + "</meta:initial-creator><dc:creator>" + d.author +
      "</dc:creator></office:meta></office:document-meta>";
  // The mimetype member comes first, ahead of the manifest, holding the ODF text media type.
  return zip({{"mimetype", "application/vnd.oasis.opendocument.text"},
              {"META-INF/manifest.xml", manifest},
              {"content.xml", content},
              {"meta.xml", meta}});
}

}  // namespace hosttest
