package ag.pellam.orvo.filefilter.zodezod;

/** The command line: "-p" port, "-z" size threshold, "-w" worker threads, "-l" log level. */
final class ServerOptions {
    static final int DEFAULT_PORT = 9998;
    static final int DEFAULT_THREADS = 10;
    /** Request bodies above this many bytes are kept in a temporary file. */
    static final long DEFAULT_SIZE_THRESHOLD = 16L << 20;
    /** Seconds one document may take; a system property so that it can be tuned without a new option. */
    static final String TIME_LIMIT_PROPERTY = "zodezod.timeLimitSeconds";
    static final long DEFAULT_TIME_LIMIT_SECONDS = 300;

    int port = DEFAULT_PORT;
    long sizeThreshold = DEFAULT_SIZE_THRESHOLD;
    int threads = DEFAULT_THREADS;
    int logLevel = Log.ERROR;
    long timeLimitSeconds = DEFAULT_TIME_LIMIT_SECONDS;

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
        String limit = System.getProperty(TIME_LIMIT_PROPERTY);
        if (limit != null) {
            o.timeLimitSeconds = number("-D" + TIME_LIMIT_PROPERTY, limit, 1, 86400);
        }
        return o;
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
