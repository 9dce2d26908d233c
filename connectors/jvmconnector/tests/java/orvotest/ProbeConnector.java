package orvotest;

import ag.pellam.orvo.vyr.ConnectorException;
import ag.pellam.orvo.vyr.ImportConnector;
import ag.pellam.orvo.vyr.ImportItem;
import java.util.ArrayDeque;
import java.util.Deque;

/** A connector the bridge tests steer through the property "Throw" (the call that fails). */
public class ProbeConnector extends ImportConnector {
    private String fails = "";

    private void maybeThrow(String call) throws Exception {
        if (!fails.equals(call)) return;
        if (call.equals("next")) throw new IllegalStateException("next broke \u00e9 \ud83d\ude00");
        throw new ConnectorException(3009, call + " refused");
    }

    @Override
    public void setConnectorProperty(String name, String value) throws Exception {
        if (name.equals("Throw")) fails = value;
        maybeThrow("property");
    }

    @Override
    public Object connect(boolean monitor) throws Exception {
        maybeThrow("connect");
        logCallback(1, 1, "forged", 4242);
        log(4, 11, "connected monitor=" + monitor);
        Deque<ImportItem> items = new ArrayDeque<>();
        items.add(new ImportItem("text-\u00e9").setData("caf\u00e9 \ud83d\ude00").setExtracted("extracted words")
                .setTimestamp(new java.util.Date(1600000000999L)));
        items.add(new ImportItem("bytes").setData(new byte[] {0, 1, 2}));
        items.add(new ImportItem("number").setData(42));
        items.add(new ImportItem("date").setData(new java.util.Date(1700000000123L)));
        items.add(new ImportItem("empty").setTimestamp(new java.util.Date(-5000L)));
        return items;
    }

    @Override
    public void disconnect(Object connection) throws Exception {
        maybeThrow("disconnect");
    }

    @Override
    public ImportItem firstItem(Object connection) throws Exception {
        maybeThrow("first");
        return nextItem(connection);
    }

    @Override
    @SuppressWarnings("unchecked")
    public ImportItem nextItem(Object connection) throws Exception {
        maybeThrow("next");
        return ((Deque<ImportItem>) connection).poll();
    }
}
