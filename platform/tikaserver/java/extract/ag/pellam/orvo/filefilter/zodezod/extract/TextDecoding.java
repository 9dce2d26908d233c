package ag.pellam.orvo.filefilter.zodezod.extract;

import java.nio.ByteBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.Charset;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.IllegalCharsetNameException;
import java.nio.charset.StandardCharsets;
import java.nio.charset.UnsupportedCharsetException;
import java.util.Locale;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/** Finding the character set of a text document and decoding it. */
final class TextDecoding {
    static final Charset WINDOWS_1252 = Charset.forName("windows-1252");
    private static final Pattern CHARSET_PARAM =
            Pattern.compile("charset\\s*=\\s*[\"']?([A-Za-z0-9._:\\-]+)", Pattern.CASE_INSENSITIVE);

    record Decoded(String text, Charset charset) {
    }

    private TextDecoding() {
    }

    /** The charset named by a byte order mark, or null. */
    static Charset bomCharset(byte[] b) {
        if (b.length >= 3 && (b[0] & 0xFF) == 0xEF && (b[1] & 0xFF) == 0xBB && (b[2] & 0xFF) == 0xBF) {
            return StandardCharsets.UTF_8;
        }
        if (b.length >= 2 && (b[0] & 0xFF) == 0xFF && (b[1] & 0xFF) == 0xFE) {
            return StandardCharsets.UTF_16LE;
        }
        if (b.length >= 2 && (b[0] & 0xFF) == 0xFE && (b[1] & 0xFF) == 0xFF) {
            return StandardCharsets.UTF_16BE;
        }
        return null;
    }

    /** The charset of a "charset=" parameter in the text, when Java knows it; else null. */
    static Charset charsetParam(String text) {
        if (text == null) {
            return null;
        }
        Matcher m = CHARSET_PARAM.matcher(text);
        if (!m.find()) {
            return null;
        }
        try {
            return Charset.forName(m.group(1).toLowerCase(Locale.ROOT));
        } catch (IllegalCharsetNameException | UnsupportedCharsetException e) {
            return null;
        }
    }

    static boolean isUtf8(byte[] b) {
        try {
            StandardCharsets.UTF_8.newDecoder()
                    .onMalformedInput(CodingErrorAction.REPORT)
                    .onUnmappableCharacter(CodingErrorAction.REPORT)
                    .decode(ByteBuffer.wrap(b));
            return true;
        } catch (CharacterCodingException e) {
            return false;
        }
    }

    /**
     * Decodes with the byte order mark, else the given charset, else UTF-8 when the bytes
     * are valid UTF-8, else windows-1252. The mark is not part of the text.
     */
    static Decoded decode(byte[] b, Charset declared) {
        Charset cs = bomCharset(b);
        int skip = 0;
        if (cs != null) {
            skip = cs == StandardCharsets.UTF_8 ? 3 : 2;
        } else if (declared != null) {
            cs = declared;
        } else {
            cs = isUtf8(b) ? StandardCharsets.UTF_8 : WINDOWS_1252;
        }
        return new Decoded(new String(b, skip, b.length - skip, cs), cs);
    }
}
