package ag.pellam.orvo.examples;

import ag.pellam.orvo.filefilter.AdapterOutputType;
import ag.pellam.orvo.filefilter.Conversion;
import ag.pellam.orvo.filefilter.ConvertAbility;
import ag.pellam.orvo.filefilter.FileFilterException;
import ag.pellam.orvo.filefilter.FilterAdapter;
import java.io.IOException;
import java.io.InputStream;
import java.util.Locale;
import javax.xml.XMLConstants;
import javax.xml.parsers.ParserConfigurationException;
import javax.xml.parsers.SAXParser;
import javax.xml.parsers.SAXParserFactory;
import org.xml.sax.Attributes;
import org.xml.sax.InputSource;
import org.xml.sax.SAXException;
import org.xml.sax.helpers.DefaultHandler;

/**
 * Plain text and the title of XML documents through the JDK's XML reader.
 * The text of each element becomes one line; the first element named
 * "title" gives the TITLE property. Nothing outside the document is read.
 */
public class XmlTextFilter extends FilterAdapter {
    /** Text is handed to the host in pieces of about this many characters. */
    private static final int CHUNK = 64 * 1024;

    @Override
    public ConvertAbility checkConversion(AdapterOutputType outputType, String path) {
        if (outputType != AdapterOutputType.Text) return ConvertAbility.NOT_SUPPORTED;
        return path.toLowerCase(Locale.ROOT).endsWith(".xml") ? ConvertAbility.SUPPORTED : ConvertAbility.MAYBE;
    }

    @Override
    public void convert(Conversion conversion, String outputPath) throws FileFilterException {
        if (outputPath != null && !outputPath.isEmpty()) {
            throw new FileFilterException(2010, "XmlTextFilter delivers its text to the host only");
        }
        TextCollector collector = new TextCollector(conversion);
        try (InputStream in = conversion.openStream()) {
            newParser().parse(new InputSource(in), collector);
        } catch (SAXException e) {
            throw new FileFilterException(2020, "Not a well-formed XML document: " + e.getMessage());
        } catch (IOException e) {
            throw new FileFilterException(2011, "Cannot read " + conversion.getName() + ": " + e.getMessage());
        } catch (ParserConfigurationException e) {
            throw new FileFilterException(2012, "No XML reader: " + e.getMessage());
        }
        collector.flush();
        log(5, 0, "XmlTextFilter: converted " + conversion.getName());
    }

    private static SAXParser newParser() throws ParserConfigurationException, SAXException {
        SAXParserFactory factory = SAXParserFactory.newInstance();
        factory.setNamespaceAware(true);
        factory.setFeature(XMLConstants.FEATURE_SECURE_PROCESSING, true);
        factory.setFeature("http://xml.org/sax/features/external-general-entities", false);
        factory.setFeature("http://xml.org/sax/features/external-parameter-entities", false);
        factory.setFeature("http://apache.org/xml/features/nonvalidating/load-external-dtd", false);
        return factory.newSAXParser();
    }

    private final class TextCollector extends DefaultHandler {
        private final Conversion conversion;
        private final StringBuilder line = new StringBuilder();
        private final StringBuilder pending = new StringBuilder();
        private StringBuilder title;
        private boolean titleDone;

        TextCollector(Conversion conversion) {
            this.conversion = conversion;
        }

        @Override
        public void startElement(String uri, String localName, String qName, Attributes attributes) {
            endLine();
            if (!titleDone && "title".equalsIgnoreCase(localName)) title = new StringBuilder();
        }

        @Override
        public void endElement(String uri, String localName, String qName) {
            endLine();
            if (title != null && "title".equalsIgnoreCase(localName)) {
                String value = title.toString().trim();
                if (!value.isEmpty()) deliverProperty(conversion, "TITLE", value);
                title = null;
                titleDone = true;
            }
        }

        @Override
        public void characters(char[] ch, int start, int length) {
            line.append(ch, start, length);
            if (title != null) title.append(ch, start, length);
        }

        private void endLine() {
            String text = line.toString().trim();
            line.setLength(0);
            if (text.isEmpty()) return;
            if (pending.length() > 0) pending.append('\n');
            pending.append(text);
            if (pending.length() >= CHUNK) {
                pending.append('\n');
                deliverText(conversion, pending.toString());
                pending.setLength(0);
            }
        }

        void flush() {
            endLine();
            if (pending.length() > 0) deliverText(conversion, pending.toString());
            pending.setLength(0);
        }
    }
}
