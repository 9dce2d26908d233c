package ag.pellam.orvo.filefilter.zodezod;

import com.sun.net.httpserver.HttpExchange;
import com.sun.net.httpserver.HttpServer;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.net.SocketTimeoutException;
import java.nio.charset.StandardCharsets;
import java.util.Locale;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;

/**
 * How the server ends an answer that fails: before its headers with a 500, after them by
 * dropping the connection, so that a client never waits for the rest of a body nor takes a
 * part of one for the whole. Runs the router in the JDK server and speaks raw HTTP to it.
 */
public final class AnswerFailureTest {
    /** Guards the test only: a client left waiting fails here instead of hanging the run. */
    private static final int CLIENT_TIMEOUT_MILLIS = 20000;
    private static int failures;

    private AnswerFailureTest() {
    }

    /** What the handler under test does with its exchange. */
    private interface Answer {
        void send(HttpExchange ex) throws IOException;
    }

    private static volatile Answer answer;

    public static void main(String[] args) throws Exception {
        Log.setLevel(Log.FATAL);
        HttpServer http = HttpServer.create(new InetSocketAddress(InetAddress.getByName("127.0.0.1"), 0), 0);
        ExecutorService workers = Executors.newFixedThreadPool(2);
        http.createContext("/", new RequestRouter((ex, withProperties) -> {
            ex.getRequestBody().readAllBytes();
            answer.send(ex);
        }));
        http.setExecutor(workers);
        http.start();
        int port = http.getAddress().getPort();
        try {
            failuresAfterTheHeadersDropTheConnection(port);
            failureBeforeTheHeadersIsAnswered(port);
            textIsSentAsUtf8WithItsExactLength(port);
        } finally {
            http.stop(0);
            workers.shutdownNow();
        }
        if (failures > 0) {
            System.err.println(failures + " check(s) failed");
            System.exit(1);
        }
        System.out.println("All checks passed");
    }

    private static void failuresAfterTheHeadersDropTheConnection(int port) throws IOException {
        String half = "x".repeat(50000);
        Object[][] cases = {
            // name, body length announced (0: chunked), failure after part of the body
            {"out of memory, fixed length", 100000L, new OutOfMemoryError("Java heap space")},
            {"runtime failure, fixed length", 100000L, new IllegalStateException("reader bug")},
            {"out of memory, chunked", 0L, new OutOfMemoryError("Java heap space")},
            {"stack overflow, chunked", 0L, new StackOverflowError()},
        };
        for (Object[] c : cases) {
            String name = (String) c[0];
            long length = (Long) c[1];
            Throwable failure = (Throwable) c[2];
            answer = ex -> {
                ex.sendResponseHeaders(200, length);
                OutputStream os = ex.getResponseBody();
                os.write(half.getBytes(StandardCharsets.US_ASCII));
                os.flush();
                throwUnchecked(failure);
            };
            Reply r = put(port);
            check(name + ": client not left waiting", !r.timedOut);
            check(name + ": status 200 was sent", r.status == 200);
            if (length > 0) {
                check(name + ": body shorter than announced", r.body.length < length);
            } else {
                check(name + ": chunked body has no last chunk", !r.endsChunked());
            }
            check(name + ": connection closed", r.closed);
        }
        // the server takes new requests after the dropped ones
        answer = ex -> Responses.plain(ex, 200, "fine");
        Reply ok = put(port);
        check("later request answered", ok.status == 200 && new String(ok.body, StandardCharsets.UTF_8).equals("fine"));
    }

    private static void failureBeforeTheHeadersIsAnswered(int port) throws IOException {
        answer = ex -> {
            throw new OutOfMemoryError("Java heap space");
        };
        Reply r = put(port);
        check("failure before the headers: not left waiting", !r.timedOut);
        check("failure before the headers: status 500", r.status == 500);
        check("failure before the headers: reason in the body",
                new String(r.body, StandardCharsets.UTF_8).contains("Java heap space"));
    }

    private static void textIsSentAsUtf8WithItsExactLength(int port) throws IOException {
        StringBuilder sb = new StringBuilder();
        // a pair split across the encoder's 64 KiB pieces, unpaired surrogates and all widths
        sb.append("a".repeat(65535)).append("\uD83D\uDE00").append("Grüße € ");
        sb.append('\uD800').append("z").append('\uDC00').append("end");
        sb.append("汉字".repeat(40000)).append('\uD83D');
        String text = sb.toString();
        byte[] expected = text.getBytes(StandardCharsets.UTF_8);
        answer = ex -> Responses.text(ex, 200, new StringBuilder(text));
        Reply r = put(port);
        check("text: status 200", r.status == 200);
        check("text: Content-Length is the UTF-8 length", r.contentLength == expected.length);
        check("text: body is the UTF-8 text", java.util.Arrays.equals(r.body, expected));
        check("text: length counted as encoded", Responses.utf8Length(text) == expected.length);
    }

    @SuppressWarnings("unchecked")
    private static <T extends Throwable> void throwUnchecked(Throwable t) throws T {
        throw (T) t;
    }

    private static void check(String what, boolean ok) {
        if (!ok) {
            failures++;
            System.err.println("FAILED: " + what);
        }
    }

    /** An answer as read from the socket up to its end or the connection's end. */
    private static final class Reply {
        int status;
        long contentLength = -1;
        boolean chunked;
        byte[] body = new byte[0];
        byte[] raw = new byte[0];
        boolean closed;
        boolean timedOut;

        boolean endsChunked() {
            String s = new String(raw, StandardCharsets.ISO_8859_1);
            return s.endsWith("\r\n0\r\n\r\n");
        }
    }

    private static Reply put(int port) throws IOException {
        Reply r = new Reply();
        try (Socket s = new Socket(InetAddress.getByName("127.0.0.1"), port)) {
            s.setSoTimeout(CLIENT_TIMEOUT_MILLIS);
            OutputStream out = s.getOutputStream();
            out.write(("PUT /text HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\n\r\nx")
                    .getBytes(StandardCharsets.US_ASCII));
            out.flush();
            InputStream in = s.getInputStream();
            String head = readHead(in);
            String[] lines = head.split("\r\n");
            r.status = Integer.parseInt(lines[0].split(" ")[1]);
            for (String line : lines) {
                String l = line.toLowerCase(Locale.ROOT);
                if (l.startsWith("content-length:")) {
                    r.contentLength = Long.parseLong(l.substring(15).strip());
                } else if (l.startsWith("transfer-encoding:") && l.contains("chunked")) {
                    r.chunked = true;
                }
            }
            ByteArrayOutputStream got = new ByteArrayOutputStream();
            byte[] buf = new byte[65536];
            try {
                int n;
                // a whole fixed-length answer ends at its length; anything else must end the connection
                while ((r.contentLength < 0 || got.size() < r.contentLength) && (n = in.read(buf)) > 0) {
                    got.write(buf, 0, n);
                    if (r.chunked && new String(got.toByteArray(), StandardCharsets.ISO_8859_1).endsWith("\r\n0\r\n\r\n")) {
                        break;
                    }
                }
                r.closed = r.contentLength >= 0 ? got.size() < r.contentLength : !r.chunked || !endsWithLastChunk(got);
            } catch (SocketTimeoutException e) {
                r.timedOut = true;
            } catch (IOException e) {
                // a reset also ends the answer visibly
                r.closed = true;
            }
            r.raw = got.toByteArray();
            r.body = r.chunked ? r.raw : got.toByteArray();
        }
        return r;
    }

    private static boolean endsWithLastChunk(ByteArrayOutputStream got) {
        return new String(got.toByteArray(), StandardCharsets.ISO_8859_1).endsWith("\r\n0\r\n\r\n");
    }

    private static String readHead(InputStream in) throws IOException {
        ByteArrayOutputStream head = new ByteArrayOutputStream();
        int c;
        while ((c = in.read()) >= 0) {
            head.write(c);
            String s = head.toString(StandardCharsets.ISO_8859_1);
            if (s.endsWith("\r\n\r\n")) {
                if (s.startsWith("HTTP/1.1 100")) {
                    head.reset();
                    continue;
                }
                return s;
            }
        }
        throw new IOException("connection ended before the headers");
    }
}
