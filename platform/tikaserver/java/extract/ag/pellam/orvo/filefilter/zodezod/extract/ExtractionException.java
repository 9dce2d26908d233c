package ag.pellam.orvo.filefilter.zodezod.extract;

/** A document that cannot be turned into text; the message goes back to the client. */
public class ExtractionException extends Exception {
    private static final long serialVersionUID = 1L;

    public ExtractionException(String message) {
        super(message);
    }

    public ExtractionException(String message, Throwable cause) {
        super(message, cause);
    }
}
