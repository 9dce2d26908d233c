// The extraction server through HTTP, as the adapter speaks to it (libcurl, Expect: 100-continue).
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "http_client.h"
#include "test_server.h"

using namespace tikaserver_test;

namespace {

TestServer* g_server = nullptr;
std::string g_ppt;  // made by LibreOffice at test time, "" without it

std::string data_path(const std::string& name) {
    const char* d = std::getenv("TIKASERVER_TEST_DATA");
    return std::string(d ? d : "data") + "/" + name;
}

class ServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        try {
            server_.start();
        } catch (const std::exception& e) {
            // a fatal failure here skips every test
            FAIL() << e.what();
        }
        g_server = &server_;
        // .ppt from LibreOffice is too large to keep in the source tree.
        const char* soffice = std::getenv("TIKASERVER_SOFFICE");
        if (soffice && *soffice) {
            const std::string args[] = {"--headless", "--convert-to", "ppt", "--outdir", server_.dir(),
                                        "-env:UserInstallation=file://" + server_.dir() + "/profile",
                                        data_path("sample-slides.fodp")};
            if (run_program(soffice, args, 7, 180) == 0 &&
                std::filesystem::exists(server_.dir() + "/sample-slides.ppt")) {
                g_ppt = server_.dir() + "/sample-slides.ppt";
            }
        }
    }

    void TearDown() override {
        std::string work = server_.work_dir();
        int status = server_.stop();
        EXPECT_TRUE(WIFEXITED(status) || WIFSIGNALED(status)) << server_.log();
        // The shutdown hook removes the work directory with everything in it.
        if (!work.empty()) {
            EXPECT_FALSE(std::filesystem::exists(work)) << work;
        }
        if (::testing::UnitTest::GetInstance()->failed_test_count() > 0) std::cerr << server_.log();
        remove_tree(server_.dir());
        g_server = nullptr;
    }

private:
    TestServer server_;
};

int port() { return g_server->port(); }

Upload file_upload(const std::string& path, const std::string& name, const std::string& type = "") {
    return Upload{read_file(path), name, type, false};
}

void expect_contains(const std::string& text, const std::string& part) {
    EXPECT_NE(text.find(part), std::string::npos) << "missing \"" << part << "\" in:\n" << text;
}

}  // namespace

TEST(TikaServer, RoutesOnExactPathAndMethod) {
    struct Case {
        const char* method;
        const char* path;
        long status;
    } cases[] = {
        {"GET", "/status", 200},      {"HEAD", "/status", 200},    {"PUT", "/status", 405},
        {"GET", "/text", 405},        {"POST", "/text+meta", 405}, {"GET", "/textual", 404},
        {"PUT", "/text/extra", 404},  {"PUT", "/text+metaX", 404}, {"GET", "/", 404},
    };
    for (const auto& c : cases) {
        Answer a = request(port(), c.method, c.path);
        EXPECT_EQ(a.curl_code, CURLE_OK) << c.method << " " << c.path;
        EXPECT_EQ(a.status, c.status) << c.method << " " << c.path;
    }
    EXPECT_EQ(request(port(), "PUT", "/status").header("Allow"), "GET, HEAD");
}

struct FormatCase {
    const char* file;
    const char* content_type;
    std::vector<std::string> text;
    const char* title;
    bool creator_and_created;  // PDF keeps the author but sets its own creation time
};

TEST(TikaServer, ExtractsTextAndPropertiesOfEachFormat) {
    const std::vector<std::string> writer = {"Harbour survey", "The northern pier measures 412 metres.",
                                             "Grüße aus Zürich.", "Second paragraph"};
    const std::vector<std::string> sheet = {"Ledger", "Item\tAmount", "Lanterns\t42"};
    const std::vector<std::string> slides = {"Launch the lighthouse in spring", "Second slide about buoys"};
    const FormatCase cases[] = {
        {"sample-text.odt", "application/vnd.oasis.opendocument.text", writer, "Harbour Survey Grüße", true},
        {"sample-text.fodt", "application/vnd.oasis.opendocument.text", writer, "Harbour Survey Grüße", true},
        {"sample-text.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", writer,
         "Harbour Survey Grüße", true},
        {"sample-text.doc", "application/msword", writer, "Harbour Survey Grüße", true},
        {"sample-text.rtf", "application/rtf", writer, "Harbour Survey Grüße", false},
        {"sample-text.pdf", "application/pdf", writer, "Harbour Survey Grüße", false},
        {"sample-sheet.ods", "application/vnd.oasis.opendocument.spreadsheet", sheet, "Budget Grüße", true},
        {"sample-sheet.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", sheet,
         "Budget Grüße", true},
        {"sample-sheet.xls", "application/vnd.ms-excel", sheet, "Budget Grüße", true},
        {"sample-slides.odp", "application/vnd.oasis.opendocument.presentation", slides, "Roadmap Grüße", true},
        {"sample-slides.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation", slides,
         "Roadmap Grüße", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Answer a = put(port(), "/text+meta", file_upload(data_path(c.file), c.file));
        ASSERT_EQ(a.curl_code, CURLE_OK);
        ASSERT_EQ(a.status, 200);
        EXPECT_EQ(a.header("X-ZODEZOD-DONE"), "1") << a.header("X-ZODEZOD-MESSAGE");
        for (const auto& t : c.text) expect_contains(a.body, t);
        EXPECT_EQ(a.property("Content-Type"), c.content_type);
        // UTF-8 bytes in the header, as in the body
        EXPECT_EQ(a.property("dc:title"), c.title);
        EXPECT_EQ(a.property("dc:creator"), "Ada Quill");
        EXPECT_EQ(a.property("resourceName"), c.file);
        if (c.creator_and_created) {
            EXPECT_EQ(a.property("dcterms:created"), "2024-03-01T10:20:30Z");
        }
    }
}

TEST(TikaServer, ExtractsPowerPoint97FromLibreOffice) {
    if (g_ppt.empty()) GTEST_SKIP() << "LibreOffice (soffice) is not available to make the .ppt";
    // Larger than the size threshold: read from a temporary file.
    Answer a = put(port(), "/text+meta", file_upload(g_ppt, "sample-slides.ppt", "application/vnd.ms-powerpoint"));
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.header("X-ZODEZOD-DONE"), "1") << a.header("X-ZODEZOD-MESSAGE");
    expect_contains(a.body, "Launch the lighthouse in spring");
    expect_contains(a.body, "Second slide about buoys");
    EXPECT_EQ(a.property("Content-Type"), "application/vnd.ms-powerpoint");
    EXPECT_EQ(a.property("dc:title"), "Roadmap Grüße");
    EXPECT_EQ(a.property("meta:slide-count"), "2");
}

TEST(TikaServer, TextPathSendsTextWithoutProperties) {
    Answer a = put(port(), "/text", file_upload(data_path("sample-text.docx"), "sample-text.docx"));
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.header("X-ZODEZOD-DONE"), "1");
    EXPECT_TRUE(a.headers("X-ZODEZOD-PROPERTY").empty());
    expect_contains(a.body, "The northern pier measures 412 metres.");
}

TEST(TikaServer, DecodesTextAndHtmlInTheirEncodings) {
    struct Case {
        const char* name;
        std::string body;
        const char* content_type;  // sent by the client
        const char* reported_type;
        const char* text;
    } cases[] = {
        {"latin.txt", "Gr\xfc\xdf" "e aus Z\xfcrich", "text/plain", "text/plain; charset=windows-1252",
         "Grüße aus Zürich"},
        {"utf8.txt", "Grüße aus Zürich", "", "text/plain; charset=UTF-8", "Grüße aus Zürich"},
        {"notes.txt", "Header bytes: %PDF-1.4 in a note", "", "text/plain; charset=UTF-8", "%PDF-1.4 in a note"},
        {"utf16.txt", std::string("\xff\xfeG\0r\0\xfc\0\xdf\0e\0", 12), "", "text/plain; charset=UTF-16LE",
         "Grüße"},
        {"page.html",
         "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\">"
         "<title>Caf\xe9 menu</title><meta name=\"author\" content=\"Ada Quill\"><style>p{}</style>"
         "<script>var hidden=1;</script></head><body><h1>Daily</h1><p>Cr\xe8me br\xfbl\xe9" "e</p></body></html>",
         "text/html", "text/html; charset=ISO-8859-1", "Crème brûlée"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Answer a = put(port(), "/text+meta", Upload{c.body, c.name, c.content_type, false});
        ASSERT_EQ(a.status, 200);
        EXPECT_EQ(a.header("X-ZODEZOD-DONE"), "1") << a.header("X-ZODEZOD-MESSAGE");
        expect_contains(a.body, c.text);
        EXPECT_EQ(a.property("Content-Type"), c.reported_type);
    }
    Answer html = put(port(), "/text+meta", Upload{cases[4].body, "page.html", "text/html", false});
    EXPECT_EQ(html.property("dc:title"), "Café menu");
    EXPECT_EQ(html.property("dc:creator"), "Ada Quill");
    EXPECT_EQ(html.body.find("hidden"), std::string::npos) << html.body;
    EXPECT_EQ(html.body.find("p{}"), std::string::npos) << html.body;
}

TEST(TikaServer, PropertyWithLineBreaksCannotForgeHeaders) {
    const std::string doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
        " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
        " office:mimetype=\"application/vnd.oasis.opendocument.text\">"
        "<office:meta><dc:title>Minutes&#13;&#10;X-ZODEZOD-DONE: 0&#13;&#10;X-Injected: yes&#10;&#10;body</dc:title>"
        "</office:meta><office:body><office:text><text:p>Agreed.</text:p></office:text></office:body>"
        "</office:document>";
    Answer a = put(port(), "/text+meta", Upload{doc, "minutes.fodt", "", false});
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.headers("X-ZODEZOD-DONE"), std::vector<std::string>{"1"});
    EXPECT_TRUE(a.headers("X-Injected").empty());
    EXPECT_EQ(a.property("dc:title"), "Minutes X-ZODEZOD-DONE: 0 X-Injected: yes body");
    EXPECT_EQ(a.body, "Agreed.\n");
}

TEST(TikaServer, UnreadableDocumentsFailWithMessageAndServerKeepsServing) {
    const std::string docx = read_file(data_path("sample-text.docx"));
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"cut.docx", docx.substr(0, docx.size() / 2)},
        {"junk.pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 9 0 R >>\nnot a pdf at all"},
        {"junk.doc", std::string("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8) + std::string(600, '\x07')},
        {"junk.odt", std::string("PK\x03\x04", 4) + std::string(100, 'z')},
        {"picture.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Answer a = put(port(), "/text+meta", Upload{c.body, c.name, "", false});
        ASSERT_EQ(a.curl_code, CURLE_OK);
        ASSERT_EQ(a.status, 200);
        EXPECT_EQ(a.header("X-ZODEZOD-DONE"), "0");
        EXPECT_FALSE(a.header("X-ZODEZOD-MESSAGE").empty());
        EXPECT_TRUE(a.body.empty()) << a.body;
    }
    EXPECT_EQ(request(port(), "GET", "/status").status, 200);
    Answer good = put(port(), "/text", file_upload(data_path("sample-text.odt"), "sample-text.odt"));
    EXPECT_EQ(good.header("X-ZODEZOD-DONE"), "1");
    expect_contains(good.body, "Harbour survey");
}

TEST(TikaServer, ChunkedUploadAboveThresholdArrivesWholeAndLeavesNoFile) {
    std::string text;
    for (int i = 0; text.size() < 300000; ++i) text += "line " + std::to_string(i) + " of the long log\n";
    Answer a = put(port(), "/text", Upload{text, "", "", true});
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.header("X-ZODEZOD-DONE"), "1");
    EXPECT_EQ(a.body, text);
    std::string work = g_server->work_dir();
    ASSERT_FALSE(work.empty());
    EXPECT_TRUE(std::filesystem::is_empty(work));
}

TEST(TikaServer, FileNameIsUnescapedAndStripsTheSendersFolders) {
    Answer a = put(port(), "/text+meta", Upload{"plain words", "C:\\Reports/my report+1 ü.txt", "", false});
    EXPECT_EQ(a.property("resourceName"), "my report+1 ü.txt");
    expect_contains(a.body, "plain words");
}

TEST(TikaServer, ServesParallelRequests) {
    const char* files[] = {"sample-text.docx", "sample-sheet.xlsx", "sample-text.pdf", "sample-slides.odp"};
    const char* expected[] = {"northern pier", "Lanterns", "northern pier", "lighthouse"};
    std::vector<Answer> answers(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < answers.size(); ++i) {
        threads.emplace_back([&, i] {
            answers[i] = put(port(), "/text", file_upload(data_path(files[i % 4]), files[i % 4]));
        });
    }
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].header("X-ZODEZOD-DONE"), "1") << files[i % 4];
        expect_contains(answers[i].body, expected[i % 4]);
    }
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    curl_global_init(CURL_GLOBAL_ALL);
    ::testing::AddGlobalTestEnvironment(new ServerEnvironment);
    int rc = RUN_ALL_TESTS();
    curl_global_cleanup();
    return rc;
}
