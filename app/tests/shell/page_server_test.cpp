// Serving the page: which file each request gets, its type, the policy on documents only, and the
// embedded files decompressing to exactly the page build's output.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>

#include "config/config.h"
#include "config/embedded.h"
#include "shell/page_server.h"
#include "support/test_support.h"

namespace qv::app::shell {
namespace {

// Tests find_page_file and serve_page against a small in-memory table, then the embedded page
// table and policy from the real build. Fixture brotli-compresses each text in add and keeps
// paths, texts and compressed bytes in parallel vectors. seal then builds one table entry per file
// from its path, compressed bytes and original size, so every add must come before seal. Lookup
// normalises the request and falls back to /index.html, and serve_page decompresses the file,
// types it, and attaches the policy only to HTML documents.
struct Fixture {
    std::vector<std::string> paths;
    std::vector<std::string> texts;
    std::vector<std::vector<std::uint8_t>> packed;
    std::vector<config::PageFile> table;

    void add(std::string path, std::string text) {
        // BrotliEncoderMaxCompressedSize bounds the output for this input; size enters as the
        // buffer's capacity, BrotliEncoderCompress overwrites it with the bytes written, and
        // resize keeps just those.
        std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
        std::size_t size = out.size();
        EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                          reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
        out.resize(size);
        paths.push_back(std::move(path));
        texts.push_back(std::move(text));
        packed.push_back(std::move(out));
    }
    void seal() {
        for (std::size_t i = 0; i < paths.size(); ++i)
            table.push_back({paths[i], packed[i], texts[i].size()});
    }
};

// Six files in a fixed order; the tests index texts by that order, with 0 being /index.html and 5
// being /logo.svg.
Fixture page_fixture() {
    Fixture fixture;
    fixture.add("/index.html", "<!doctype html><title>document</title>");
    fixture.add("/assets/index-DmTQ20W5.js", "export const script = 1;");
    fixture.add("/assets/index-hwSPoz8x.css", "main { color: gold; }");
    fixture.add("/about.html", "<p>about</p>");
    fixture.add("/docs/index.html", "<p>docs</p>");
    fixture.add("/logo.svg", "<svg/>");
    fixture.seal();
    return fixture;
}

// Any text works; the tests only check that it reaches HTML responses unchanged.
constexpr std::string_view policy = "default-src 'self'";

TEST(PageServer, EachRequestGetsTheFileOfTheLookupOrder) {
    const Fixture fixture = page_fixture();
    struct Case {
        std::string_view request;
        std::string_view served;
    };
    // Traced lookups: "/about" has no exact entry, so "/about.html" is tried and found; "/docs"
    // has no "/docs.html", so "/docs/index.html" is taken; anything still unmatched gets
    // "/index.html".
    const std::array cases{
        Case{"/", "/index.html"},
        Case{"", "/index.html"},
        Case{"/index", "/index.html"},
        Case{"/index.html", "/index.html"},
        Case{"/settings", "/index.html"},               // not in the table: the document
        Case{"/assets/missing.js", "/index.html"},
        Case{"/assets/index-DmTQ20W5.js", "/assets/index-DmTQ20W5.js"},
        Case{"assets/index-DmTQ20W5.js", "/assets/index-DmTQ20W5.js"},  // a leading "/" is added
        Case{"//assets/index-DmTQ20W5.js", "/assets/index-DmTQ20W5.js"},  // and only one kept
        Case{"/about", "/about.html"},                  // ".html" before "/index.html"
        Case{"/docs", "/docs/index.html"},
        Case{"/docs/", "/docs/index.html"},             // one trailing "/" dropped
        Case{"/about/", "/about.html"},
        Case{"/about//", "/index.html"},                // only one is dropped
    };
    for (const auto& c : cases) {
        const auto* file = find_page_file(fixture.table, c.request);
        // Never null here, because the table has a document to fall back to.
        ASSERT_NE(file, nullptr) << c.request;
        EXPECT_EQ(file->path, c.served) << "request " << c.request;
    }
}

TEST(PageServer, ServesTheDecompressedBytesWithTheirTypeAndThePolicyOnDocumentsOnly) {
    const Fixture fixture = page_fixture();
    struct Case {
        std::string_view request;
        std::size_t file;
        std::string_view mime;
        bool policy;
    };
    const std::array cases{
        Case{"/", 0, "text/html", true},
        Case{"/settings", 0, "text/html", true},
        Case{"/assets/index-DmTQ20W5.js", 1, "text/javascript", false},
        Case{"/assets/index-hwSPoz8x.css", 2, "text/css", false},
        Case{"/about", 3, "text/html", true},
        Case{"/logo.svg", 5, "image/svg+xml", false},
    };
    for (const auto& c : cases) {
        auto response = serve_page(fixture.table, policy, c.request);
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->body, fixture.texts[c.file]) << c.request;
        EXPECT_EQ(response->mime_type, c.mime) << c.request;
        // JavaScript, CSS and SVG responses get no policy at all, not an empty one.
        EXPECT_EQ(response->content_security_policy.has_value(), c.policy) << c.request;
        if (c.policy) {
            EXPECT_EQ(*response->content_security_policy, policy);
        }
    }
}

TEST(PageServer, DamagedOrMissingFilesAreErrorsNotGarbage) {
    Fixture fixture = page_fixture();
    // A table without a document has nothing to fall back to.
    const std::vector<config::PageFile> no_document(fixture.table.begin() + 1, fixture.table.end());
    EXPECT_FALSE(serve_page(no_document, policy, "/settings"));

    auto wrong_size = fixture.table;
    // One byte more than the real text: the decompressed length must be checked against the table,
    // and the error must name the file.
    wrong_size[0].size += 1;
    const auto too_long = serve_page(wrong_size, policy, "/");
    ASSERT_FALSE(too_long);
    EXPECT_NE(too_long.error().find("/index.html"), std::string::npos);

    const std::vector<std::uint8_t> garbage{0xff, 0x00, 0x13, 0x37};
    // Four bytes that are not a valid brotli stream must be refused rather than returned as text.
    EXPECT_FALSE(brotli_decompress(garbage, 4));
}

TEST(PageServer, OnlyOurOwnOriginIsOurPage) {
    // Only scheme qv with host exactly localhost, no port and no user part, followed by a path
    // starting with "/", counts as ours; a URI with no path is foreign.
    const std::array<std::pair<std::string_view, bool>, 9> cases{{
        {"qv://localhost/", true},
        {"qv://localhost/index.html", true},
        {"qv://localhost", false},
        {"qv://localhost.attacker.example/", false},
        {"qv://localhost@attacker.example/", false},
        {"qv://localhost:8080/", false},
        {"qv-other://localhost/", false},
        {"https://localhost/", false},
        {"about:blank", false},
    }};
    for (const auto& [uri, own] : cases) EXPECT_EQ(is_own_page_uri(uri), own) << uri;
}

using qv::test::read_file;

TEST(EmbeddedPage, DecompressesToExactlyThePageBuildsFiles) {
    const std::filesystem::path dist = QV_TEST_PAGE_DIST;
    std::size_t files_in_dist = 0;
    // Counts only regular files, so the embedded table must hold exactly one entry per built file.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dist))
        if (entry.is_regular_file()) ++files_in_dist;
    ASSERT_EQ(config::embedded::page_files.size(), files_in_dist);

    bool has_document = false;
    for (const auto& file : config::embedded::page_files) {
        const auto text = brotli_decompress(file.compressed, file.size);
        ASSERT_TRUE(text) << file.path << ": " << text.error();
        // Table paths begin with "/", which is dropped so the rest joins onto dist; an absolute
        // right side would replace dist entirely.
        EXPECT_EQ(*text, read_file(dist / std::string(file.path.substr(1)))) << file.path;
        // Every embedded file, even a tiny one, must come out smaller once compressed.
        EXPECT_LT(file.compressed.size(), file.size) << file.path << " is not smaller compressed";
        has_document = has_document || file.path == "/index.html";
    }
    EXPECT_TRUE(has_document);
}

TEST(EmbeddedPage, ThePolicyIsTheOneTextOfTheConfigurationFolder) {
    const auto configuration = config::build();
    ASSERT_TRUE(configuration) << configuration.error();
    std::string expected = read_file(QV_TEST_POLICY_FILE);
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
    EXPECT_EQ(configuration->content_security_policy, expected);

    auto document = serve_page(configuration->page_files, configuration->content_security_policy, "/");
    ASSERT_TRUE(document) << document.error();
    ASSERT_TRUE(document->content_security_policy);
    EXPECT_EQ(*document->content_security_policy, expected);
    // The served document must be the real page, recognised by the <main id="app"> element it
    // contains.
    EXPECT_NE(document->body.find("<main id=\"app\">"), std::string::npos);
}

}  // namespace
}  // namespace qv::app::shell
