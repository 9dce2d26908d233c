package ag.pellam.orvo.filefilter.zodezod.extract;

import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import org.xml.sax.Attributes;
import org.xml.sax.helpers.DefaultHandler;

/**
 * Collects the text of each element right under the root of a property part
 * (OOXML core.xml and app.xml), as (local name, text) pairs in document order.
 */
final class PropertyPartHandler extends DefaultHandler {
    private final int valueDepth;
    private final List<Map.Entry<String, String>> values = new ArrayList<>();
    private final StringBuilder text = new StringBuilder();
    private int depth;
    private String current;

    /** valueDepth: the nesting level of the value elements, the root being 1. */
    PropertyPartHandler(int valueDepth) {
        this.valueDepth = valueDepth;
    }

    List<Map.Entry<String, String>> values() {
        return values;
    }

    @Override
    public void startElement(String uri, String localName, String qName, Attributes atts) {
        depth++;
        if (depth == valueDepth) {
            current = localName;
            text.setLength(0);
        }
    }

    @Override
    public void characters(char[] ch, int start, int length) {
        if (current != null) {
            text.append(ch, start, length);
        }
    }

    @Override
    public void endElement(String uri, String localName, String qName) {
        if (depth == valueDepth && current != null) {
            values.add(Map.entry(current, text.toString()));
            current = null;
        }
        depth--;
    }
}
