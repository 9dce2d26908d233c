package ag.pellam.orvo.filefilter.zodezod;

import ag.pellam.orvo.filefilter.zodezod.extract.Document;
import com.sun.net.httpserver.HttpExchange;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.ByteBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/** Takes the uploaded document of a request: in memory up to the size threshold, else in a temporary file. */
final class DocumentReceiver {
    private static final Pattern FILENAME = Pattern.compile(
            "filename\\s*=\\s*(?:\"([^\"]*)\"|([^;\\s]+))", Pattern.CASE_INSENSITIVE);

    private final Path workDir;
    private final long threshold;

    DocumentReceiver(Path workDir, long threshold) {
        this.workDir = workDir;
        this.threshold = threshold;
    }

    Document receive(HttpExchange ex) throws IOException {
        String name = fileName(ex.getRequestHeaders().getFirst("Content-Disposition"));
        String type = ex.getRequestHeaders().getFirst("Content-Type");
        ByteArrayOutputStream mem = new ByteArrayOutputStream();
        byte[] buf = new byte[65536];
        try (InputStream in = ex.getRequestBody()) {
            int n;
            while ((n = in.read(buf)) > 0) {
                if ((long) mem.size() + n > threshold) {
                    return spool(in, mem, buf, n, name, type);
                }
                mem.write(buf, 0, n);
            }
        }
        return Document.inMemory(mem.toByteArray(), workDir, name, type);
    }

    private Document spool(InputStream in, ByteArrayOutputStream mem, byte[] buf, int pending, String name,
            String type) throws IOException {
        Path file = Files.createTempFile(workDir, "doc-", ".tmp");
        try (OutputStream out = Files.newOutputStream(file)) {
            mem.writeTo(out);
            out.write(buf, 0, pending);
            in.transferTo(out);
        } catch (IOException e) {
            Files.deleteIfExists(file);
            throw e;
        }
        Log.debug("Document of " + Files.size(file) + " bytes kept in a temporary file");
        return Document.inTempFile(file, workDir, name, type);
    }

    /**
     * The file name of "attachment; filename=..." with its percent escapes decoded (UTF-8,
     * else windows-1252) and without the folders of the sender's path; "" when there is none.
     */
    static String fileName(String disposition) {
        if (disposition == null) {
            return "";
        }
        Matcher m = FILENAME.matcher(disposition);
        if (!m.find()) {
            return "";
        }
        String raw = m.group(1) != null ? m.group(1) : m.group(2);
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        for (int i = 0; i < raw.length(); i++) {
            char c = raw.charAt(i);
            int hi = i + 2 < raw.length() ? Character.digit(raw.charAt(i + 1), 16) : -1;
            int lo = i + 2 < raw.length() ? Character.digit(raw.charAt(i + 2), 16) : -1;
            if (c == '%' && hi >= 0 && lo >= 0) {
                bytes.write(hi * 16 + lo);
                i += 2;
            } else {
                bytes.write(c < 256 ? c : '?');
            }
        }
        String decoded;
        try {
            decoded = StandardCharsets.UTF_8.newDecoder().onMalformedInput(CodingErrorAction.REPORT)
                    .decode(ByteBuffer.wrap(bytes.toByteArray())).toString();
        } catch (CharacterCodingException e) {
            decoded = bytes.toString(java.nio.charset.Charset.forName("windows-1252"));
        }
        int cut = Math.max(decoded.lastIndexOf('/'), decoded.lastIndexOf('\\'));
        return decoded.substring(cut + 1);
    }
}
