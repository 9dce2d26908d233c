package ag.pellam.orvo.filefilter;

/** A failure with the error code the host reports for it. */
public class FileFilterException extends Exception {
    private final int code;

    public FileFilterException(int code, String message) {
        super(message);
        this.code = code;
    }

    public int getCode() {
        return code;
    }
}
