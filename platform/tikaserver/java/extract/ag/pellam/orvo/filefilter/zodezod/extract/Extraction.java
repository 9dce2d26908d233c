package ag.pellam.orvo.filefilter.zodezod.extract;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.Charset;
import java.nio.charset.CharsetDecoder;
import java.nio.charset.CoderResult;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.util.Locale;
import java.util.Set;

/** Picks the reader for a document from its first bytes, then its content type and name. */
public final class Extraction {
    private static final byte[] OLE2 = {(byte) 0xD0, (byte) 0xCF, 0x11, (byte) 0xE0, (byte) 0xA1, (byte) 0xB1, 0x1A,
        (byte) 0xE1};
    private static final Set<String> FLAT_ODF = Set.of("fodt", "fods", "fodp", "fodg");
    private static final Set<String> HTML_EXT = Set.of("html", "htm", "xhtml");
    /** Bytes looked at to tell text from other content. */
    private static final int TEXT_SAMPLE = 8192;
    static final String DAMAGED = "Unsupported or damaged document: ";

    private Extraction() {
    }

    /** Text and properties of a document; the failure says why it cannot be read. */
    public static Result extract(Document doc, Budget budget) throws ExtractionException {
        Metadata md = new Metadata();
        TextBuffer out = new TextBuffer(budget);
        try {
            Reader reader = readerFor(doc, budget);
            reader.read(doc, budget, out, md);
        } catch (ExtractionException e) {
            // a reader may have wrapped the stop in a failure of its own
            throw budget.stoppedReason() != null ? new ExtractionException(budget.stoppedReason(), e) : e;
        } catch (Exception e) {
            String stopped = stopReason(e, budget);
            throw new ExtractionException(stopped != null ? stopped : describe(e), e);
        }
        // a library may have swallowed the stop and carried on
        if (budget.stoppedReason() != null) {
            throw new ExtractionException(budget.stoppedReason());
        }
        if (!doc.name().isEmpty()) {
            md.add(Props.RESOURCE_NAME, doc.name());
        }
        return new Result(out.text(), md);
    }

    /** The reason when the failure comes from a stop, even wrapped by a parser; else null. */
    private static String stopReason(Throwable e, Budget budget) {
        for (Throwable t = e; t != null; t = t.getCause()) {
            if (t instanceof ExtractionStopped) {
                return t.getMessage();
            }
        }
        return budget.stoppedReason();
    }

    private static String describe(Throwable e) {
        String what = e.getClass().getSimpleName();
        return e.getMessage() == null ? "The document cannot be read (" + what + ")"
                : "The document cannot be read (" + what + "): " + e.getMessage();
    }

    static Reader readerFor(Document doc, Budget budget) throws IOException, ExtractionException {
        byte[] head = doc.head(TEXT_SAMPLE);
        String type = doc.contentType().toLowerCase(Locale.ROOT);
        String ext = doc.extension();
        if (startsWith(head, OLE2)) {
            return new OleReader();
        }
        if (startsWith(head, "PK\u0003\u0004".getBytes(StandardCharsets.ISO_8859_1))) {
            return zipReader(doc, budget);
        }
        String start = new String(head, 0, Math.min(head.length, 2048), StandardCharsets.ISO_8859_1);
        // Some producers put bytes before the PDF header; a text that merely mentions it is no PDF.
        int pdf = start.indexOf("%PDF-");
        if (pdf == 0 || (pdf > 0 && pdf < 1024 && (ext.equals("pdf") || type.contains("pdf")))) {
            return new PdfReader();
        }
        if (start.startsWith("{\\rtf")) {
            return new RtfReader();
        }
        String lower = start.toLowerCase(Locale.ROOT).stripLeading();
        boolean flatOdf = FLAT_ODF.contains(ext) || (lower.startsWith("<?xml") && lower.contains("<office:document"));
        String declared = declaredFormat(ext, type);
        if (declared != null && !flatOdf) {
            // Without its signature such a document is cut short or broken; its bytes are no text.
            throw new ExtractionException(DAMAGED + "the content is not " + declared + " as its "
                    + (declaredByName(ext) ? "name" : "content type") + " says");
        }
        if (!looksLikeText(head, head.length == TEXT_SAMPLE && doc.size() > TEXT_SAMPLE)) {
            throw new ExtractionException(DAMAGED + "the content is neither text nor a document format the server reads"
                    + (type.isEmpty() ? "" : " (content type \"" + doc.contentType() + "\")"));
        }
        if (flatOdf) {
            return new OdfReader(true);
        }
        if (type.startsWith("text/html") || type.startsWith("application/xhtml") || HTML_EXT.contains(ext)
                || lower.startsWith("<!doctype html") || lower.startsWith("<html")) {
            return new HtmlReader();
        }
        return new PlainTextReader();
    }

    /** The formats known by their first bytes, by extension. */
    private static String formatOfExtension(String ext) {
        return switch (ext) {
            case "pdf" -> "a PDF document";
            case "doc", "dot", "xls", "xlt", "ppt", "pot", "pps" -> "an Office 97 document";
            case "docx", "docm", "dotx", "dotm", "xlsx", "xlsm", "xltx", "xltm", "pptx", "pptm", "potx", "potm",
                    "ppsx", "ppsm" -> "an Office Open XML document";
            case "odt", "ods", "odp", "odg", "ott", "ots", "otp", "otg" -> "an OpenDocument package";
            case "rtf" -> "an RTF document";
            default -> null;
        };
    }

    private static boolean declaredByName(String ext) {
        return formatOfExtension(ext) != null;
    }

    /** The format that the name or content type claims, when it is one known by its first bytes; else null. */
    private static String declaredFormat(String ext, String type) {
        String byName = formatOfExtension(ext);
        if (byName != null) {
            return byName;
        }
        if (type.startsWith("application/pdf")) {
            return "a PDF document";
        }
        if (type.startsWith("application/msword") || type.startsWith("application/vnd.ms-")) {
            return "an Office document";
        }
        if (type.startsWith("application/vnd.openxmlformats-officedocument.")) {
            return "an Office Open XML document";
        }
        if (type.startsWith("application/vnd.oasis.opendocument.")) {
            return "an OpenDocument package";
        }
        if (type.startsWith("application/rtf") || type.startsWith("text/rtf")) {
            return "an RTF document";
        }
        return null;
    }

    private static Reader zipReader(Document doc, Budget budget) throws IOException, ExtractionException {
        try (ZipPackage pkg = new ZipPackage(doc, budget)) {
            if (pkg.has("[Content_Types].xml")) {
                return new OoxmlReader();
            }
            String mime = pkg.text("mimetype", 256);
            if (mime != null && mime.startsWith("application/vnd.oasis.opendocument.")) {
                return new OdfReader(false);
            }
        }
        throw new ExtractionException(DAMAGED + "a ZIP package that is neither Office Open XML nor OpenDocument");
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

    /**
     * Text is a sample that decodes as UTF-8, or as UTF-16 after its byte order mark, without
     * NUL characters; or one without control characters but tab, line feed, form feed and
     * carriage return, which leaves the bytes above 127 to a single-byte character set.
     * A sample cut from a longer document may end inside a character.
     */
    static boolean looksLikeText(byte[] sample, boolean cut) {
        Charset bom = TextDecoding.bomCharset(sample);
        if (bom == StandardCharsets.UTF_16LE || bom == StandardCharsets.UTF_16BE) {
            return decodesWithoutNul(sample, 2, bom, cut);
        }
        if (decodesWithoutNul(sample, 0, StandardCharsets.UTF_8, cut)) {
            return true;
        }
        for (byte b : sample) {
            if (isControl(b & 0xFF)) {
                return false;
            }
        }
        return true;
    }

    private static boolean decodesWithoutNul(byte[] b, int from, Charset cs, boolean cut) {
        CharsetDecoder decoder = cs.newDecoder()
                .onMalformedInput(CodingErrorAction.REPORT)
                .onUnmappableCharacter(CodingErrorAction.REPORT);
        CharBuffer chars = CharBuffer.allocate(b.length);
        ByteBuffer in = ByteBuffer.wrap(b, from, b.length - from);
        CoderResult r = decoder.decode(in, chars, !cut);
        if (r.isError() || (!cut && decoder.flush(chars).isError())) {
            return false;
        }
        // what is left undecoded of a cut sample is the start of one character
        if (in.remaining() >= 4) {
            return false;
        }
        chars.flip();
        for (int i = 0; i < chars.length(); i++) {
            if (chars.charAt(i) == 0) {
                return false;
            }
        }
        return true;
    }

    private static boolean isControl(int c) {
        return (c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r') || c == 0x7F;
    }
}
