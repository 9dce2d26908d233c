package ag.pellam.orvo.filefilter.zodezod.extract;

import java.io.StringReader;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.util.Locale;
import java.util.Set;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.swing.text.MutableAttributeSet;
import javax.swing.text.html.HTML;
import javax.swing.text.html.HTMLEditorKit;
import javax.swing.text.html.parser.ParserDelegator;

/** HTML in its declared or detected encoding; the body text, the title and the main meta tags. */
final class HtmlReader implements Reader {
    private static final Pattern META_CHARSET = Pattern.compile(
            "<meta\\s[^>]*charset\\s*=\\s*[\"']?([A-Za-z0-9._:\\-]+)", Pattern.CASE_INSENSITIVE);
    private static final Set<HTML.Tag> LINE_TAGS = Set.of(HTML.Tag.P, HTML.Tag.DIV, HTML.Tag.BR,
            HTML.Tag.H1, HTML.Tag.H2, HTML.Tag.H3, HTML.Tag.H4, HTML.Tag.H5, HTML.Tag.H6, HTML.Tag.LI,
            HTML.Tag.TR, HTML.Tag.TABLE, HTML.Tag.BLOCKQUOTE, HTML.Tag.PRE, HTML.Tag.DT, HTML.Tag.DD,
            HTML.Tag.HR, HTML.Tag.ADDRESS, HTML.Tag.CENTER, HTML.Tag.UL, HTML.Tag.OL, HTML.Tag.DL);

    @Override
    public void read(Document doc, Budget budget, TextBuffer out, Metadata md) throws Exception {
        byte[] bytes = doc.bytes(budget);
        Charset declared = TextDecoding.charsetParam(doc.contentType());
        if (declared == null) {
            declared = metaCharset(bytes);
        }
        TextDecoding.Decoded d = TextDecoding.decode(bytes, declared);
        md.add(Props.CONTENT_TYPE, "text/html; charset=" + d.charset().name());
        md.add(Props.CONTENT_ENCODING, d.charset().name());
        Collector c = new Collector(out, md);
        // The parser grows its text buffer by small steps, so a long text run costs time by its
        // square; the guarded input lets the time limit end it.
        new ParserDelegator().parse(new GuardedReader(new StringReader(d.text()), budget), c, true);
        md.add(Props.TITLE, c.title.toString());
    }

    /** The charset a meta tag in the first 8 KiB declares, or null. */
    private static Charset metaCharset(byte[] bytes) {
        String head = new String(bytes, 0, Math.min(bytes.length, 8192), StandardCharsets.ISO_8859_1);
        Matcher m = META_CHARSET.matcher(head);
        return m.find() ? TextDecoding.charsetParam("charset=" + m.group(1)) : null;
    }

    private static final class Collector extends HTMLEditorKit.ParserCallback {
        private final TextBuffer out;
        private final Metadata md;
        final StringBuilder title = new StringBuilder();
        private int inTitle;
        private int skip;

        Collector(TextBuffer out, Metadata md) {
            this.out = out;
            this.md = md;
        }

        private void lineEnd() {
            if (out.length() > 0 && out.charAt(out.length() - 1) != '\n') {
                out.append('\n');
            }
        }

        @Override
        public void handleStartTag(HTML.Tag t, MutableAttributeSet a, int pos) {
            if (t == HTML.Tag.TITLE) {
                inTitle++;
            } else if (t == HTML.Tag.SCRIPT || t == HTML.Tag.STYLE) {
                skip++;
            } else if (t == HTML.Tag.TD || t == HTML.Tag.TH) {
                if (out.length() > 0 && out.charAt(out.length() - 1) != '\n') {
                    out.append('\t');
                }
            } else if (LINE_TAGS.contains(t)) {
                lineEnd();
            }
        }

        @Override
        public void handleEndTag(HTML.Tag t, int pos) {
            if (t == HTML.Tag.TITLE) {
                inTitle = Math.max(0, inTitle - 1);
            } else if (t == HTML.Tag.SCRIPT || t == HTML.Tag.STYLE) {
                skip = Math.max(0, skip - 1);
            } else if (LINE_TAGS.contains(t)) {
                lineEnd();
            }
        }

        @Override
        public void handleSimpleTag(HTML.Tag t, MutableAttributeSet a, int pos) {
            if (t == HTML.Tag.META) {
                Object name = a.getAttribute(HTML.Attribute.NAME);
                Object content = a.getAttribute(HTML.Attribute.CONTENT);
                if (name != null && content != null) {
                    switch (name.toString().toLowerCase(Locale.ROOT)) {
                        case "author" -> md.add(Props.CREATOR, content.toString());
                        case "description" -> md.add(Props.DESCRIPTION, content.toString());
                        case "keywords" -> md.add(Props.KEYWORDS, content.toString());
                        default -> {
                        }
                    }
                }
            } else if (t == HTML.Tag.BR || t == HTML.Tag.HR) {
                out.append('\n');
            }
        }

        @Override
        public void handleText(char[] data, int pos) {
            if (inTitle > 0) {
                title.append(data);
            } else if (skip == 0) {
                out.append(data, 0, data.length);
            }
        }
    }
}
