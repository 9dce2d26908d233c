package orvotest;

import ag.pellam.orvo.filefilter.AdapterOutputType;
import ag.pellam.orvo.filefilter.Conversion;
import ag.pellam.orvo.filefilter.ConvertAbility;
import ag.pellam.orvo.filefilter.FileFilterException;
import ag.pellam.orvo.filefilter.FilterAdapter;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

/** A filter the bridge tests steer through the property "Mode". */
public class ProbeFilter extends FilterAdapter {
    /** A subclass: its code must not be taken as the bridge's. */
    public static class OwnException extends FileFilterException {
        public OwnException(int code, String message) {
            super(code, message);
        }
    }

    private String mode = "echo";
    private final List<String> words = new ArrayList<>();

    @Override
    public void setAdapterProperty(String key, String value) {
        if ("Mode".equalsIgnoreCase(key)) mode = value;
    }

    @Override
    public ConvertAbility checkConversion(AdapterOutputType outputType, String path) {
        if (mode.equals("null")) return null;
        if (mode.equals("check-throws")) throw new IllegalStateException("check refused " + path);
        return outputType == AdapterOutputType.Text ? ConvertAbility.SUPPORTED : ConvertAbility.NOT_SUPPORTED;
    }

    @Override
    public void openConversion(Conversion conversion) throws Exception {
        if (mode.equals("open-throws")) throw new FileFilterException(2011, "cannot open " + conversion.getName());
    }

    @Override
    public void addHitWord(Conversion conversion, String word) throws Exception {
        words.add(word);
        if (words.size() == 1) throw new FileFilterException(2021, "first word refused");
    }

    @Override
    public void convert(Conversion conversion, String outputPath) throws Exception {
        switch (mode) {
            case "throw-code":
                throw new FileFilterException(2011, "Probe cannot read \u00e9t\u00e9 \ud83d\ude00 " + conversion.getName());
            case "throw-subclass":
                throw new OwnException(2011, "own exception");
            case "throw-runtime":
                throw new IllegalArgumentException("runtime trouble");
            case "nothing":
                return;
            case "large": {
                // 4 MiB of text in 1 MiB pieces, each line numbered.
                StringBuilder piece = new StringBuilder();
                for (int chunk = 0; chunk < 4; ++chunk) {
                    piece.setLength(0);
                    while (piece.length() < (1 << 20)) piece.append("line of a large text\n");
                    deliverText(conversion, piece.toString());
                }
                return;
            }
            case "bad-handles":
                // Addresses the bridge never gave out: ignored, the host unharmed.
                conversionCallback("text/plain", "", "forged", -1, 8);
                conversionCallback("text/plain", "", "forged", -1, conversion.getHostHandle() + 16);
                propertyCallback("FORGED", "x", 12345);
                logCallback(1, 1, "forged", 4096);
                deliverText(conversion, "genuine");
                return;
            case "kinds":
                conversionCallback(null, null, "abc", 2, conversion.getHostHandle());
                conversionCallback("application/octet-stream", null, new byte[] {1, 2, 3}, -1, conversion.getHostHandle());
                conversionCallback("text/plain", null, Integer.valueOf(7), -1, conversion.getHostHandle());
                conversionCallback("text/plain", null, "xy", 99, conversion.getHostHandle());
                propertyCallback("N\u00e4me", null, conversion.getHostHandle());
                return;
            case "words":
                deliverText(conversion, String.join(",", words));
                return;
            default: {
                try (InputStream in = conversion.openStream()) {
                    String text = new String(in.readAllBytes(), StandardCharsets.UTF_8);
                    log(4, 7, "Probe read " + text.length() + " characters \ud83d\ude00");
                    deliverProperty(conversion, "TITLE", "Probe \u00e9 \ud83d\ude00");
                    deliverText(conversion, text);
                }
            }
        }
    }
}
