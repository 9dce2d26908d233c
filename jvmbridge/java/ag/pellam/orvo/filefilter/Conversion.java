package ag.pellam.orvo.filefilter;

import java.io.IOException;
import java.io.InputStream;

/** One document being converted; the host handle routes its output back. */
public abstract class Conversion {
    private final AdapterOutputType outputType;
    private final String name;
    private final long hostHandle;

    protected Conversion(AdapterOutputType outputType, String name, long hostHandle) {
        this.outputType = outputType;
        this.name = name;
        this.hostHandle = hostHandle;
    }

    public AdapterOutputType getOutputType() {
        return outputType;
    }

    /** The file path, or the document's name when its bytes come from the host. */
    public String getName() {
        return name;
    }

    public long getHostHandle() {
        return hostHandle;
    }

    /** The document's bytes; the caller closes the stream. */
    public abstract InputStream openStream() throws IOException;
}
