package ag.pellam.orvo.filefilter.zodezod.extract;

/** Text and properties of one document format. */
interface Reader {
    /** Appends the text to out and the properties to md, within the budget. */
    void read(Document doc, Budget budget, TextBuffer out, Metadata md) throws Exception;
}
