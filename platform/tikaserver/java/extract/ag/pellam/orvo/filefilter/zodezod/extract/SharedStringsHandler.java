package ag.pellam.orvo.filefilter.zodezod.extract;

import java.util.ArrayList;
import java.util.List;
import org.xml.sax.Attributes;
import org.xml.sax.helpers.DefaultHandler;

/**
 * The shared string table of a workbook; phonetic runs ("rPh") are not part of a string. The
 * table is held whole, so its characters count against the text limit.
 */
final class SharedStringsHandler extends DefaultHandler {
    private final List<String> strings = new ArrayList<>();
    private final StringBuilder current = new StringBuilder();
    private final Budget budget;
    private long held;
    private boolean inText;
    private int inPhonetic;

    SharedStringsHandler(Budget budget) {
        this.budget = budget;
    }

    List<String> strings() {
        return strings;
    }

    @Override
    public void startElement(String uri, String localName, String qName, Attributes atts) {
        switch (localName) {
            case "si" -> current.setLength(0);
            case "rPh" -> inPhonetic++;
            case "t" -> inText = inPhonetic == 0;
            default -> {
            }
        }
    }

    @Override
    public void characters(char[] ch, int start, int length) {
        if (inText) {
            held += length;
            budget.textLength(held);
            current.append(ch, start, length);
        }
    }

    @Override
    public void endElement(String uri, String localName, String qName) {
        switch (localName) {
            case "si" -> strings.add(current.toString());
            case "rPh" -> inPhonetic--;
            case "t" -> inText = false;
            default -> {
            }
        }
    }
}
