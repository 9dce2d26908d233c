package ag.pellam.orvo.filefilter.zodezod.extract;

import java.io.IOException;
import java.io.Writer;
import java.util.List;
import org.apache.pdfbox.io.MemoryUsageSetting;
import org.apache.pdfbox.pdmodel.PDDocument;
import org.apache.pdfbox.pdmodel.PDDocumentInformation;
import org.apache.pdfbox.pdmodel.PDPage;
import org.apache.pdfbox.pdmodel.encryption.InvalidPasswordException;
import org.apache.pdfbox.text.PDFTextStripper;
import org.apache.pdfbox.text.TextPosition;

/** PDF through PDFBox. */
final class PdfReader implements Reader {
    static final String TYPE = "application/pdf";

    @Override
    public void read(Document doc, Budget budget, TextBuffer out, Metadata md) throws Exception {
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
            PDFTextStripper stripper = new GuardedStripper(budget);
            stripper.setLineSeparator("\n");
            stripper.writeText(pdf, new BufferWriter(out));
        }
    }

    /** Checks the budget on every page and every piece of text. */
    private static final class GuardedStripper extends PDFTextStripper {
        private final Budget budget;

        GuardedStripper(Budget budget) throws IOException {
            this.budget = budget;
        }

        @Override
        protected void startPage(PDPage page) throws IOException {
            budget.check();
            super.startPage(page);
        }

        @Override
        protected void processTextPosition(TextPosition text) {
            budget.check();
            super.processTextPosition(text);
        }

        @Override
        protected void writeString(String text, List<TextPosition> positions) throws IOException {
            budget.check();
            super.writeString(text, positions);
        }
    }

    /** The stripper's output straight into the text, which keeps to its length limit. */
    private static final class BufferWriter extends Writer {
        private final TextBuffer out;

        BufferWriter(TextBuffer out) {
            this.out = out;
        }

        @Override
        public void write(char[] cbuf, int off, int len) {
            out.append(cbuf, off, len);
        }

        @Override
        public void write(String s, int off, int len) {
            out.append(s.subSequence(off, off + len));
        }

        @Override
        public void flush() {
        }

        @Override
        public void close() {
        }
    }
}
