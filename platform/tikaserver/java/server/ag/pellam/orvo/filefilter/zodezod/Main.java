package ag.pellam.orvo.filefilter.zodezod;

import java.io.IOException;
import java.util.logging.Level;
import java.util.logging.Logger;

/** The text extraction server: "-p" port, "-z" size threshold, "-w" worker threads, "-l" log level 1 to 5. */
public final class Main {
    private Main() {
    }

    public static void main(String[] args) {
        ServerOptions options;
        try {
            options = ServerOptions.parse(args);
        } catch (IllegalArgumentException e) {
            System.err.println(e.getMessage());
            System.err.println(ServerOptions.USAGE);
            System.exit(2);
            return;
        }
        Log.setLevel(options.logLevel);
        // PDFBox logs through java.util.logging; keep its chatter to what the log level asks for.
        Logger.getLogger("").setLevel(options.logLevel >= Log.DEBUG ? Level.INFO
                : options.logLevel >= Log.WARNING ? Level.WARNING : Level.SEVERE);
        // PDFBox logs through commons-logging, which would pick log4j without a
        // configuration and warn on standard error; route it to java.util.logging.
        System.setProperty("org.apache.commons.logging.Log", "org.apache.commons.logging.impl.Jdk14Logger");
        System.setProperty("java.awt.headless", "true");
        // PDFBox keeps its font cache in the home directory, else in java.io.tmpdir
        // (/tmp): it belongs in the installation's temporary directory with our other files.
        if (System.getProperty("pdfbox.fontcache") == null) {
            System.setProperty("pdfbox.fontcache", ZodezodServer.tempBase().toString());
        }
        // Headers and body go out in separate writes; without this each answer
        // waits on delayed acknowledgements.
        System.setProperty("sun.net.httpserver.nodelay", "true");

        ZodezodServer server = new ZodezodServer(options);
        int port;
        try {
            port = server.start();
        } catch (IOException e) {
            Log.log(Log.FATAL, "Cannot listen on 127.0.0.1:" + options.port + ": " + e.getMessage());
            server.stop();
            System.exit(1);
            return;
        }
        Runtime.getRuntime().addShutdownHook(new Thread(server::stop, "shutdown"));
        Log.info("Listening on 127.0.0.1:" + port + " with " + options.threads + " worker threads, size threshold "
                + options.sizeThreshold + " bytes, time limit " + options.timeLimitSeconds + " s, content limit "
                + options.maxExpandedBytes + " bytes, text limit " + options.maxTextChars + " characters");
    }
}
