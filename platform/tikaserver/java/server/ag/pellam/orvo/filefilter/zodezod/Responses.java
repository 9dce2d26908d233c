package ag.pellam.orvo.filefilter.zodezod;

import com.sun.net.httpserver.HttpExchange;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.CharsetEncoder;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;

/** Writing answers. */
final class Responses {
    static final String TEXT_PLAIN = "text/plain; charset=UTF-8";
    private static final int CHUNK = 64 * 1024;

    private Responses() {
    }

    /** An answer with a short text body; for errors the text says why. */
    static void plain(HttpExchange ex, int status, String text) throws IOException {
        body(ex, status, text.getBytes(StandardCharsets.UTF_8));
    }

    static void body(HttpExchange ex, int status, byte[] body) throws IOException {
        ex.getResponseHeaders().set("Content-Type", TEXT_PLAIN);
        boolean head = "HEAD".equals(ex.getRequestMethod());
        // -1 tells the JDK server that there is no body
        ex.sendResponseHeaders(status, head || body.length == 0 ? -1 : body.length);
        if (!head && body.length > 0) {
            try (OutputStream os = ex.getResponseBody()) {
                os.write(body);
            }
        }
    }

    /**
     * A text body in UTF-8, encoded a piece at a time: the text can be too large to copy. The
     * length goes ahead, so that an answer cut short by a failure is seen as broken, never as
     * a whole answer.
     */
    static void text(HttpExchange ex, int status, CharSequence text) throws IOException {
        ex.getResponseHeaders().set("Content-Type", TEXT_PLAIN);
        long length = utf8Length(text);
        ex.sendResponseHeaders(status, length == 0 ? -1 : length);
        if (length == 0) {
            return;
        }
        OutputStream os = ex.getResponseBody();
        // unpaired surrogates become '?', as String.getBytes makes them
        CharsetEncoder encoder = StandardCharsets.UTF_8.newEncoder()
                .onMalformedInput(CodingErrorAction.REPLACE)
                .onUnmappableCharacter(CodingErrorAction.REPLACE);
        CharBuffer in = CharBuffer.wrap(text);
        ByteBuffer buf = ByteBuffer.allocate(CHUNK);
        while (encoder.encode(in, buf, true).isOverflow()) {
            drain(buf, os);
        }
        while (encoder.flush(buf).isOverflow()) {
            drain(buf, os);
        }
        drain(buf, os);
        // not in a finally: closing a part-written answer would leave the connection waiting
        os.close();
    }

    private static void drain(ByteBuffer buf, OutputStream os) throws IOException {
        os.write(buf.array(), 0, buf.position());
        buf.clear();
    }

    /** Bytes of the text in UTF-8, an unpaired surrogate counted as the one byte of '?'. */
    static long utf8Length(CharSequence s) {
        long n = 0;
        int len = s.length();
        for (int i = 0; i < len; i++) {
            char c = s.charAt(i);
            if (c < 0x80) {
                n += 1;
            } else if (c < 0x800) {
                n += 2;
            } else if (Character.isHighSurrogate(c) && i + 1 < len && Character.isLowSurrogate(s.charAt(i + 1))) {
                n += 4;
                i++;
            } else if (Character.isSurrogate(c)) {
                n += 1;
            } else {
                n += 3;
            }
        }
        return n;
    }
}
