package ag.pellam.orvo.filefilter.zodezod.extract;

/** Plain text in its own encoding. */
final class PlainTextReader implements Reader {
    @Override
    public void read(Document doc, Budget budget, TextBuffer out, Metadata md) throws Exception {
        TextDecoding.Decoded d = TextDecoding.decode(doc.bytes(budget), TextDecoding.charsetParam(doc.contentType()));
        md.add(Props.CONTENT_TYPE, "text/plain; charset=" + d.charset().name());
        md.add(Props.CONTENT_ENCODING, d.charset().name());
        out.append(d.text());
    }
}
