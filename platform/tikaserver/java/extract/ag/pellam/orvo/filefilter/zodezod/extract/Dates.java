package ag.pellam.orvo.filefilter.zodezod.extract;

import java.time.Instant;
import java.time.LocalDate;
import java.time.LocalDateTime;
import java.time.OffsetDateTime;
import java.time.ZoneOffset;
import java.time.format.DateTimeFormatter;
import java.time.format.DateTimeParseException;
import java.util.Calendar;
import java.util.Date;

/** Dates in the one form the server reports: ISO 8601 in UTC, whole seconds. */
final class Dates {
    private static final DateTimeFormatter OUT = DateTimeFormatter.ofPattern("yyyy-MM-dd'T'HH:mm:ss'Z'");

    private Dates() {
    }

    /** Office formats store "no date" as time 0 of their own epoch (1601 or 1900); those are left out. */
    private static final Instant EARLIEST = Instant.parse("1901-01-01T00:00:00Z");

    static String format(Instant t) {
        return t == null || t.isBefore(EARLIEST) ? null : OUT.format(t.atOffset(ZoneOffset.UTC));
    }

    static String format(Date d) {
        return d == null ? null : format(d.toInstant());
    }

    static String format(Calendar c) {
        return c == null ? null : format(c.toInstant());
    }

    /**
     * Normalises a W3C date as office formats store it. A time without a zone is taken
     * as UTC; a text that is no date is kept as written.
     */
    static String normalize(String text) {
        if (text == null) {
            return null;
        }
        String s = text.strip();
        if (s.isEmpty()) {
            return null;
        }
        try {
            return format(OffsetDateTime.parse(s).toInstant());
        } catch (DateTimeParseException e) {
            // try the forms without a zone
        }
        try {
            return format(LocalDateTime.parse(s).toInstant(ZoneOffset.UTC));
        } catch (DateTimeParseException e) {
            // try a bare date
        }
        try {
            return format(LocalDate.parse(s).atStartOfDay().toInstant(ZoneOffset.UTC));
        } catch (DateTimeParseException e) {
            return s;
        }
    }
}
