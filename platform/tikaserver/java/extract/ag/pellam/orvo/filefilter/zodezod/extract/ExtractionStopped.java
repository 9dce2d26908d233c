package ag.pellam.orvo.filefilter.zodezod.extract;

/**
 * Thrown from inside a reader (a stream read, a parser callback) when its extraction must end:
 * out of time or past a size limit. Unchecked, so that it passes through library code that
 * only expects I/O errors and cannot be taken for a recoverable one.
 */
public final class ExtractionStopped extends RuntimeException {
    private static final long serialVersionUID = 1L;

    ExtractionStopped(String message) {
        super(message, null, false, false);
    }
}
