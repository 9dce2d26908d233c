package ag.pellam.orvo.filefilter.zodezod;

import com.sun.net.httpserver.HttpExchange;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;

/** Writing answers. */
final class Responses {
    static final String TEXT_PLAIN = "text/plain; charset=UTF-8";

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
}
