package ag.pellam.orvo.filefilter.zodezod;

import ag.pellam.orvo.filefilter.zodezod.extract.Budget;
import ag.pellam.orvo.filefilter.zodezod.extract.Document;
import ag.pellam.orvo.filefilter.zodezod.extract.Extraction;
import ag.pellam.orvo.filefilter.zodezod.extract.ExtractionException;
import ag.pellam.orvo.filefilter.zodezod.extract.Result;
import com.sun.net.httpserver.Headers;
import com.sun.net.httpserver.HttpExchange;
import java.io.IOException;
import java.util.Map;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;

/**
 * "PUT /text" and "PUT /text+meta". An extraction that fails or runs out of time still answers
 * 200, with X-ZODEZOD-DONE 0 and the reason in X-ZODEZOD-MESSAGE.
 */
final class TextRequest implements RequestRouter.TextHandler {
    static final String DONE = "X-ZODEZOD-DONE";
    static final String MESSAGE = "X-ZODEZOD-MESSAGE";
    static final String PROPERTY = "X-ZODEZOD-PROPERTY";
    /** The client keeps 255 characters of the message. */
    private static final int MAX_MESSAGE_CHARS = 1000;

    /** How long a stopped extraction is given to end before its document is removed. */
    private static final long STOP_WAIT_MILLIS = 1000;

    private final DocumentReceiver receiver;
    private final ExecutorService extractors;
    private final ServerOptions options;

    TextRequest(DocumentReceiver receiver, ExecutorService extractors, ServerOptions options) {
        this.receiver = receiver;
        this.extractors = extractors;
        this.options = options;
    }

    @Override
    public void handle(HttpExchange ex, boolean withProperties) throws IOException {
        Document doc;
        try {
            doc = receiver.receive(ex);
        } catch (IOException e) {
            Log.warning("Upload not received: " + e);
            Responses.plain(ex, 400, "The document could not be received: " + e.getMessage());
            return;
        }
        // The document (and any temporary file) is gone before the answer
        // leaves, so a client that has its answer finds nothing left behind.
        Result result = null;
        String failed = null;
        try (doc) {
            long started = System.nanoTime();
            Log.debug("Extracting \"" + doc.name() + "\" (" + doc.size() + " bytes, type \"" + doc.contentType() + "\")");
            try {
                result = extract(doc);
                Log.debug("Extracted \"" + doc.name() + "\": " + result.text().length() + " characters in "
                        + TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - started) + " ms");
            } catch (ExtractionException e) {
                Log.warning("Extraction failed for \"" + doc.name() + "\": " + e.getMessage());
                if (e.getCause() != null && Log.enabled(Log.DEBUG)) {
                    e.getCause().printStackTrace();
                }
                failed = e.getMessage();
            }
        }
        if (result == null) {
            failure(ex, failed);
        } else {
            success(ex, result, withProperties);
        }
    }

    /**
     * Runs the extraction on its own thread so that a document that never ends cannot hold the
     * request. Past the time limit the readers are told to stop, which they see at their next
     * read or piece of text; an interrupt alone would go unnoticed by a parser at work.
     */
    private Result extract(Document doc) throws ExtractionException {
        long limit = options.timeLimitSeconds;
        String late = "Text extraction took longer than " + limit + " seconds";
        Budget budget = new Budget(options.maxExpandedBytes, options.maxTextChars,
                System.nanoTime() + TimeUnit.SECONDS.toNanos(limit), late);
        CountDownLatch ended = new CountDownLatch(1);
        Future<Result> f = extractors.submit(() -> {
            try {
                return Extraction.extract(doc, budget);
            } finally {
                ended.countDown();
            }
        });
        try {
            return f.get(limit, TimeUnit.SECONDS);
        } catch (TimeoutException e) {
            stop(doc, budget, f, ended, late);
            throw new ExtractionException(late);
        } catch (InterruptedException e) {
            stop(doc, budget, f, ended, "The server is shutting down");
            Thread.currentThread().interrupt();
            throw new ExtractionException("The server is shutting down");
        } catch (ExecutionException e) {
            Throwable cause = e.getCause();
            if (cause instanceof ExtractionException ee) {
                throw ee;
            }
            // Errors such as running out of memory end only this document.
            throw new ExtractionException("The document cannot be read (" + cause + ")", cause);
        }
    }

    private static void stop(Document doc, Budget budget, Future<Result> f, CountDownLatch ended, String reason) {
        budget.stop(reason);
        // also ends blocking waits on interruptible channels in the libraries
        f.cancel(true);
        try {
            if (!ended.await(STOP_WAIT_MILLIS, TimeUnit.MILLISECONDS)) {
                Log.warning("Extraction of \"" + doc.name() + "\" still runs " + STOP_WAIT_MILLIS
                        + " ms after it was stopped");
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    private static void success(HttpExchange ex, Result result, boolean withProperties) throws IOException {
        Headers h = ex.getResponseHeaders();
        if (withProperties) {
            for (Map.Entry<String, String> p : result.metadata().entries()) {
                h.add(PROPERTY, HeaderText.value(p.getKey() + "=" + p.getValue()));
            }
        }
        h.set(DONE, "1");
        Responses.text(ex, 200, result.text());
    }

    private static void failure(HttpExchange ex, String message) throws IOException {
        String m = message == null || message.isBlank() ? "Text extraction failed" : message;
        if (m.length() > MAX_MESSAGE_CHARS) {
            m = m.substring(0, MAX_MESSAGE_CHARS);
        }
        ex.getResponseHeaders().set(DONE, "0");
        ex.getResponseHeaders().set(MESSAGE, HeaderText.value(m));
        Responses.body(ex, 200, new byte[0]);
    }
}
