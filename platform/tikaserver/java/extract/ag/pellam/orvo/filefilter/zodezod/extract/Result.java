package ag.pellam.orvo.filefilter.zodezod.extract;

/** Text and properties of one document. */
public final class Result {
    private final String text;
    private final Metadata metadata;

    public Result(String text, Metadata metadata) {
        this.text = text;
        this.metadata = metadata;
    }

    public String text() {
        return text;
    }

    public Metadata metadata() {
        return metadata;
    }
}
