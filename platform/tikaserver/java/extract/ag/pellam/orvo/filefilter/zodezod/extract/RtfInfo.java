package ag.pellam.orvo.filefilter.zodezod.extract;

import java.nio.charset.Charset;
import java.nio.charset.IllegalCharsetNameException;
import java.nio.charset.UnsupportedCharsetException;
import java.time.DateTimeException;
import java.time.LocalDateTime;
import java.time.ZoneOffset;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The document properties of an RTF "\info" group, which the JDK's RTF reader drops. The
 * RTF text is given as ISO-8859-1 so that every byte is one character.
 */
final class RtfInfo {
    private static final Pattern ANSI_CODE_PAGE = Pattern.compile("\\\\ansicpg(\\d+)");
    private static final Pattern TIME_PART = Pattern.compile("\\\\(yr|mo|dy|hr|min|sec)(-?\\d+)");

    private final String rtf;
    private final int infoStart;
    private final Charset codePage;

    RtfInfo(String rtf) {
        this.rtf = rtf;
        this.infoStart = rtf.indexOf("{\\info");
        Matcher m = ANSI_CODE_PAGE.matcher(rtf);
        Charset cs = TextDecoding.WINDOWS_1252;
        if (m.find()) {
            try {
                cs = Charset.forName("windows-" + m.group(1));
            } catch (IllegalCharsetNameException | UnsupportedCharsetException e) {
                // keep the default code page
            }
        }
        this.codePage = cs;
    }

    /** The raw content of the group "{\name ...}" inside the info group, or null. */
    private String group(String name) {
        if (infoStart < 0) {
            return null;
        }
        String open = "{\\" + name;
        int at = infoStart;
        while ((at = rtf.indexOf(open, at)) >= 0) {
            int after = at + open.length();
            // "{\title" must not match "{\titlepg"
            if (after < rtf.length() && Character.isLetter(rtf.charAt(after))) {
                at = after;
                continue;
            }
            int depth = 0;
            for (int i = at; i < rtf.length(); i++) {
                char c = rtf.charAt(i);
                if (c == '\\') {
                    i++;
                } else if (c == '{') {
                    depth++;
                } else if (c == '}' && --depth == 0) {
                    return rtf.substring(after, i);
                }
            }
            return null;
        }
        return null;
    }

    /** The plain text of a text property, with its escapes decoded. */
    String text(String name) {
        String g = group(name);
        if (g == null) {
            return null;
        }
        StringBuilder out = new StringBuilder();
        java.io.ByteArrayOutputStream pending = new java.io.ByteArrayOutputStream();
        int skipAfterUnicode = 0;
        int i = 0;
        while (i < g.length()) {
            char c = g.charAt(i);
            if (c == '\\' && i + 1 < g.length()) {
                char n = g.charAt(i + 1);
                if (n == '\'' && i + 3 < g.length()) {
                    int hi = Character.digit(g.charAt(i + 2), 16);
                    int lo = Character.digit(g.charAt(i + 3), 16);
                    if (skipAfterUnicode > 0) {
                        skipAfterUnicode--;
                    } else if (hi >= 0 && lo >= 0) {
                        pending.write(hi * 16 + lo);
                    }
                    i += 4;
                    continue;
                }
                if (!Character.isLetter(n)) {
                    flush(pending, out);
                    out.append(n);
                    i += 2;
                    continue;
                }
                int j = i + 1;
                while (j < g.length() && Character.isLetter(g.charAt(j))) {
                    j++;
                }
                String word = g.substring(i + 1, j);
                int k = j;
                if (k < g.length() && (g.charAt(k) == '-' || Character.isDigit(g.charAt(k)))) {
                    k++;
                    while (k < g.length() && Character.isDigit(g.charAt(k))) {
                        k++;
                    }
                }
                String num = g.substring(j, k);
                if (k < g.length() && g.charAt(k) == ' ') {
                    k++;
                }
                if (word.equals("u") && !num.isEmpty()) {
                    flush(pending, out);
                    int code = Integer.parseInt(num.length() > 6 ? "0" : num);
                    out.append((char) (code < 0 ? code + 65536 : code));
                    skipAfterUnicode = 1;
                }
                i = k;
                continue;
            }
            if (c == '{' || c == '}' || c == '\r' || c == '\n') {
                i++;
                continue;
            }
            if (skipAfterUnicode > 0) {
                skipAfterUnicode--;
                i++;
                continue;
            }
            flush(pending, out);
            out.append(c);
            i++;
        }
        flush(pending, out);
        return out.toString();
    }

    private void flush(java.io.ByteArrayOutputStream pending, StringBuilder out) {
        if (pending.size() > 0) {
            out.append(new String(pending.toByteArray(), codePage));
            pending.reset();
        }
    }

    /** A time group such as "{\creatim\yr2024\mo3\dy1\hr10\min20}", as a UTC date; or null. */
    String time(String name) {
        String g = group(name);
        if (g == null) {
            return null;
        }
        int[] v = {0, 1, 1, 0, 0, 0};
        Matcher m = TIME_PART.matcher(g);
        boolean any = false;
        while (m.find()) {
            int n = Integer.parseInt(m.group(2));
            switch (m.group(1)) {
                case "yr" -> v[0] = n;
                case "mo" -> v[1] = n;
                case "dy" -> v[2] = n;
                case "hr" -> v[3] = n;
                case "min" -> v[4] = n;
                default -> v[5] = n;
            }
            any = true;
        }
        if (!any || v[0] == 0) {
            return null;
        }
        try {
            return Dates.format(LocalDateTime.of(v[0], v[1], v[2], v[3], v[4], v[5]).toInstant(ZoneOffset.UTC));
        } catch (DateTimeException e) {
            return null;
        }
    }
}
