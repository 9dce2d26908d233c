package ag.pellam.orvo.filefilter.zodezod.extract;

import java.io.FilterInputStream;
import java.io.IOException;
import java.io.InputStream;

/**
 * Input that a parser reads: every read checks the budget, and the bytes count as expanded
 * content (an inflated package part can be far larger than the document).
 */
final class GuardedInputStream extends FilterInputStream {
    private final Budget budget;
    private final boolean counts;

    GuardedInputStream(InputStream in, Budget budget) {
        this(in, budget, true);
    }

    /** Input already counted in full (bytes held in memory) is only checked. */
    GuardedInputStream(InputStream in, Budget budget, boolean counts) {
        super(in);
        this.budget = budget;
        this.counts = counts;
    }

    private void used(long n) {
        if (counts && n > 0) {
            budget.expanded(n);
        }
    }

    @Override
    public int read() throws IOException {
        budget.check();
        int b = super.read();
        if (b >= 0) {
            used(1);
        }
        return b;
    }

    @Override
    public int read(byte[] b, int off, int len) throws IOException {
        budget.check();
        int n = super.read(b, off, len);
        used(n);
        return n;
    }

    @Override
    public long skip(long n) throws IOException {
        budget.check();
        long skipped = super.skip(n);
        used(skipped);
        return skipped;
    }
}
