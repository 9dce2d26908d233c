package ag.pellam.orvo.filefilter.zodezod.extract;

import java.io.InputStream;

/** OpenDocument text, spreadsheet and presentation, packaged (.odt, ...) or flat (.fodt, ...). */
final class OdfReader implements Reader {
    private final boolean flat;

    OdfReader(boolean flat) {
        this.flat = flat;
    }

    @Override
    public void read(Document doc, Budget budget, TextBuffer out, Metadata md) throws Exception {
        OdfHandler handler = new OdfHandler(out, budget, md);
        if (flat) {
            try (InputStream in = new GuardedInputStream(doc.open(), budget)) {
                SafeXml.parse(in, handler);
            }
            md.add(Props.CONTENT_TYPE, handler.mimeType() != null ? handler.mimeType() : "application/xml");
        } else {
            try (ZipPackage pkg = new ZipPackage(doc, budget)) {
                String mime = pkg.text("mimetype", 256);
                md.add(Props.CONTENT_TYPE, mime);
                if (!pkg.parse("content.xml", handler)) {
                    throw new ExtractionException("The OpenDocument package has no content.xml");
                }
                pkg.parse("meta.xml", handler);
            }
        }
        handler.finish();
    }
}
