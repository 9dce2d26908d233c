package ag.pellam.orvo.filefilter.zodezod.extract;

/** Text and properties of one document. */
public final class Result {
    private final CharSequence text;
    private final Metadata metadata;

    public Result(CharSequence text, Metadata metadata) {
        this.text = text;
        this.metadata = metadata;
    }

    /** The text as the readers built it; not copied, since it can be large. */
    public CharSequence text() {
        return text;
    }

    public Metadata metadata() {
        return metadata;
    }
}
