package ag.pellam.orvo.filefilter.zodezod.extract;

import org.apache.poi.POIDocument;
import org.apache.poi.hpsf.DocumentSummaryInformation;
import org.apache.poi.hpsf.SummaryInformation;
import org.apache.poi.hslf.usermodel.HSLFSlideShow;
import org.apache.poi.hssf.extractor.ExcelExtractor;
import org.apache.poi.hssf.usermodel.HSSFWorkbook;
import org.apache.poi.hwpf.HWPFDocument;
import org.apache.poi.hwpf.extractor.WordExtractor;
import org.apache.poi.poifs.filesystem.DirectoryNode;
import org.apache.poi.poifs.filesystem.POIFSFileSystem;
import org.apache.poi.sl.extractor.SlideShowExtractor;

/** Word 97 (.doc), Excel 97 (.xls) and PowerPoint 97 (.ppt) through POI, with their summary properties. */
final class OleReader implements Reader {
    @Override
    public void read(Document doc, Budget budget, TextBuffer out, Metadata md) throws Exception {
        try (POIFSFileSystem fs = new POIFSFileSystem(doc.asFile().toFile(), true)) {
            DirectoryNode root = fs.getRoot();
            if (root.hasEntry("EncryptionInfo")) {
                throw new ExtractionException("The Office document is password protected");
            }
            if (root.hasEntry("WordDocument")) {
                md.add(Props.CONTENT_TYPE, "application/msword");
                try (HWPFDocument word = new HWPFDocument(root)) {
                    summary(word, md);
                    try (WordExtractor ex = new WordExtractor(word)) {
                        out.append(ex.getText());
                    }
                }
            } else if (root.hasEntry("Workbook") || root.hasEntry("WORKBOOK") || root.hasEntry("Book")) {
                md.add(Props.CONTENT_TYPE, "application/vnd.ms-excel");
                try (HSSFWorkbook book = new HSSFWorkbook(root, true)) {
                    summary(book, md);
                    try (ExcelExtractor ex = new ExcelExtractor(book)) {
                        ex.setIncludeSheetNames(true);
                        ex.setFormulasNotResults(false);
                        ex.setIncludeBlankCells(false);
                        ex.setIncludeHeadersFooters(false);
                        out.append(ex.getText());
                    }
                }
            } else if (root.hasEntry("PowerPoint Document")) {
                md.add(Props.CONTENT_TYPE, "application/vnd.ms-powerpoint");
                try (HSLFSlideShow show = new HSLFSlideShow(root)) {
                    summary(show.getSlideShowImpl(), md);
                    md.addCount(Props.SLIDE_COUNT, show.getSlides().size());
                    try (SlideShowExtractor<?, ?> ex = new SlideShowExtractor<>(show)) {
                        ex.setSlidesByDefault(true);
                        ex.setNotesByDefault(false);
                        out.append(ex.getText());
                    }
                }
            } else {
                throw new ExtractionException("Unsupported OLE2 document (no Word, Excel or PowerPoint stream)");
            }
        }
    }

    private static void summary(POIDocument doc, Metadata md) {
        SummaryInformation si = doc.getSummaryInformation();
        if (si != null) {
            md.add(Props.TITLE, si.getTitle());
            md.add(Props.CREATOR, si.getAuthor());
            md.add(Props.SUBJECT, si.getSubject());
            md.add(Props.KEYWORDS, si.getKeywords());
            md.add(Props.DESCRIPTION, si.getComments());
            md.add(Props.LAST_AUTHOR, si.getLastAuthor());
            md.add(Props.CREATED, Dates.format(si.getCreateDateTime()));
            md.add(Props.MODIFIED, Dates.format(si.getLastSaveDateTime()));
            md.add(Props.APPLICATION, si.getApplicationName());
            md.add(Props.REVISION, si.getRevNumber());
            md.add(Props.TEMPLATE, si.getTemplate());
            md.addCount(Props.PAGE_COUNT, si.getPageCount());
            md.addCount(Props.WORD_COUNT, si.getWordCount());
            md.addCount(Props.CHARACTER_COUNT, si.getCharCount());
        }
        DocumentSummaryInformation dsi = doc.getDocumentSummaryInformation();
        if (dsi != null) {
            md.add(Props.COMPANY, dsi.getCompany());
            md.add(Props.MANAGER, dsi.getManager());
            md.add(Props.CATEGORY, dsi.getCategory());
            if (md.get(Props.SLIDE_COUNT) == null) {
                md.addCount(Props.SLIDE_COUNT, dsi.getSlideCount());
            }
        }
    }
}
