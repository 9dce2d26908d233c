package ag.pellam.orvo.filefilter.zodezod.extract;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.Locale;
import java.util.Set;

/** Picks the reader for a document from its first bytes, then its content type and name. */
public final class Extraction {
    private static final byte[] OLE2 = {(byte) 0xD0, (byte) 0xCF, 0x11, (byte) 0xE0, (byte) 0xA1, (byte) 0xB1, 0x1A,
        (byte) 0xE1};
    private static final Set<String> FLAT_ODF = Set.of("fodt", "fods", "fodp", "fodg");
    private static final Set<String> HTML_EXT = Set.of("html", "htm", "xhtml");

    private Extraction() {
    }

    /** Text and properties of a document; the failure says why it cannot be read. */
    public static Result extract(Document doc) throws ExtractionException {
        Metadata md = new Metadata();
        StringBuilder out = new StringBuilder();
        Reader reader;
        try {
            reader = readerFor(doc);
        } catch (IOException e) {
            throw new ExtractionException("The document cannot be read: " + e.getMessage(), e);
        }
        try {
            reader.read(doc, out, md);
        } catch (ExtractionException e) {
            throw e;
        } catch (Exception e) {
            throw new ExtractionException(describe(e), e);
        }
        if (!doc.name().isEmpty()) {
            md.add(Props.RESOURCE_NAME, doc.name());
        }
        return new Result(out.toString(), md);
    }

    private static String describe(Throwable e) {
        String what = e.getClass().getSimpleName();
        return e.getMessage() == null ? "The document cannot be read (" + what + ")"
                : "The document cannot be read (" + what + "): " + e.getMessage();
    }

    static Reader readerFor(Document doc) throws IOException, ExtractionException {
        byte[] head = doc.head(2048);
        String type = doc.contentType().toLowerCase(Locale.ROOT);
        String ext = doc.extension();
        if (startsWith(head, OLE2)) {
            return new OleReader();
        }
        if (startsWith(head, "PK\u0003\u0004".getBytes(StandardCharsets.ISO_8859_1))) {
            return zipReader(doc);
        }
        String start = new String(head, StandardCharsets.ISO_8859_1);
        // Some producers put bytes before the PDF header; a text that merely mentions it is no PDF.
        int pdf = start.indexOf("%PDF-");
        if (pdf == 0 || (pdf > 0 && pdf < 1024 && (ext.equals("pdf") || type.contains("pdf")))) {
            return new PdfReader();
        }
        if (start.startsWith("{\\rtf")) {
            return new RtfReader();
        }
        if (!looksLikeText(head)) {
            throw new ExtractionException("Unsupported document type"
                    + (type.isEmpty() ? "" : " \"" + doc.contentType() + "\"") + ": no text reader for this content");
        }
        String lower = start.toLowerCase(Locale.ROOT).stripLeading();
        if (FLAT_ODF.contains(ext) || (lower.startsWith("<?xml") && lower.contains("<office:document"))) {
            return new OdfReader(true);
        }
        if (type.startsWith("text/html") || type.startsWith("application/xhtml") || HTML_EXT.contains(ext)
                || lower.startsWith("<!doctype html") || lower.startsWith("<html")) {
            return new HtmlReader();
        }
        return new PlainTextReader();
    }

    private static Reader zipReader(Document doc) throws IOException, ExtractionException {
        try (ZipPackage pkg = new ZipPackage(doc)) {
            if (pkg.has("[Content_Types].xml")) {
                return new OoxmlReader();
            }
            String mime = pkg.text("mimetype", 256);
            if (mime != null && mime.startsWith("application/vnd.oasis.opendocument.")) {
                return new OdfReader(false);
            }
        }
        throw new ExtractionException("Unsupported ZIP package: neither Office Open XML nor OpenDocument");
    }

    private static boolean startsWith(byte[] b, byte[] prefix) {
        if (b.length < prefix.length) {
            return false;
        }
        for (int i = 0; i < prefix.length; i++) {
            if (b[i] != prefix[i]) {
                return false;
            }
        }
        return true;
    }

    /** Text has no NUL bytes, unless it is UTF-16 with its byte order mark. */
    private static boolean looksLikeText(byte[] head) {
        if (TextDecoding.bomCharset(head) != null) {
            return true;
        }
        for (byte b : head) {
            if (b == 0) {
                return false;
            }
        }
        return true;
    }
}
