package ag.pellam.orvo.filefilter.zodezod.extract;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;

/** Document properties in the order they were found; a name may carry several values. */
public final class Metadata {
    private final List<Map.Entry<String, String>> entries = new ArrayList<>();

    /** Adds a value; null and blank values are dropped, surrounding blanks trimmed. */
    public void add(String name, String value) {
        if (value == null) {
            return;
        }
        String v = value.strip();
        if (v.isEmpty()) {
            return;
        }
        for (Map.Entry<String, String> e : entries) {
            if (e.getKey().equals(name) && e.getValue().equals(v)) {
                return;
            }
        }
        entries.add(Map.entry(name, v));
    }

    /** Adds a count when it is known (formats store 0 for "not counted"). */
    public void addCount(String name, long count) {
        if (count > 0) {
            add(name, Long.toString(count));
        }
    }

    /** Adds a value only when the name has none yet. */
    public void addIfAbsent(String name, String value) {
        if (get(name) == null) {
            add(name, value);
        }
    }

    public String get(String name) {
        for (Map.Entry<String, String> e : entries) {
            if (e.getKey().equals(name)) {
                return e.getValue();
            }
        }
        return null;
    }

    public List<Map.Entry<String, String>> entries() {
        return Collections.unmodifiableList(entries);
    }
}
