package ag.pellam.orvo.filefilter.zodezod.extract;

/**
 * What one extraction may use: time, bytes inflated or read whole into memory, and characters
 * of text. Readers report what they use and check it often; once the extraction is stopped
 * every further check fails, so a library that swallows the first failure still ends soon.
 */
public final class Budget {
    /** Checks between two looks at the clock; each check is cheap, the clock a little less. */
    private static final int CLOCK_EVERY = 256;

    private final long maxExpandedBytes;
    private final long maxTextChars;
    private final long deadline;
    private final String timeMessage;
    private volatile String stopped;
    private long expanded;
    private int sinceClock;

    /**
     * Limits for one document; the deadline is in System.nanoTime() units and timeMessage
     * is the failure text once it has passed.
     */
    public Budget(long maxExpandedBytes, long maxTextChars, long deadline, String timeMessage) {
        this.maxExpandedBytes = maxExpandedBytes;
        this.maxTextChars = maxTextChars;
        this.deadline = deadline;
        this.timeMessage = timeMessage;
    }

    /** Ends the extraction from another thread; its next check fails with this reason. */
    public void stop(String reason) {
        if (stopped == null) {
            stopped = reason;
        }
    }

    /** The reason the extraction was stopped, or null. */
    public String stoppedReason() {
        return stopped;
    }

    /** Fails when the extraction was stopped or its time is up. */
    void check() {
        String reason = stopped;
        if (reason != null) {
            throw new ExtractionStopped(reason);
        }
        if (++sinceClock >= CLOCK_EVERY) {
            sinceClock = 0;
            if (System.nanoTime() - deadline > 0) {
                stop(timeMessage);
                throw new ExtractionStopped(timeMessage);
            }
        }
    }

    /** Counts bytes inflated from a package part or held whole in memory. */
    void expanded(long bytes) {
        expanded += bytes;
        if (expanded > maxExpandedBytes) {
            String reason = "The document expands to more than " + maxExpandedBytes
                    + " bytes of content (the limit of the server option zodezod.maxExpandedBytes)";
            stop(reason);
            throw new ExtractionStopped(reason);
        }
        check();
    }

    /** Fails when a text would grow to more than the limit. */
    void textLength(long chars) {
        if (chars > maxTextChars) {
            String reason = "The document's text is longer than " + maxTextChars
                    + " characters (the limit of the server option zodezod.maxTextChars)";
            stop(reason);
            throw new ExtractionStopped(reason);
        }
        check();
    }
}
