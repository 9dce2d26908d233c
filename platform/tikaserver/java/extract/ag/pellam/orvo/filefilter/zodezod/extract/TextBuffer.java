package ag.pellam.orvo.filefilter.zodezod.extract;

/** Extracted text that stays within the budget's length and ends when the extraction is stopped. */
final class TextBuffer implements CharSequence {
    private final StringBuilder text = new StringBuilder();
    private final Budget budget;

    TextBuffer(Budget budget) {
        this.budget = budget;
    }

    TextBuffer append(char c) {
        budget.textLength(text.length() + 1L);
        text.append(c);
        return this;
    }

    TextBuffer append(char[] chars, int start, int length) {
        budget.textLength((long) text.length() + length);
        text.append(chars, start, length);
        return this;
    }

    TextBuffer append(CharSequence s) {
        budget.textLength((long) text.length() + s.length());
        text.append(s);
        return this;
    }

    /** The text itself, without a copy. */
    CharSequence text() {
        return text;
    }

    @Override
    public int length() {
        return text.length();
    }

    @Override
    public char charAt(int index) {
        return text.charAt(index);
    }

    @Override
    public CharSequence subSequence(int start, int end) {
        return text.subSequence(start, end);
    }

    @Override
    public String toString() {
        return text.toString();
    }
}
