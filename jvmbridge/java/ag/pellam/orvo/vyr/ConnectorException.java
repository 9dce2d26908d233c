package ag.pellam.orvo.vyr;

/** A failure with the error code the host reports for it. */
public class ConnectorException extends Exception {
    private final int code;

    public ConnectorException(int code, String message) {
        super(message);
        this.code = code;
    }

    public int getCode() {
        return code;
    }
}
