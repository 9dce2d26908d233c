package ag.pellam.orvo.examples;

import ag.pellam.orvo.vyr.ConnectorException;
import ag.pellam.orvo.vyr.ImportConnector;
import ag.pellam.orvo.vyr.ImportItem;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Date;
import java.util.Deque;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;

/**
 * The regular files of one directory (property "Directory"), not its
 * subdirectories, as import items: the id is the file's path, the data its
 * bytes, the timestamp its modification time. A scan delivers each file once, in name order. A monitoring
 * connection delivers the files present at the start, then each file that
 * appears or changes; while nothing changes, nextItem answers null after
 * about "PollMillis" (default 500) so that the host can check for a stop,
 * and the host asks again: the connection monitors until it is stopped.
 */
public class DirectoryConnector extends ImportConnector {
    private Path directory;
    private long pollMillis = 500;

    /** One open scan or monitoring run. */
    private static final class Connection {
        final boolean monitor;
        final Deque<Path> queue = new ArrayDeque<>();
        final Map<Path, Long> seen = new HashMap<>();

        Connection(boolean monitor) {
            this.monitor = monitor;
        }
    }

    @Override
    public void setConnectorProperty(String name, String value) throws ConnectorException {
        if ("Directory".equalsIgnoreCase(name)) {
            directory = Paths.get(value);
        } else if ("PollMillis".equalsIgnoreCase(name)) {
            try {
                pollMillis = Math.max(10, Long.parseLong(value.trim()));
            } catch (NumberFormatException e) {
                throw new ConnectorException(3009, "PollMillis must be a number of milliseconds, not \"" + value + "\"");
            }
        }
    }

    @Override
    public Object connect(boolean monitor) throws ConnectorException {
        if (directory == null) throw new ConnectorException(3009, "DirectoryConnector: the property Directory is not set");
        if (!Files.isDirectory(directory)) {
            throw new ConnectorException(3002, "DirectoryConnector: " + directory + " is not a directory");
        }
        Connection connection = new Connection(monitor);
        enqueueChanges(connection);
        log(4, 0, "DirectoryConnector: connected to " + directory + (monitor ? " (monitoring)" : ""));
        return connection;
    }

    @Override
    public void disconnect(Object connection) {
        if (connection instanceof Connection) ((Connection) connection).queue.clear();
    }

    @Override
    public ImportItem firstItem(Object connection) throws ConnectorException {
        return nextItem(connection);
    }

    @Override
    public ImportItem nextItem(Object handle) throws ConnectorException {
        if (!(handle instanceof Connection)) throw new ConnectorException(3001, "DirectoryConnector: not a connection");
        Connection connection = (Connection) handle;
        if (connection.queue.isEmpty() && connection.monitor) {
            long deadline = System.currentTimeMillis() + pollMillis;
            while (connection.queue.isEmpty() && System.currentTimeMillis() < deadline) {
                try {
                    Thread.sleep(Math.min(50, pollMillis));
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                    return null;
                }
                enqueueChanges(connection);
            }
        }
        while (!connection.queue.isEmpty()) {
            Path file = connection.queue.poll();
            try {
                Date modified = new Date(Files.getLastModifiedTime(file).toMillis());
                return new ImportItem(file.toString()).setData(Files.readAllBytes(file)).setTimestamp(modified);
            } catch (IOException e) {
                // Gone or unreadable since it was listed: the next one.
                log(3, 0, "DirectoryConnector: cannot read " + file + ": " + e.getMessage());
            }
        }
        return null;
    }

    private void enqueueChanges(Connection connection) throws ConnectorException {
        List<Path> files = new ArrayList<>();
        try (Stream<Path> listing = Files.list(directory)) {
            listing.filter(Files::isRegularFile).sorted().forEach(files::add);
        } catch (IOException e) {
            throw new ConnectorException(3002, "DirectoryConnector: cannot list " + directory + ": " + e.getMessage());
        }
        for (Path file : files) {
            long modified;
            try {
                modified = Files.getLastModifiedTime(file).toMillis() ^ Files.size(file);
            } catch (IOException e) {
                continue;
            }
            Long before = connection.seen.put(file, modified);
            if (before == null || before != modified) connection.queue.add(file);
        }
    }
}
