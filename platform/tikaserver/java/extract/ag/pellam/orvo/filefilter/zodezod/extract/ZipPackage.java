package ag.pellam.orvo.filefilter.zodezod.extract;

import java.io.IOException;
import java.io.InputStream;
import java.util.ArrayDeque;
import java.util.Deque;
import java.util.zip.ZipEntry;
import java.util.zip.ZipException;
import java.util.zip.ZipFile;
import org.xml.sax.SAXException;
import org.xml.sax.helpers.DefaultHandler;

/** The parts of a ZIP-based office document, read through its central directory. */
final class ZipPackage implements AutoCloseable {
    private final ZipFile zip;
    private final Budget budget;

    /** Parts are inflated within the budget: a small package can hold parts of any size. */
    ZipPackage(Document doc, Budget budget) throws IOException, ExtractionException {
        this.budget = budget;
        try {
            zip = new ZipFile(doc.asFile().toFile());
        } catch (ZipException e) {
            throw new ExtractionException(Extraction.DAMAGED + "not a readable ZIP package (" + e.getMessage() + ")", e);
        }
    }

    boolean has(String part) {
        return zip.getEntry(part) != null;
    }

    /** Parses a part; false when the package has no such part. */
    boolean parse(String part, DefaultHandler handler) throws IOException, SAXException {
        ZipEntry e = zip.getEntry(part);
        if (e == null) {
            return false;
        }
        try (InputStream in = new GuardedInputStream(zip.getInputStream(e), budget)) {
            SafeXml.parse(in, handler);
        }
        return true;
    }

    /** A short text part (such as "mimetype"), or null. */
    String text(String part, int limit) throws IOException {
        ZipEntry e = zip.getEntry(part);
        if (e == null) {
            return null;
        }
        try (InputStream in = new GuardedInputStream(zip.getInputStream(e), budget)) {
            return new String(in.readNBytes(limit), java.nio.charset.StandardCharsets.UTF_8).strip();
        }
    }

    /**
     * Resolves a relationship target against the folder of the part that names it, as the
     * package conventions say ("/x" is from the root, ".." goes up).
     */
    static String resolve(String sourcePart, String target) {
        String base;
        if (target.startsWith("/")) {
            base = "";
        } else {
            int slash = sourcePart.lastIndexOf('/');
            base = slash < 0 ? "" : sourcePart.substring(0, slash);
        }
        Deque<String> parts = new ArrayDeque<>();
        for (String s : (base + "/" + target).split("/")) {
            if (s.isEmpty() || s.equals(".")) {
                continue;
            }
            if (s.equals("..")) {
                parts.pollLast();
            } else {
                parts.addLast(s);
            }
        }
        return String.join("/", parts);
    }

    /** The relationship part of a part: "word/document.xml" gives "word/_rels/document.xml.rels". */
    static String relsOf(String part) {
        int slash = part.lastIndexOf('/');
        return slash < 0 ? "_rels/" + part + ".rels"
                : part.substring(0, slash) + "/_rels/" + part.substring(slash + 1) + ".rels";
    }

    @Override
    public void close() throws IOException {
        zip.close();
    }
}
