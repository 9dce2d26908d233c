package ag.pellam.orvo.filefilter;

import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;

/** A conversion of a file on disk. */
public class FileConversion extends Conversion {
    public FileConversion(AdapterOutputType outputType, String path, long hostHandle) {
        super(outputType, path, hostHandle);
    }

    public String getPath() {
        return getName();
    }

    @Override
    public InputStream openStream() throws IOException {
        return new FileInputStream(getName());
    }
}
