package ag.pellam.orvo.vyr;

import java.util.Date;

/**
 * One item of a data source: its id, a value, optionally extracted text and
 * the time of its last change, by which a scan tells a changed item from one
 * already imported.
 */
public class ImportItem {
    private final String id;
    private Object data;
    private String extracted;
    private Date timestamp;

    public ImportItem(String id) {
        this.id = id;
    }

    public String getId() {
        return id;
    }

    public Object getData() {
        return data;
    }

    public ImportItem setData(Object data) {
        this.data = data;
        return this;
    }

    public String getExtracted() {
        return extracted;
    }

    public ImportItem setExtracted(String extracted) {
        this.extracted = extracted;
        return this;
    }

    public Date getTimestamp() {
        return timestamp;
    }

    public ImportItem setTimestamp(Date timestamp) {
        this.timestamp = timestamp;
        return this;
    }

    public boolean isNull() {
        return data == null;
    }

    public boolean isString() {
        return data instanceof String;
    }

    public boolean isBinary() {
        return data instanceof byte[];
    }

    public boolean isInteger() {
        return data instanceof Integer || data instanceof Long;
    }

    public boolean isDouble() {
        return data instanceof Double || data instanceof Float;
    }

    public boolean isDate() {
        return data instanceof Date;
    }
}
