package orvotest;

import ag.pellam.orvo.vyr.ImportConnector;
import ag.pellam.orvo.vyr.ImportItem;

/** A connector whose initialization fails. */
public class BrokenConnector extends ImportConnector {
    @Override
    public void initializeConnector(long handle) throws Exception {
        throw new UnsupportedOperationException("BrokenConnector cannot start");
    }

    @Override
    public Object connect(boolean monitor) {
        return this;
    }

    @Override
    public ImportItem firstItem(Object connection) {
        return null;
    }

    @Override
    public ImportItem nextItem(Object connection) {
        return null;
    }
}
