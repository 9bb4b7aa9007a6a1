// CORS headers, gzip negotiation and the dashboard's static files.
#include <gtest/gtest.h>

#include <boost/beast/core/string.hpp>
#include <filesystem>

#include "http/compression.h"
#include "http/cors.h"
#include "http/mime_types.h"
#include "http/response_head.h"
#include "http/static_files.h"
#include "support/temp_dir.h"

using namespace zephra::http;
using zephra::test::TempDir;

TEST(Cors, PreflightAndAddedHeadersReplaceExistingOnes) {
    Response pre = preflightResponse();
    EXPECT_EQ(static_cast<unsigned>(pre.status), 204u);
    EXPECT_EQ(pre.header("Access-Control-Allow-Origin"), "*");
    Response r = textResponse(200, "x");
    r.setHeader("access-control-allow-origin", "https://elsewhere");
    addCorsHeaders(r);
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(r.header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
    EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "Content-Type, Authorization");
    // Sent once, with the CORS value, however the handler spelled its own.
    std::string head;
    appendResponseHead(head, r, 11, true, 1);
    size_t origins = 0;
    for (size_t at = head.find("Access-Control-Allow-Origin: "); at != std::string::npos;
         at = head.find("Access-Control-Allow-Origin: ", at + 1))
        ++origins;
    EXPECT_EQ(origins, 1u) << head;
    EXPECT_NE(head.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("elsewhere"), std::string::npos) << head;
}

TEST(Compression, AcceptEncodingNegotiation) {
    struct Case {
        const char* header;
        bool gzip;
    };
    const Case cases[] = {
        {"gzip", true},
        {"gzip, deflate, br", true},
        {"deflate, GZIP", true},
        {"br;q=1.0, gzip;q=0.5", true},
        {"gzip;q=0", false},
        {"gzip;q=0.0", false},
        {"*", true},
        {"identity", false},
        {"", false},
        {"x-gzip2", false},
    };
    for (const auto& c : cases) EXPECT_EQ(acceptsGzip(c.header), c.gzip) << c.header;
}

TEST(Compression, TypesWorthCompressing) {
    for (const char* t : {"application/json", "text/html", "text/plain; charset=utf-8",
                          "text/javascript", "image/svg+xml", "application/manifest+json"}) {
        EXPECT_TRUE(isCompressibleType(t)) << t;
    }
    for (const char* t : {"text/event-stream", "video/mp4", "audio/mpeg", "image/png",
                          "application/octet-stream", ""}) {
        EXPECT_FALSE(isCompressibleType(t)) << t;
    }
    std::string text(10000, 'z');
    std::string packed = gzipCompress(text);
    EXPECT_LT(packed.size(), 200u);
    EXPECT_EQ(gzipDecompress(packed), text);
    EXPECT_THROW(gzipDecompress(packed.substr(0, packed.size() / 2)), std::runtime_error);
}

TEST(StaticFiles, ServesFromTheFirstRootThatHasTheFile) {
    TempDir dir;
    dir.write("bundle/assets/web/app.css", "from-assets");
    dir.write("bundle/app.css", "from-bundle");
    dir.write("bundle/only-bundle.js", "bundle-js");
    dir.write("app/assets/web/late.svg", "<svg/>");
    dir.write("app/zephrahold_config.json", "{\"secret\": 1}");
    dir.write("secret.json", "{\"outside\": 1}");
    std::filesystem::create_symlink(dir.path() / "secret.json",
                                    dir.path() / "bundle/assets/web/link.json");
    StaticFiles files(
        {dir.path() / "bundle/assets/web", dir.path() / "bundle", dir.path() / "app/assets/web"});
    struct Case {
        const char* name;
        unsigned status;
        const char* body;
        const char* type;
    };
    const Case cases[] = {
        {"app.css", 200, "from-assets", "text/css"},
        {"only-bundle.js", 200, "bundle-js", "text/javascript"},
        {"late.svg", 200, "<svg/>", "image/svg+xml"},
        {"zephrahold_config.json", 404, R"({"error":"File not found: zephrahold_config.json"})",
         "application/json"},
        {"../secret.json", 404, R"({"error":"File not found: ../secret.json"})",
         "application/json"},
        {"link.json", 404, R"({"error":"File not found: link.json"})", "application/json"},
        {"/etc/hostname", 404, R"({"error":"File not found: /etc/hostname"})", "application/json"},
    };
    for (const auto& c : cases) {
        Response r = files.serve(c.name);
        EXPECT_EQ(static_cast<unsigned>(r.status), c.status) << c.name;
        EXPECT_EQ(r.body, c.body) << c.name;
        EXPECT_EQ(r.header("Content-Type"), c.type) << c.name;
    }
    EXPECT_EQ(files.serve("app.css", "text/html").header("Content-Type"), "text/html");
    dir.write("bundle/assets/web/data.unknownext", "?");
    EXPECT_EQ(files.serve("data.unknownext").header("Content-Type"), "application/octet-stream");
}

TEST(StaticFiles, StaticPathSuffixes) {
    for (const char* p : {"a.html", "x/y.css", "m.js", "i.png", "f.ico", "s.svg", "d.json",
                          "manifest.webmanifest"}) {
        EXPECT_TRUE(isStaticFile(p)) << p;
    }
    for (const char* p : {"a.HTML", "a.md", "api/ping", "a.jsx", "a.json.bak", ""}) {
        EXPECT_FALSE(isStaticFile(p)) << p;
    }
}

TEST(MimeTypes, LookupIgnoresCase) {
    EXPECT_EQ(mimeTypeFor("Video.MP4"), "video/mp4");
    EXPECT_EQ(mimeTypeFor("dir.d/file"), "");
    EXPECT_EQ(mimeTypeFor("a.tar.gz"), "");
}
