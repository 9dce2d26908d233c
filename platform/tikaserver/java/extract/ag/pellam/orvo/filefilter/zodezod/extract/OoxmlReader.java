package ag.pellam.orvo.filefilter.zodezod.extract;

import java.util.List;
import java.util.Map;

/** Office Open XML documents (.docx, .xlsx, .pptx and their template and macro forms). */
final class OoxmlReader implements Reader {
    private static final String MAIN_SUFFIX = ".main+xml";

    @Override
    public void read(Document doc, Budget budget, TextBuffer out, Metadata md) throws Exception {
        try (ZipPackage pkg = new ZipPackage(doc, budget)) {
            RelsHandler rootRels = new RelsHandler();
            if (!pkg.parse("_rels/.rels", rootRels)) {
                throw new ExtractionException("The OOXML package has no relationships part");
            }
            String target = rootRels.targetOfType("/officeDocument");
            if (target == null) {
                throw new ExtractionException("The OOXML package has no main document");
            }
            String main = ZipPackage.resolve("", target);
            ContentTypesHandler types = new ContentTypesHandler();
            pkg.parse("[Content_Types].xml", types);
            String mainType = types.typeOf(main);
            md.add(Props.CONTENT_TYPE, documentType(mainType));

            if (mainType.contains("wordprocessingml") || mainType.contains("ms-word")) {
                pkg.parse(main, new OoxmlTextHandler(out));
            } else if (mainType.contains("spreadsheetml") || mainType.contains("ms-excel")) {
                readWorkbook(pkg, main, budget, out);
            } else if (mainType.contains("presentationml") || mainType.contains("ms-powerpoint")) {
                readPresentation(pkg, main, out, md);
            } else {
                throw new ExtractionException("Unsupported OOXML document type \"" + mainType + "\"");
            }

            String core = rootRels.targetOfType("/core-properties");
            if (core != null) {
                PropertyPartHandler h = new PropertyPartHandler(2);
                pkg.parse(ZipPackage.resolve("", core), h);
                coreProperties(h.values(), md);
            }
            String app = rootRels.targetOfType("/extended-properties");
            if (app != null) {
                PropertyPartHandler h = new PropertyPartHandler(2);
                pkg.parse(ZipPackage.resolve("", app), h);
                appProperties(h.values(), md);
            }
        }
    }

    /** The document's MIME type from the main part's content type. */
    static String documentType(String mainType) {
        if (!mainType.endsWith(MAIN_SUFFIX)) {
            return mainType.isEmpty() ? "application/x-tika-ooxml" : mainType;
        }
        String t = mainType.substring(0, mainType.length() - MAIN_SUFFIX.length());
        return t.startsWith("application/vnd.ms-") ? t + ".12" : t;
    }

    private static void readWorkbook(ZipPackage pkg, String main, Budget budget, TextBuffer out) throws Exception {
        RelsHandler rels = new RelsHandler();
        pkg.parse(ZipPackage.relsOf(main), rels);
        SharedStringsHandler shared = new SharedStringsHandler(budget);
        String sst = rels.targetOfType("/sharedStrings");
        if (sst != null) {
            pkg.parse(ZipPackage.resolve(main, sst), shared);
        }
        RefListHandler sheets = new RefListHandler("sheet");
        pkg.parse(main, sheets);
        for (RefListHandler.Ref sheet : sheets.refs()) {
            String t = rels.targetOfId(sheet.id());
            if (t == null) {
                continue;
            }
            if (sheet.name() != null) {
                out.append(sheet.name()).append('\n');
            }
            pkg.parse(ZipPackage.resolve(main, t), new SheetHandler(out, shared.strings()));
            out.append('\n');
        }
    }

    private static void readPresentation(ZipPackage pkg, String main, TextBuffer out, Metadata md)
            throws Exception {
        RelsHandler rels = new RelsHandler();
        pkg.parse(ZipPackage.relsOf(main), rels);
        RefListHandler slides = new RefListHandler("sldId");
        pkg.parse(main, slides);
        for (RefListHandler.Ref slide : slides.refs()) {
            String t = rels.targetOfId(slide.id());
            if (t != null) {
                pkg.parse(ZipPackage.resolve(main, t), new OoxmlTextHandler(out));
            }
        }
        md.addCount(Props.SLIDE_COUNT, slides.refs().size());
    }

    private static void coreProperties(List<Map.Entry<String, String>> values, Metadata md) {
        for (Map.Entry<String, String> v : values) {
            String name = switch (v.getKey()) {
                case "title" -> Props.TITLE;
                case "creator" -> Props.CREATOR;
                case "subject" -> Props.SUBJECT;
                case "description" -> Props.DESCRIPTION;
                case "language" -> Props.LANGUAGE;
                case "keywords" -> Props.KEYWORDS;
                case "lastModifiedBy" -> Props.LAST_AUTHOR;
                case "category" -> Props.CATEGORY;
                case "revision" -> Props.REVISION;
                case "created" -> Props.CREATED;
                case "modified" -> Props.MODIFIED;
                default -> null;
            };
            if (name == null) {
                continue;
            }
            boolean date = name.equals(Props.CREATED) || name.equals(Props.MODIFIED);
            md.add(name, date ? Dates.normalize(v.getValue()) : v.getValue());
        }
    }

    private static void appProperties(List<Map.Entry<String, String>> values, Metadata md) {
        for (Map.Entry<String, String> v : values) {
            String name = switch (v.getKey()) {
                case "Application" -> Props.APPLICATION;
                case "Company" -> Props.COMPANY;
                case "Manager" -> Props.MANAGER;
                case "Template" -> Props.TEMPLATE;
                case "Pages" -> Props.PAGE_COUNT;
                case "Words" -> Props.WORD_COUNT;
                case "Characters" -> Props.CHARACTER_COUNT;
                case "Slides" -> Props.SLIDE_COUNT;
                default -> null;
            };
            if (name == null) {
                continue;
            }
            if (name.equals(Props.SLIDE_COUNT)) {
                md.addIfAbsent(name, v.getValue());
            } else {
                md.add(name, v.getValue());
            }
        }
    }
}
