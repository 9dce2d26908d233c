package ag.pellam.orvo.filefilter.zodezod.extract;

import java.io.FilterReader;
import java.io.IOException;

/** Characters that a parser reads, with a budget check on every read. */
final class GuardedReader extends FilterReader {
    private final Budget budget;

    GuardedReader(java.io.Reader in, Budget budget) {
        super(in);
        this.budget = budget;
    }

    @Override
    public int read() throws IOException {
        budget.check();
        return super.read();
    }

    @Override
    public int read(char[] cbuf, int off, int len) throws IOException {
        budget.check();
        return super.read(cbuf, off, len);
    }
}
