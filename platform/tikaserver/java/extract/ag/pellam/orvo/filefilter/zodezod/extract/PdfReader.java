package ag.pellam.orvo.filefilter.zodezod.extract;

import org.apache.pdfbox.io.MemoryUsageSetting;
import org.apache.pdfbox.pdmodel.PDDocument;
import org.apache.pdfbox.pdmodel.PDDocumentInformation;
import org.apache.pdfbox.pdmodel.encryption.InvalidPasswordException;
import org.apache.pdfbox.text.PDFTextStripper;

/** PDF through PDFBox. */
final class PdfReader implements Reader {
    static final String TYPE = "application/pdf";

    @Override
    public void read(Document doc, StringBuilder out, Metadata md) throws Exception {
        md.add(Props.CONTENT_TYPE, TYPE);
        // Scratch data of large documents goes to files, not the heap.
        MemoryUsageSetting scratch = MemoryUsageSetting.setupMixed(16L << 20)
                .setTempDir(doc.asFile().getParent().toFile());
        PDDocument pdf;
        try {
            pdf = PDDocument.load(doc.asFile().toFile(), "", scratch);
        } catch (InvalidPasswordException e) {
            throw new ExtractionException("The PDF document is password protected", e);
        }
        try (pdf) {
            PDDocumentInformation info = pdf.getDocumentInformation();
            if (info != null) {
                md.add(Props.TITLE, info.getTitle());
                md.add(Props.CREATOR, info.getAuthor());
                md.add(Props.SUBJECT, info.getSubject());
                md.add(Props.KEYWORDS, info.getKeywords());
                md.add(Props.CREATOR_TOOL, info.getCreator());
                md.add(Props.PDF_PRODUCER, info.getProducer());
                md.add(Props.CREATED, Dates.format(info.getCreationDate()));
                md.add(Props.MODIFIED, Dates.format(info.getModificationDate()));
            }
            md.add(Props.PDF_VERSION, Float.toString(pdf.getVersion()));
            md.add(Props.PDF_ENCRYPTED, Boolean.toString(pdf.isEncrypted()));
            md.addCount(Props.PDF_PAGES, pdf.getNumberOfPages());
            PDFTextStripper stripper = new PDFTextStripper();
            stripper.setLineSeparator("\n");
            out.append(stripper.getText(pdf));
        }
    }
}
