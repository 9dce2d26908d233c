package ag.pellam.orvo.filefilter;

import java.nio.charset.StandardCharsets;

/**
 * Base of a filter written in Java. The bridge makes one instance through the
 * no-argument constructor and calls the methods below; a filter overrides
 * {@link #checkConversion} and {@link #convert} and hands its output back
 * through {@link #deliverText} and {@link #deliverProperty}.
 */
public abstract class FilterAdapter {
    static {
        System.loadLibrary("jvmfilterhooks");
    }

    private long logHandle;
    private String textEncoding = "UTF-8";

    protected native void logCallback(int level, int code, String text, long handle);

    protected native void propertyCallback(String name, String value, long handle);

    protected native void conversionCallback(String mimeType, String secondText, Object data, int length, long handle);

    public void initializeAdapter(long handle) throws Exception {
        logHandle = handle;
    }

    public void uninitializeAdapter() throws Exception {
    }

    public int getLastConversionErrorCode() {
        return 0;
    }

    public String getLastConversionError() {
        return "";
    }

    public void setConvertTextEncoding(String name) throws Exception {
        textEncoding = name;
    }

    public String getConvertTextEncoding() {
        return textEncoding;
    }

    public void setAdapterProperty(String key, String value) throws Exception {
    }

    public abstract ConvertAbility checkConversion(AdapterOutputType outputType, String path) throws Exception;

    public void openConversion(Conversion conversion) throws Exception {
    }

    public void closeConversion(Conversion conversion) throws Exception {
    }

    /** Converts; with an empty output path the output goes back through the host. */
    public abstract void convert(Conversion conversion, String outputPath) throws Exception;

    public void addHitWord(Conversion conversion, String word) throws Exception {
    }

    /** A log line to the host (level 1 fatal .. 5 debug). */
    protected void log(int level, int code, String text) {
        logCallback(level, code, text, logHandle);
    }

    protected void deliverText(Conversion conversion, String text) {
        byte[] bytes = text.getBytes(StandardCharsets.UTF_8);
        conversionCallback("text/plain", "", bytes, bytes.length, conversion.getHostHandle());
    }

    protected void deliverProperty(Conversion conversion, String name, String value) {
        propertyCallback(name, value, conversion.getHostHandle());
    }
}
