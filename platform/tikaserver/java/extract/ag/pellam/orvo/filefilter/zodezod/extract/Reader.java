package ag.pellam.orvo.filefilter.zodezod.extract;

/** Text and properties of one document format. */
interface Reader {
    /** Appends the text to out and the properties to md. */
    void read(Document doc, StringBuilder out, Metadata md) throws Exception;
}
