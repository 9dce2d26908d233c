package ag.pellam.orvo.filefilter.zodezod;

/** The command line: "-p" port, "-z" size threshold, "-w" worker threads, "-l" log level. */
final class ServerOptions {
    static final int DEFAULT_PORT = 9998;
    static final int DEFAULT_THREADS = 10;
    /** Request bodies above this many bytes are kept in a temporary file. */
    static final long DEFAULT_SIZE_THRESHOLD = 16L << 20;
    /**
     * Seconds one document may take; a system property so that it can be tuned without a new
     * option. The default stays below the 20 seconds that the worker and the host wait for the
     * first text of a document, so the client gets the reason instead of an aborted link.
     */
    static final String TIME_LIMIT_PROPERTY = "zodezod.timeLimitSeconds";
    static final long DEFAULT_TIME_LIMIT_SECONDS = 15;
    /**
     * Bytes one document may inflate from its package parts or hold whole in memory; a
     * package of a few hundred kilobytes can inflate to gigabytes.
     */
    static final String MAX_EXPANDED_PROPERTY = "zodezod.maxExpandedBytes";
    static final long DEFAULT_MAX_EXPANDED_BYTES = 256L << 20;
    /** Characters of text one document may give; the text is held whole until it is sent. */
    static final String MAX_TEXT_PROPERTY = "zodezod.maxTextChars";
    static final long DEFAULT_MAX_TEXT_CHARS = 64L << 20;

    int port = DEFAULT_PORT;
    long sizeThreshold = DEFAULT_SIZE_THRESHOLD;
    int threads = DEFAULT_THREADS;
    int logLevel = Log.ERROR;
    long timeLimitSeconds = DEFAULT_TIME_LIMIT_SECONDS;
    long maxExpandedBytes = DEFAULT_MAX_EXPANDED_BYTES;
    long maxTextChars = DEFAULT_MAX_TEXT_CHARS;

    static final String USAGE = "USAGE: java ag.pellam.orvo.filefilter.zodezod.Main [-p port] [-z bytes] [-w threads] [-l level]";

    /** Parses the arguments; a bad one gives an IllegalArgumentException with the reason. */
    static ServerOptions parse(String[] args) {
        ServerOptions o = new ServerOptions();
        for (int i = 0; i < args.length; i++) {
            String a = args[i];
            if (!a.equals("-p") && !a.equals("-z") && !a.equals("-w") && !a.equals("-l")) {
                throw new IllegalArgumentException("Unknown option \"" + a + "\"");
            }
            if (i + 1 >= args.length) {
                throw new IllegalArgumentException("Option " + a + " needs a value");
            }
            String v = args[++i];
            switch (a) {
                // port 0 lets the system pick a free one; the chosen port is logged
                case "-p" -> o.port = (int) number(a, v, 0, 65535);
                case "-z" -> o.sizeThreshold = number(a, v, 0, Long.MAX_VALUE);
                case "-w" -> o.threads = (int) number(a, v, 1, 1000);
                default -> o.logLevel = (int) number(a, v, 1, 5);
            }
        }
        o.timeLimitSeconds = property(TIME_LIMIT_PROPERTY, o.timeLimitSeconds, 1, 86400);
        o.maxExpandedBytes = property(MAX_EXPANDED_PROPERTY, o.maxExpandedBytes, 1, Long.MAX_VALUE);
        // a Java string holds at most 2^31 - 1 characters
        o.maxTextChars = property(MAX_TEXT_PROPERTY, o.maxTextChars, 1, Integer.MAX_VALUE - 16);
        return o;
    }

    private static long property(String name, long fallback, long min, long max) {
        String v = System.getProperty(name);
        return v == null ? fallback : number("-D" + name, v, min, max);
    }

    private static long number(String option, String value, long min, long max) {
        long n;
        try {
            n = Long.parseLong(value.strip());
        } catch (NumberFormatException e) {
            throw new IllegalArgumentException("Option " + option + " needs a number, not \"" + value + "\"");
        }
        if (n < min || n > max) {
            throw new IllegalArgumentException("Option " + option + " must be from " + min + " to " + max + ", not " + n);
        }
        return n;
    }
}
