package ag.pellam.orvo.filefilter.zodezod.extract;

import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;

/**
 * One uploaded document, held in memory or (above the size threshold) in a private
 * temporary file. Closing it removes any temporary file it made.
 */
public final class Document implements AutoCloseable {
    private final byte[] data;
    private Path file;
    private boolean ownsFile;
    private volatile boolean closed;
    private final Path workDir;
    private final String name;
    private final String contentType;

    private Document(byte[] data, Path file, boolean ownsFile, Path workDir, String name, String contentType) {
        this.data = data;
        this.file = file;
        this.ownsFile = ownsFile;
        this.workDir = workDir;
        this.name = name == null ? "" : name;
        this.contentType = contentType == null ? "" : contentType;
    }

    public static Document inMemory(byte[] data, Path workDir, String name, String contentType) {
        return new Document(data, null, false, workDir, name, contentType);
    }

    /** A document in a temporary file that this document now owns and deletes. */
    public static Document inTempFile(Path file, Path workDir, String name, String contentType) {
        return new Document(null, file, true, workDir, name, contentType);
    }

    /** The file name the client sent, or "". */
    public String name() {
        return name;
    }

    /** The content type the client sent, or "". */
    public String contentType() {
        return contentType;
    }

    /** The lower-case extension of the name without its dot, or "". */
    public String extension() {
        int slash = Math.max(name.lastIndexOf('/'), name.lastIndexOf('\\'));
        int dot = name.lastIndexOf('.');
        return dot > slash ? name.substring(dot + 1).toLowerCase(java.util.Locale.ROOT) : "";
    }

    public long size() throws IOException {
        return data != null ? data.length : Files.size(file);
    }

    public InputStream open() throws IOException {
        return data != null ? new ByteArrayInputStream(data) : Files.newInputStream(file);
    }

    /** The first bytes, at most n. */
    public byte[] head(int n) throws IOException {
        if (data != null) {
            return Arrays.copyOf(data, Math.min(n, data.length));
        }
        try (InputStream in = open()) {
            return in.readNBytes(n);
        }
    }

    /** All bytes, counted against the budget first; only for formats that are read whole anyway. */
    byte[] bytes(Budget budget) throws IOException {
        budget.expanded(size());
        return data != null ? data : Files.readAllBytes(file);
    }

    /** The document as a file, written to the work directory first when it is in memory. */
    public synchronized Path asFile() throws IOException {
        if (closed) {
            // a reader that outlived its request must not leave a new file behind
            throw new IOException("The document was closed");
        }
        if (file == null) {
            Path tmp = Files.createTempFile(workDir, "doc-", ".tmp");
            try {
                Files.write(tmp, data);
            } catch (IOException e) {
                Files.deleteIfExists(tmp);
                throw e;
            }
            file = tmp;
            ownsFile = true;
        }
        return file;
    }

    @Override
    public synchronized void close() throws IOException {
        closed = true;
        if (ownsFile && file != null) {
            Files.deleteIfExists(file);
        }
    }
}
