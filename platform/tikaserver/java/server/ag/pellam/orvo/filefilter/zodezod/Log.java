package ag.pellam.orvo.filefilter.zodezod;

import java.io.PrintStream;
import java.time.LocalDateTime;
import java.time.format.DateTimeFormatter;

/** Log lines on standard error, which the monitor sends into its log file. */
final class Log {
    static final int FATAL = 1;
    static final int ERROR = 2;
    static final int WARNING = 3;
    static final int INFO = 4;
    static final int DEBUG = 5;
    private static final String[] NAMES = {"OFF", "FATAL", "ERROR", "WARNING", "INFO", "DEBUG"};
    private static final DateTimeFormatter TIME = DateTimeFormatter.ofPattern("yyyy-MM-dd HH:mm:ss.SSS");

    private static volatile int level = ERROR;
    private static final PrintStream OUT = System.err;

    private Log() {
    }

    static void setLevel(int l) {
        level = l;
    }

    static boolean enabled(int l) {
        return l <= level;
    }

    static void log(int l, String message) {
        if (!enabled(l)) {
            return;
        }
        String line = TIME.format(LocalDateTime.now()) + " " + NAMES[l] + " zodezod [" + Thread.currentThread().getName()
                + "] " + message;
        synchronized (OUT) {
            OUT.println(line);
            OUT.flush();
        }
    }

    static void error(String m) {
        log(ERROR, m);
    }

    static void warning(String m) {
        log(WARNING, m);
    }

    static void info(String m) {
        log(INFO, m);
    }

    static void debug(String m) {
        log(DEBUG, m);
    }
}
