package ag.pellam.orvo.filefilter.zodezod.extract;

import java.io.ByteArrayInputStream;
import java.nio.charset.StandardCharsets;
import javax.swing.text.DefaultStyledDocument;
import javax.swing.text.rtf.RTFEditorKit;

/** RTF: the text through the JDK's RTF reader, the properties from the document's info group. */
final class RtfReader implements Reader {
    static final String TYPE = "application/rtf";

    @Override
    public void read(Document doc, Budget budget, TextBuffer out, Metadata md) throws Exception {
        byte[] bytes = doc.bytes(budget);
        md.add(Props.CONTENT_TYPE, TYPE);
        DefaultStyledDocument text = new DefaultStyledDocument();
        try {
            new RTFEditorKit().read(new GuardedInputStream(new ByteArrayInputStream(bytes), budget, false), text, 0);
        } catch (RuntimeException e) {
            // The JDK reader reports broken input with unchecked exceptions.
            throw new ExtractionException("The RTF document cannot be read: " + e, e);
        }
        out.append(text.getText(0, text.getLength()));
        RtfInfo info = new RtfInfo(new String(bytes, StandardCharsets.ISO_8859_1));
        md.add(Props.TITLE, info.text("title"));
        md.add(Props.CREATOR, info.text("author"));
        md.add(Props.SUBJECT, info.text("subject"));
        md.add(Props.KEYWORDS, info.text("keywords"));
        md.add(Props.DESCRIPTION, info.text("doccomm"));
        md.add(Props.LAST_AUTHOR, info.text("operator"));
        md.add(Props.COMPANY, info.text("company"));
        md.add(Props.CATEGORY, info.text("category"));
        md.add(Props.CREATED, info.time("creatim"));
        md.add(Props.MODIFIED, info.time("revtim"));
    }
}
