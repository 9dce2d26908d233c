package orvotest;

import ag.pellam.orvo.filefilter.AdapterOutputType;
import ag.pellam.orvo.filefilter.Conversion;
import ag.pellam.orvo.filefilter.ConvertAbility;
import ag.pellam.orvo.filefilter.FilterAdapter;

/** A filter whose construction fails. */
public class BrokenFilter extends FilterAdapter {
    public BrokenFilter() {
        throw new IllegalStateException("BrokenFilter cannot start");
    }

    @Override
    public ConvertAbility checkConversion(AdapterOutputType outputType, String path) {
        return ConvertAbility.SUPPORTED;
    }

    @Override
    public void convert(Conversion conversion, String outputPath) {
    }
}
