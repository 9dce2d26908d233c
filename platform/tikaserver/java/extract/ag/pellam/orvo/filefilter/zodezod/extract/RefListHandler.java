package ag.pellam.orvo.filefilter.zodezod.extract;

import java.util.ArrayList;
import java.util.List;
import org.xml.sax.Attributes;
import org.xml.sax.helpers.DefaultHandler;

/**
 * The relationship ids (and "name" attributes) of the elements of one local name, in
 * document order: the sheets of a workbook, the slides of a presentation.
 */
final class RefListHandler extends DefaultHandler {
    private static final String REL_NS_SUFFIX = "/relationships";

    record Ref(String id, String name) {
    }

    private final String element;
    private final List<Ref> refs = new ArrayList<>();

    RefListHandler(String element) {
        this.element = element;
    }

    List<Ref> refs() {
        return refs;
    }

    @Override
    public void startElement(String uri, String localName, String qName, Attributes atts) {
        if (!localName.equals(element)) {
            return;
        }
        String id = null;
        for (int i = 0; i < atts.getLength(); i++) {
            if (atts.getLocalName(i).equals("id") && atts.getURI(i).endsWith(REL_NS_SUFFIX)) {
                id = atts.getValue(i);
            }
        }
        if (id != null) {
            refs.add(new Ref(id, atts.getValue("name")));
        }
    }
}
