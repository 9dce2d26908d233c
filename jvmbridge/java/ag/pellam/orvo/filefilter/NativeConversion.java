package ag.pellam.orvo.filefilter;

import java.io.IOException;
import java.io.InputStream;

/** A conversion whose bytes the host hands over through its reader. */
public class NativeConversion extends Conversion {
    static {
        System.loadLibrary("jvmfilterhooks");
    }

    public NativeConversion(AdapterOutputType outputType, String name, long hostHandle) {
        super(outputType, name, hostHandle);
    }

    /** Bytes read into buffer at offset; 0 at the end, below 0 on an error. */
    public native int read(byte[] buffer, int offset, int length, long hostHandle);

    public native void close();

    public native boolean isLocalFile();

    @Override
    public InputStream openStream() {
        final long handle = getHostHandle();
        return new InputStream() {
            private boolean ended;

            @Override
            public int read() throws IOException {
                byte[] one = new byte[1];
                int n = read(one, 0, 1);
                return n < 1 ? -1 : one[0] & 0xFF;
            }

            @Override
            public int read(byte[] buffer, int offset, int length) throws IOException {
                if (length == 0) return 0;
                if (ended) return -1;
                if (offset < 0 || length < 0 || offset + length > buffer.length) throw new IndexOutOfBoundsException();
                int n = NativeConversion.this.read(buffer, offset, length, handle);
                if (n < 0) throw new IOException("The host could not read the document (" + n + ")");
                if (n == 0) {
                    ended = true;
                    return -1;
                }
                return n;
            }
        };
    }
}
