package ag.pellam.orvo.filefilter.zodezod;

import java.nio.charset.StandardCharsets;

/**
 * Header values made safe to send: no control characters (so a document property cannot end
 * the header or forge another), a length the client's header buffer takes, and UTF-8 bytes.
 */
final class HeaderText {
    /** Longest value in bytes; libcurl refuses header lines above 100 KiB. */
    static final int MAX_VALUE_BYTES = 8192;

    private HeaderText() {
    }

    /**
     * The value as the JDK server should get it: it writes each char as one byte, so the
     * UTF-8 bytes are handed over as ISO-8859-1 chars.
     */
    static String value(String text) {
        StringBuilder clean = new StringBuilder(text.length());
        boolean inControlRun = false;
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            boolean control = c < 0x20 || c == 0x7F || c == 0x85 || c == 0x2028 || c == 0x2029;
            if (!control) {
                clean.append(c);
            } else if (!inControlRun) {
                // a line break between words still separates them
                clean.append(' ');
            }
            inControlRun = control;
        }
        byte[] utf8 = clean.toString().strip().getBytes(StandardCharsets.UTF_8);
        int n = Math.min(utf8.length, MAX_VALUE_BYTES);
        // never cut inside a UTF-8 sequence
        while (n < utf8.length && n > 0 && (utf8[n] & 0xC0) == 0x80) {
            n--;
        }
        return new String(utf8, 0, n, StandardCharsets.ISO_8859_1);
    }
}
