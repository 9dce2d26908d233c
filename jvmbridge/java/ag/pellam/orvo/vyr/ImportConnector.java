package ag.pellam.orvo.vyr;

/**
 * Base of a connector written in Java. The bridge makes one instance through
 * the no-argument constructor; {@link #connect} answers the connection object
 * that the other calls receive back.
 */
public abstract class ImportConnector {
    static {
        System.loadLibrary("jvmconnectorhooks");
    }

    private long logHandle;
    private String textEncoding = "UTF-8";

    protected native void logCallback(int level, int code, String message, long handle);

    public void initializeConnector(long handle) throws Exception {
        logHandle = handle;
    }

    public void uninitializeConnector() throws Exception {
    }

    public int getLastConnectorErrorCode() {
        return 0;
    }

    public String getLastConnectorError() {
        return "";
    }

    public void setTextEncoding(String name) throws Exception {
        textEncoding = name;
    }

    public String getTextEncoding() {
        return textEncoding;
    }

    public void setConnectorProperty(String name, String value) throws Exception {
    }

    public abstract Object connect(boolean monitor) throws Exception;

    public void disconnect(Object connection) throws Exception {
    }

    /** The first item, or null when there is none. */
    public abstract ImportItem firstItem(Object connection) throws Exception;

    /** The next item, or null at the end. */
    public abstract ImportItem nextItem(Object connection) throws Exception;

    public int checkItem(Object connection, ImportItem item) throws Exception {
        return 1;
    }

    public int loadItem(Object connection, ImportItem item) throws Exception {
        return 0;
    }

    /** A log line to the host (level 1 fatal .. 5 debug). */
    protected void log(int level, int code, String message) {
        logCallback(level, code, message, logHandle);
    }
}
