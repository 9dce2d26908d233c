package ag.pellam.orvo.filefilter.zodezod;

import com.sun.net.httpserver.HttpExchange;
import com.sun.net.httpserver.HttpHandler;
import java.io.IOException;

/**
 * Dispatches on the exact path: a JDK context also receives every path that begins with its
 * own, so "/text" would otherwise take "/text+meta" as well.
 */
final class RequestRouter implements HttpHandler {
    private final TextRequest text;

    RequestRouter(TextRequest text) {
        this.text = text;
    }

    @Override
    public void handle(HttpExchange ex) {
        try {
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
        } catch (IOException e) {
            // the client went away; nothing left to answer
            Log.debug("Answer not sent: " + e);
        } catch (RuntimeException | Error e) {
            Log.error("Request failed: " + e);
            try {
                Responses.plain(ex, 500, "Internal server error: " + e + "\n");
            } catch (IOException | RuntimeException ignored) {
                // headers may already be out
            }
        } finally {
            ex.close();
        }
    }

    private static void notAllowed(HttpExchange ex, String allow) throws IOException {
        ex.getResponseHeaders().set("Allow", allow);
        Responses.plain(ex, 405, "Method " + ex.getRequestMethod() + " not allowed; use " + allow + "\n");
    }
}
