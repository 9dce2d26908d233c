package ag.pellam.orvo.filefilter.zodezod;

import com.sun.net.httpserver.HttpServer;
import java.io.IOException;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Comparator;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.ThreadFactory;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.stream.Stream;

/** The HTTP server on the loopback interface with its worker threads and work directory. */
final class ZodezodServer {
    private final ServerOptions options;
    private HttpServer http;
    private ExecutorService workers;
    private ExecutorService extractors;
    private Path workDir;

    ZodezodServer(ServerOptions options) {
        this.options = options;
    }

    /** Starts listening; returns the port in use. */
    int start() throws IOException {
        workDir = Files.createTempDirectory(tempBase(), "zodezod-");
        InetAddress loopback = InetAddress.getByName("127.0.0.1");
        http = HttpServer.create(new InetSocketAddress(loopback, options.port), 0);
        workers = Executors.newFixedThreadPool(options.threads, named("worker", false));
        // extraction threads are daemons: one stuck in a document must not keep the JVM alive
        extractors = Executors.newCachedThreadPool(named("extract", true));
        DocumentReceiver receiver = new DocumentReceiver(workDir, options.sizeThreshold);
        http.createContext("/", new RequestRouter(new TextRequest(receiver, extractors, options)));
        http.setExecutor(workers);
        http.start();
        return http.getAddress().getPort();
    }

    void stop() {
        if (http != null) {
            http.stop(1);
        }
        if (workers != null) {
            workers.shutdownNow();
        }
        if (extractors != null) {
            extractors.shutdownNow();
            try {
                extractors.awaitTermination(2, TimeUnit.SECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
        if (workDir != null) {
            try (Stream<Path> files = Files.walk(workDir)) {
                files.sorted(Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
            } catch (IOException e) {
                Log.warning("Work directory " + workDir + " not removed: " + e.getMessage());
            }
        }
    }

    /** TMPDIR, else TMP, else /tmp. */
    static Path tempBase() {
        for (String var : new String[] {"TMPDIR", "TMP"}) {
            String v = System.getenv(var);
            if (v != null && !v.isEmpty()) {
                return Paths.get(v);
            }
        }
        return Paths.get("/tmp");
    }

    private static ThreadFactory named(String prefix, boolean daemon) {
        AtomicInteger n = new AtomicInteger();
        return r -> {
            Thread t = new Thread(r, prefix + "-" + n.incrementAndGet());
            t.setDaemon(daemon);
            return t;
        };
    }
}
