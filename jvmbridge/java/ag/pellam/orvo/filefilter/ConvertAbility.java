package ag.pellam.orvo.filefilter;

/** A filter's answer to a conversion check. */
public final class ConvertAbility {
    public static final ConvertAbility SUPPORTED = new ConvertAbility(0);
    public static final ConvertAbility MAYBE = new ConvertAbility(1);
    public static final ConvertAbility NOT_SUPPORTED = new ConvertAbility(-1);

    private final int ability;

    private ConvertAbility(int ability) {
        this.ability = ability;
    }

    /** 0 supported, 1 maybe, -1 not supported. */
    public int getAbility() {
        return ability;
    }
}
