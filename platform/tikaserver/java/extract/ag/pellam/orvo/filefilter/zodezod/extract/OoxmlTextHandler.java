package ag.pellam.orvo.filefilter.zodezod.extract;

import org.xml.sax.Attributes;
import org.xml.sax.helpers.DefaultHandler;

/**
 * Running text of a Word body or a slide: the text runs ("t") with tabs, breaks and a line
 * end per paragraph ("p"). The fallback branch of alternate content repeats the chosen
 * branch and is skipped.
 */
final class OoxmlTextHandler extends DefaultHandler {
    private final TextBuffer out;
    private int inText;
    private int skip;

    OoxmlTextHandler(TextBuffer out) {
        this.out = out;
    }

    @Override
    public void startElement(String uri, String localName, String qName, Attributes atts) {
        if (skip > 0 || localName.equals("Fallback")) {
            skip++;
            return;
        }
        switch (localName) {
            case "t" -> inText++;
            case "tab" -> out.append('\t');
            case "br", "cr" -> out.append('\n');
            default -> {
            }
        }
    }

    @Override
    public void characters(char[] ch, int start, int length) {
        if (inText > 0 && skip == 0) {
            out.append(ch, start, length);
        }
    }

    @Override
    public void endElement(String uri, String localName, String qName) {
        if (skip > 0) {
            skip--;
            return;
        }
        if (localName.equals("t")) {
            inText--;
        } else if (localName.equals("p")) {
            out.append('\n');
        }
    }
}
