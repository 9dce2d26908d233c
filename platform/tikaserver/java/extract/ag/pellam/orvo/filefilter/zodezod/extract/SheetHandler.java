package ag.pellam.orvo.filefilter.zodezod.extract;

import java.util.List;
import org.xml.sax.Attributes;
import org.xml.sax.helpers.DefaultHandler;

/** Cell values of one worksheet: a line per row, cells separated by tabs. */
final class SheetHandler extends DefaultHandler {
    private final TextBuffer out;
    private final List<String> shared;
    private final StringBuilder value = new StringBuilder();
    private String cellType;
    private boolean inValue;
    private int cellsInRow;

    SheetHandler(TextBuffer out, List<String> shared) {
        this.out = out;
        this.shared = shared;
    }

    @Override
    public void startElement(String uri, String localName, String qName, Attributes atts) {
        switch (localName) {
            case "row" -> cellsInRow = 0;
            case "c" -> {
                cellType = atts.getValue("t");
                value.setLength(0);
            }
            // "v" holds the value, "t" the text of an inline string; formulas ("f") are not text.
            case "v", "t" -> inValue = true;
            default -> {
            }
        }
    }

    @Override
    public void characters(char[] ch, int start, int length) {
        if (inValue) {
            value.append(ch, start, length);
        }
    }

    @Override
    public void endElement(String uri, String localName, String qName) {
        switch (localName) {
            case "v", "t" -> inValue = false;
            case "c" -> cell();
            case "row" -> {
                if (cellsInRow > 0) {
                    out.append('\n');
                }
            }
            default -> {
            }
        }
    }

    private void cell() {
        String text = value.toString();
        if ("s".equals(cellType)) {
            try {
                int i = Integer.parseInt(text.strip());
                text = i >= 0 && i < shared.size() ? shared.get(i) : "";
            } catch (NumberFormatException e) {
                text = "";
            }
        } else if ("b".equals(cellType)) {
            text = text.strip().equals("1") ? "TRUE" : "FALSE";
        }
        if (text.isEmpty()) {
            return;
        }
        if (cellsInRow++ > 0) {
            out.append('\t');
        }
        out.append(text);
    }
}
