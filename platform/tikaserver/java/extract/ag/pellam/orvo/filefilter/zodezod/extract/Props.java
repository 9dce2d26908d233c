package ag.pellam.orvo.filefilter.zodezod.extract;

/** Property names as Apache Tika reports them, so that existing property maps fit. */
public final class Props {
    public static final String CONTENT_TYPE = "Content-Type";
    public static final String CONTENT_ENCODING = "Content-Encoding";
    public static final String RESOURCE_NAME = "resourceName";
    public static final String TITLE = "dc:title";
    public static final String CREATOR = "dc:creator";
    public static final String SUBJECT = "dc:subject";
    public static final String DESCRIPTION = "dc:description";
    public static final String LANGUAGE = "dc:language";
    public static final String KEYWORDS = "meta:keyword";
    public static final String LAST_AUTHOR = "meta:last-author";
    public static final String CREATED = "dcterms:created";
    public static final String MODIFIED = "dcterms:modified";
    public static final String PAGE_COUNT = "meta:page-count";
    public static final String WORD_COUNT = "meta:word-count";
    public static final String CHARACTER_COUNT = "meta:character-count";
    public static final String SLIDE_COUNT = "meta:slide-count";
    public static final String APPLICATION = "extended-properties:Application";
    public static final String COMPANY = "extended-properties:Company";
    public static final String MANAGER = "extended-properties:Manager";
    public static final String TEMPLATE = "extended-properties:Template";
    public static final String CATEGORY = "cp:category";
    public static final String REVISION = "cp:revision";
    public static final String CREATOR_TOOL = "xmp:CreatorTool";
    public static final String PDF_PRODUCER = "pdf:producer";
    public static final String PDF_VERSION = "pdf:PDFVersion";
    public static final String PDF_ENCRYPTED = "pdf:encrypted";
    public static final String PDF_PAGES = "xmpTPg:NPages";

    private Props() {
    }
}
