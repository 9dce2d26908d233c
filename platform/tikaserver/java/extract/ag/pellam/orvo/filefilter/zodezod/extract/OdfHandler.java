package ag.pellam.orvo.filefilter.zodezod.extract;

import java.util.ArrayDeque;
import java.util.Deque;
import org.xml.sax.Attributes;
import org.xml.sax.helpers.DefaultHandler;

/**
 * Text and properties of an OpenDocument: "content.xml" and "meta.xml" of a package, or the
 * one file of a flat document, which holds both.
 */
final class OdfHandler extends DefaultHandler {
    private static final String META_NS = "urn:oasis:names:tc:opendocument:xmlns:meta:1.0";
    private static final String TEXT_NS = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
    private static final String TABLE_NS = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
    private static final String OFFICE_NS = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";

    /** Text of the table cells being read; the document itself is at the bottom. */
    private final Deque<TextBuffer> sinks = new ArrayDeque<>();
    private final Deque<Integer> cellsInRow = new ArrayDeque<>();
    private final Metadata md;
    private final Budget budget;
    private final StringBuilder value = new StringBuilder();
    private String mimeType;
    private int inMeta;
    private int inBody;
    private int inParagraph;
    private int skip;
    private String metaName;
    private String initialCreator;
    private String lastCreator;

    OdfHandler(TextBuffer out, Budget budget, Metadata md) {
        this.budget = budget;
        this.md = md;
        sinks.push(out);
    }

    /** The "office:mimetype" of a flat document, or null. */
    String mimeType() {
        return mimeType;
    }

    /** Reports the creators once all parts are read: the initial creator is the author. */
    void finish() {
        md.add(Props.CREATOR, initialCreator != null ? initialCreator : lastCreator);
        md.add(Props.LAST_AUTHOR, lastCreator);
    }

    private TextBuffer sink() {
        return sinks.peek();
    }

    @Override
    public void startElement(String uri, String localName, String qName, Attributes atts) {
        if (OFFICE_NS.equals(uri)) {
            switch (localName) {
                case "document" -> mimeType = atts.getValue(OFFICE_NS, "mimetype");
                case "meta" -> inMeta++;
                case "body" -> inBody++;
                default -> {
                }
            }
        }
        if (inMeta > 0) {
            startMeta(uri, localName, atts);
        } else if (inBody > 0) {
            startBody(uri, localName, atts);
        }
    }

    private void startMeta(String uri, String localName, Attributes atts) {
        if (META_NS.equals(uri) && localName.equals("document-statistic")) {
            addCount(Props.PAGE_COUNT, atts.getValue(META_NS, "page-count"));
            addCount(Props.WORD_COUNT, atts.getValue(META_NS, "word-count"));
            addCount(Props.CHARACTER_COUNT, atts.getValue(META_NS, "character-count"));
            return;
        }
        metaName = localName;
        value.setLength(0);
    }

    private void addCount(String name, String count) {
        if (count != null) {
            try {
                md.addCount(name, Long.parseLong(count.strip()));
            } catch (NumberFormatException e) {
                // a count that is no number is left out
            }
        }
    }

    private void startBody(String uri, String localName, Attributes atts) {
        if (skip > 0 || (TEXT_NS.equals(uri) && localName.equals("tracked-changes"))) {
            skip++;
            return;
        }
        if (TEXT_NS.equals(uri)) {
            switch (localName) {
                case "p", "h" -> inParagraph++;
                case "tab" -> sink().append('\t');
                case "line-break" -> sink().append('\n');
                case "s" -> sink().append(" ".repeat(spaces(atts.getValue(TEXT_NS, "c"))));
                default -> {
                }
            }
        } else if (TABLE_NS.equals(uri)) {
            switch (localName) {
                case "table" -> {
                    String name = atts.getValue(TABLE_NS, "name");
                    if (name != null && inParagraph == 0 && sinks.size() == 1) {
                        sink().append(name).append('\n');
                    }
                }
                case "table-row" -> cellsInRow.push(0);
                case "table-cell" -> sinks.push(new TextBuffer(budget));
                default -> {
                }
            }
        }
    }

    private static int spaces(String count) {
        try {
            return count == null ? 1 : Math.max(0, Math.min(Integer.parseInt(count.strip()), 1024));
        } catch (NumberFormatException e) {
            return 1;
        }
    }

    @Override
    public void characters(char[] ch, int start, int length) {
        if (inMeta > 0 && metaName != null) {
            value.append(ch, start, length);
        } else if (inBody > 0 && inParagraph > 0 && skip == 0) {
            sink().append(ch, start, length);
        }
    }

    @Override
    public void endElement(String uri, String localName, String qName) {
        if (inMeta > 0) {
            if (OFFICE_NS.equals(uri) && localName.equals("meta")) {
                inMeta--;
            } else if (localName.equals(metaName)) {
                endMeta(uri, localName);
                metaName = null;
            }
            return;
        }
        if (inBody == 0) {
            return;
        }
        if (skip > 0) {
            skip--;
            return;
        }
        if (OFFICE_NS.equals(uri) && localName.equals("body")) {
            inBody--;
        } else if (TEXT_NS.equals(uri) && (localName.equals("p") || localName.equals("h"))) {
            inParagraph--;
            sink().append('\n');
        } else if (TABLE_NS.equals(uri) && localName.equals("table-cell") && sinks.size() > 1) {
            String cell = sinks.pop().toString().strip();
            if (!cell.isEmpty() && !cellsInRow.isEmpty()) {
                int n = cellsInRow.pop();
                if (n > 0) {
                    sink().append('\t');
                }
                sink().append(cell);
                cellsInRow.push(n + 1);
            }
        } else if (TABLE_NS.equals(uri) && localName.equals("table-row") && !cellsInRow.isEmpty()) {
            if (cellsInRow.pop() > 0) {
                sink().append('\n');
            }
        }
    }

    private void endMeta(String uri, String localName) {
        String v = value.toString();
        switch (localName) {
            case "title" -> md.add(Props.TITLE, v);
            case "description" -> md.add(Props.DESCRIPTION, v);
            case "subject" -> md.add(Props.SUBJECT, v);
            case "language" -> md.add(Props.LANGUAGE, v);
            case "keyword" -> md.add(Props.KEYWORDS, v);
            case "generator" -> md.add(Props.APPLICATION, v);
            case "initial-creator" -> initialCreator = v.isBlank() ? initialCreator : v;
            case "creator" -> lastCreator = v.isBlank() ? lastCreator : v;
            case "creation-date" -> md.add(Props.CREATED, Dates.normalize(v));
            case "date" -> md.add(Props.MODIFIED, Dates.normalize(v));
            default -> {
            }
        }
    }
}
