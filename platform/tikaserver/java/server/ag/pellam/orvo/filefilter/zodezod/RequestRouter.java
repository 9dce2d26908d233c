package ag.pellam.orvo.filefilter.zodezod;

import com.sun.net.httpserver.HttpExchange;
import com.sun.net.httpserver.HttpHandler;
import java.io.IOException;

/**
 * Dispatches on the exact path: a JDK context also receives every path that begins with its
 * own, so "/text" would otherwise take "/text+meta" as well.
 */
final class RequestRouter implements HttpHandler {
    /** The text paths; an interface so that the answer's failure handling can be tried on its own. */
    interface TextHandler {
        void handle(HttpExchange ex, boolean withProperties) throws IOException;
    }

    /**
     * Thrown out of handle() to make the JDK server drop the connection. Made ahead: it must
     * be at hand when the heap is exhausted.
     */
    private static final IOException DROP = new AnswerDropped();

    private final TextHandler text;

    RequestRouter(TextHandler text) {
        this.text = text;
    }

    @Override
    public void handle(HttpExchange ex) throws IOException {
        try {
            route(ex);
        } catch (Throwable e) {
            failed(ex, e);
            return;
        }
        ex.close();
    }

    private void route(HttpExchange ex) throws IOException {
        String method = ex.getRequestMethod();
        String path = ex.getRequestURI().getRawPath();
        Log.debug(method + " " + path + " from " + ex.getRemoteAddress());
        switch (path == null ? "" : path) {
            case "/status" -> {
                if (method.equals("GET") || method.equals("HEAD")) {
                    // No body: the adapter only looks at the status.
                    Responses.plain(ex, 200, "");
                } else {
                    notAllowed(ex, "GET, HEAD");
                }
            }
            case "/text", "/text+meta" -> {
                if (method.equals("PUT")) {
                    text.handle(ex, path.equals("/text+meta"));
                } else {
                    notAllowed(ex, "PUT");
                }
            }
            default -> Responses.plain(ex, 404, "Unknown path \"" + HeaderText.value(path == null ? "" : path)
                    + "\"; the server answers /status, /text and /text+meta\n");
        }
    }

    /**
     * Before the headers a failure is answered with 500. After them the answer cannot be
     * completed, and a client must not wait for the rest or take a part for the whole: the
     * connection is dropped. The JDK server drops it for an IOException from handle(), but
     * would keep it open for an Error, such as running out of memory.
     */
    private static void failed(HttpExchange ex, Throwable e) throws IOException {
        boolean headersSent = ex.getResponseCode() != -1;
        if (e instanceof IOException) {
            // the client went away or the connection broke; nothing left to answer
            quietLog(Log.DEBUG, "Answer not sent: ", e);
            throw DROP;
        }
        if (headersSent) {
            quietLog(Log.ERROR, "Answer broken off after its headers; connection dropped: ", e);
            throw DROP;
        }
        quietLog(Log.ERROR, "Request failed: ", e);
        try {
            Responses.plain(ex, 500, "Internal server error: " + e + "\n");
        } catch (Throwable again) {
            throw DROP;
        }
        ex.close();
    }

    private static void quietLog(int level, String what, Throwable e) {
        try {
            Log.log(level, what + e);
        } catch (Throwable ignored) {
            // logging needs memory too; the connection is dropped all the same
        }
    }

    private static void notAllowed(HttpExchange ex, String allow) throws IOException {
        ex.getResponseHeaders().set("Allow", allow);
        Responses.plain(ex, 405, "Method " + ex.getRequestMethod() + " not allowed; use " + allow + "\n");
    }

    private static final class AnswerDropped extends IOException {
        private static final long serialVersionUID = 1L;

        AnswerDropped() {
            super("Answer dropped");
        }

        @Override
        public synchronized Throwable fillInStackTrace() {
            // one shared instance: a stack trace would name the wrong request
            return this;
        }
    }
}
