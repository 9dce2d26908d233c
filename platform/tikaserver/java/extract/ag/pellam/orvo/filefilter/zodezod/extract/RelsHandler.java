package ag.pellam.orvo.filefilter.zodezod.extract;

import java.util.ArrayList;
import java.util.List;
import org.xml.sax.Attributes;
import org.xml.sax.helpers.DefaultHandler;

/** The internal relationships of one OOXML part. */
final class RelsHandler extends DefaultHandler {
    record Rel(String id, String type, String target) {
    }

    private final List<Rel> rels = new ArrayList<>();

    @Override
    public void startElement(String uri, String localName, String qName, Attributes atts) {
        if (localName.equals("Relationship") && !"External".equals(atts.getValue("TargetMode"))) {
            String target = atts.getValue("Target");
            if (target != null) {
                rels.add(new Rel(atts.getValue("Id"), atts.getValue("Type"), target));
            }
        }
    }

    /** The target of the first relationship whose type ends with the suffix, or null. */
    String targetOfType(String typeSuffix) {
        for (Rel r : rels) {
            if (r.type() != null && r.type().endsWith(typeSuffix)) {
                return r.target();
            }
        }
        return null;
    }

    String targetOfId(String id) {
        for (Rel r : rels) {
            if (id != null && id.equals(r.id())) {
                return r.target();
            }
        }
        return null;
    }
}
