// Multipart splitting: the whole-body splitter against a table of bodies, and the incremental
// splitter fed the same bodies in pieces of every size, which must find exactly the same parts.
#include <gtest/gtest.h>

#include "http/multipart.h"

using namespace zephra::http;
using namespace std::string_literals;

namespace {

std::string describe(const std::vector<MultipartPart>& parts) {
    std::string out;
    for (const auto& p : parts) {
        out += "[";
        for (const auto& [k, v] : p.headers) out += k + "=" + v + ";";
        out += "|" + p.body + "]";
    }
    return out;
}

// Collects what the incremental splitter reports, in the same form as describe().
class Collector : public MultipartSplitter::Sink {
  public:
    void partHeaders(const PartHeaders& headers,
                     MultipartSplitter::HeaderProblem problem) override {
        current_ = "[";
        if (problem == MultipartSplitter::HeaderProblem::InvalidUtf8) current_ += "!utf8";
        if (problem == MultipartSplitter::HeaderProblem::TooLarge) current_ += "!large";
        for (const auto& [k, v] : headers) current_ += k + "=" + v + ";";
        current_ += "|";
        open_ = true;
    }
    void partData(std::string_view bytes) override {
        EXPECT_TRUE(open_) << "data outside a part";
        current_ += bytes;
    }
    void partEnd() override {
        EXPECT_TRUE(open_);
        out += current_ + "]";
        open_ = false;
    }
    void partAbandoned() override {
        EXPECT_TRUE(open_);
        ++abandoned;
        open_ = false;
    }
    std::string out;
    int abandoned = 0;

  private:
    std::string current_;
    bool open_ = false;
};

std::string splitInPieces(std::string_view body, std::string_view boundary, size_t piece,
                          int* abandoned = nullptr) {
    Collector c;
    MultipartSplitter splitter(boundary, c);
    for (size_t i = 0; i < body.size(); i += piece) splitter.feed(body.substr(i, piece));
    splitter.finish();
    if (abandoned) *abandoned = c.abandoned;
    return c.out;
}

const std::string kCd = "Content-Disposition: form-data; name=";

}  // namespace

TEST(Multipart, SplitsBodiesLikeTheTable) {
    struct Case {
        const char* what;
        std::string boundary;
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {"two fields", "XyZ",
         "--XyZ\r\n" + kCd + "\"idea\"\r\n\r\nMy Idea\r\n--XyZ\r\n" + kCd +
             "\"file\"; filename=\"a.txt\"\r\nContent-Type: text/plain\r\n\r\nhello\r\n--XyZ--\r\n",
         "[content-disposition=form-data; name=\"idea\";|My Idea][content-disposition=form-data; "
         "name=\"file\"; filename=\"a.txt\";content-type=text/plain;|hello]"},
        {"preamble and epilogue ignored", "b",
         "preamble text\r\n--b\r\nA: 1\r\n\r\nbody\r\n--b--\r\nepilogue", "[a=1;|body]"},
        {"one delimiter only: no parts", "b", "--b\r\nA: 1\r\n\r\nbody", ""},
        {"no delimiter at all", "b", "just text", ""},
        {"body keeps inner CRLFs and binary", "b", "--b\r\nA: 1\r\n\r\n\r\nx\0y\r\n\r\n\r\n--b--"s,
         "[a=1;|\r\nx\0y\r\n\r\n]"s},
        {"delimiter found mid-line too", "b", "--b\r\nA: 1\r\n\r\nab--bcd--b--", "[a=1;|ab]"},
        {"no CRLF after the delimiter", "b", "--bA: 1\r\n\r\nv--b--", "[a=1;|v]"},
        {"part without a header separator is skipped", "b",
         "--b\r\nno separator here\r\n--b\r\nA: 2\r\n\r\nkept\r\n--b--", "[a=2;|kept]"},
        {"empty parts are skipped", "b", "--b\r\n--b--b\r\n\r\n--b\r\nA: 3\r\n\r\nz\r\n--b--",
         "[a=3;|z]"},
        {"separator may sit at the very end", "b", "--b\r\nA: 1\r\n\r\n\r\n--b--", "[a=1;|]"},
        {"headers without a colon or with a leading colon are dropped", "b",
         "--b\r\nnocolon\r\n: empty name\r\n  Mixed-Case :  v a l  "
         "\r\nK:1\r\nk:2\r\n\r\nx\r\n--b--",
         "[k=2;mixed-case=v a l;|x]"},
        {"header block may be empty", "b", "--b\r\n\r\n\r\nbody\r\n--b--", "[|body]"},
        {"text after the closing delimiter can still hold delimiters", "b",
         "--b\r\nA: 1\r\n\r\nx\r\n--b--\r\nA: 9\r\n\r\ny--b", "[a=1;|x][a=9;|y]"},
        {"overlapping delimiters enclose nothing", "x--x", "--x--x--x\r\nA: 1\r\n\r\nv\r\n--x--x",
         "[a=1;|v]"},
        {"a single byte between delimiters", "b", "--b\r--b\n--b", ""},
        {"white space trimmed in the Unicode sense", "b",
         "--b\r\nName:\xC2\xA0value\xE3\x80\x80\r\n\r\nv\r\n--b--", "[name=value;|v]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(splitMultipart(c.body, c.boundary)), c.expected) << c.what;
        for (size_t piece : {1u, 2u, 3u, 5u, 7u, 64u, 1u << 20}) {
            EXPECT_EQ(splitInPieces(c.body, c.boundary, piece), c.expected)
                << c.what << " in pieces of " << piece;
        }
    }
}

TEST(Multipart, HeaderBlocksThatAreNotUtf8) {
    const std::string body = "--b\r\nA: \xFF\r\n\r\nv\r\n--b--";
    EXPECT_THROW(splitMultipart(body, "b"), std::invalid_argument);
    EXPECT_EQ(splitInPieces(body, "b", 3), "[!utf8|v]");
    // The same bytes in a body are fine, and a part that never closes is not decoded at all.
    EXPECT_EQ(describe(splitMultipart("--b\r\nA: 1\r\n\r\n\xFF\r\n--b--", "b")), "[a=1;|\xFF]");
    EXPECT_NO_THROW(splitMultipart("--b\r\nA: 1\r\n\r\nv\r\n--b\r\nA: \xFF\r\n\r\nopen", "b"));
}

TEST(Multipart, AnUnclosedLastPartIsAbandoned) {
    int abandoned = 0;
    const std::string body = "--b\r\nA: 1\r\n\r\nfirst\r\n--b\r\nA: 2\r\n\r\nsecond, never closed";
    EXPECT_EQ(splitInPieces(body, "b", 4, &abandoned), "[a=1;|first]");
    EXPECT_EQ(abandoned, 1);
    EXPECT_EQ(describe(splitMultipart(body, "b")), "[a=1;|first]");
}

TEST(Multipart, OversizedHeaderBlocksAreReportedNotKept) {
    const std::string big(MultipartSplitter::kMaxHeaderBlock + 10, 'h');
    const std::string body = "--b\r\nX: " + big + "\r\n\r\nv\r\n--b\r\nA: 1\r\n\r\nw\r\n--b--";
    for (size_t piece : {1000u, 1u << 20}) {
        EXPECT_EQ(splitInPieces(body, "b", piece), "[!large|v][a=1;|w]") << piece;
    }
    // A long run without a separator that ends at a delimiter is just a skipped part.
    const std::string skipped = "--b\r\n" + big + "\r\n--b\r\nA: 1\r\n\r\nw\r\n--b--";
    EXPECT_EQ(splitInPieces(skipped, "b", 1000), "[a=1;|w]");
}

TEST(Multipart, BoundaryFromContentType) {
    struct Case {
        const char* header;
        std::optional<std::string> boundary;
    };
    const Case cases[] = {
        {"multipart/form-data; boundary=abc", "abc"},
        {"multipart/form-data; boundary=\"quoted; b\"", "quoted; b"},
        {"multipart/form-data; boundary=abc; charset=utf-8", "abc"},
        {"multipart/form-data; boundary=  padded  ;x", "padded"},
        {"multipart/form-data; boundary=\" in quotes \"", "in quotes"},
        {"multipart/form-data; boundary=", std::nullopt},
        {"multipart/form-data; boundary= ;", std::nullopt},
        {"multipart/form-data", std::nullopt},
        {"multipart/form-data; Boundary=abc", std::nullopt},
        {"multipart/form-data; boundary=\"unclosed", "\"unclosed"},
    };
    for (const auto& c : cases) EXPECT_EQ(multipartBoundary(c.header), c.boundary) << c.header;
}

TEST(Multipart, DispositionParameters) {
    struct Case {
        const char* header;
        const char* key;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"form-data; name=\"idea\"", "name", "idea"},
        {"form-data; name=\"file\"; filename=\"clip.mp4\"", "name", "file"},
        {"form-data; name=\"file\"; filename=\"clip.mp4\"", "filename", "clip.mp4"},
        // The first name=" counts, also as the tail of filename=.
        {"form-data; filename=\"clip.mp4\"; name=\"file\"", "name", "clip.mp4"},
        {"form-data; name=file", "name", std::nullopt},
        {"form-data; filename=\"\"", "filename", ""},
        {"form-data; name=\"unclosed", "name", std::nullopt},
        {"form-data", "filename", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dispositionParam(c.header, c.key), c.value) << c.header << " " << c.key;
    }
}
