package ag.pellam.orvo.filefilter.zodezod.extract;

import java.io.IOException;
import java.io.InputStream;
import javax.xml.XMLConstants;
import javax.xml.parsers.ParserConfigurationException;
import javax.xml.parsers.SAXParser;
import javax.xml.parsers.SAXParserFactory;
import org.xml.sax.InputSource;
import org.xml.sax.SAXException;
import org.xml.sax.helpers.DefaultHandler;

/** Namespace-aware SAX parsing of document parts; no DTDs and no outside entities. */
final class SafeXml {
    /** Factories are not thread-safe; each extraction thread keeps its own. */
    private static final ThreadLocal<SAXParserFactory> FACTORY = ThreadLocal.withInitial(SafeXml::createFactory);

    private SafeXml() {
    }

    private static SAXParserFactory createFactory() {
        SAXParserFactory f = SAXParserFactory.newInstance();
        f.setNamespaceAware(true);
        f.setValidating(false);
        try {
            f.setFeature(XMLConstants.FEATURE_SECURE_PROCESSING, true);
            f.setFeature("http://apache.org/xml/features/disallow-doctype-decl", true);
            f.setFeature("http://xml.org/sax/features/external-general-entities", false);
            f.setFeature("http://xml.org/sax/features/external-parameter-entities", false);
        } catch (ParserConfigurationException | SAXException e) {
            throw new IllegalStateException("XML parser lacks the safe settings", e);
        }
        return f;
    }

    static void parse(InputStream in, DefaultHandler handler) throws IOException, SAXException {
        SAXParser parser;
        try {
            parser = FACTORY.get().newSAXParser();
        } catch (ParserConfigurationException e) {
            throw new IllegalStateException(e);
        }
        parser.parse(new InputSource(in), handler);
    }
}
