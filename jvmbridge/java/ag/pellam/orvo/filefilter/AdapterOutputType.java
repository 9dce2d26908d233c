package ag.pellam.orvo.filefilter;

/** The output a conversion is asked for; the order matches the native codes 0 to 5. */
public enum AdapterOutputType {
    Original, Text, Html, MultipartMime, Pdf, Xml
}
