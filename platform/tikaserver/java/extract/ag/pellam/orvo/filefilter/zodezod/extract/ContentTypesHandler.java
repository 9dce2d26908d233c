package ag.pellam.orvo.filefilter.zodezod.extract;

import java.util.HashMap;
import java.util.Locale;
import java.util.Map;
import org.xml.sax.Attributes;
import org.xml.sax.helpers.DefaultHandler;

/** "[Content_Types].xml" of an OOXML package. */
final class ContentTypesHandler extends DefaultHandler {
    private final Map<String, String> overrides = new HashMap<>();
    private final Map<String, String> defaults = new HashMap<>();

    @Override
    public void startElement(String uri, String localName, String qName, Attributes atts) {
        String type = atts.getValue("ContentType");
        if (type == null) {
            return;
        }
        if (localName.equals("Override") && atts.getValue("PartName") != null) {
            overrides.put(ZipPackage.resolve("", atts.getValue("PartName")), type);
        } else if (localName.equals("Default") && atts.getValue("Extension") != null) {
            defaults.put(atts.getValue("Extension").toLowerCase(Locale.ROOT), type);
        }
    }

    /** The content type of a part (a name without a leading slash), or "". */
    String typeOf(String part) {
        String t = overrides.get(part);
        if (t != null) {
            return t;
        }
        int dot = part.lastIndexOf('.');
        t = dot < 0 ? null : defaults.get(part.substring(dot + 1).toLowerCase(Locale.ROOT));
        return t == null ? "" : t;
    }
}
