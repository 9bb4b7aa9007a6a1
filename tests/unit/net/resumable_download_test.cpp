// Downloading into a file with resume: fresh downloads, continuing a partial file with a Range
// request (on every redirect hop), servers that ignore or refuse the range, cut-off transfers.
#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>
#include <fstream>

#include "core/fs.h"
#include "net/resumable_download.h"
#include "support/fake_request.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

using namespace zephra;
using zephra::test::LoopbackHttpServer;
using zephra::test::LoopbackRoute;
using zephra::test::runAwaitable;
using zephra::test::TempDir;
namespace asio = boost::asio;

namespace {

// Letters step by 7 modulo 26 (a, h, o, v, c, ...), and since 7 and 26 share no factor the pattern
// repeats only every 26 bytes. The resume offsets used below are no multiples of 26, so a tail
// written from the wrong place shows up: byte 40000 must be 'g', while a body restarted there
// would put 'a'.
std::string payload(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
    return s;
}

// What one attempt returned, plus each progress call in order as bytes received so far and the
// total, which is empty when the length is not known.
struct Outcome {
    ResumableDownload result;
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress;
};

// Runs one attempt to its end and hands back the result; an HttpError thrown inside comes out of
// here, and the progress gathered so far is then lost. Each call makes a new client, so the file
// on disk is what links one attempt to the next.
Outcome download(const std::string& url, const std::filesystem::path& file) {
    Outcome out;
    // The coroutine uses its captures by reference, which holds because the lambda and the locals
    // outlive the runAwaitable call that waits for the result.
    out.result = runAwaitable([&]() -> asio::awaitable<ResumableDownload> {
        HttpClient client(co_await asio::this_coro::executor, "t");
        HttpRequest request;
        request.url = url;
        co_return co_await downloadResumable(
            client, request, file, [&](std::uint64_t received, std::optional<std::uint64_t> total) {
                out.progress.emplace_back(received, total);
            });
    }());
    return out;
}

}  // namespace

TEST(ResumableDownload, FreshDownloadWritesTheWholeBodyWithProgress) {
    LoopbackHttpServer server;
    const std::string body = payload(300000);
    server.serve("/f", body);
    TempDir dir;
    const auto file = dir.path() / "f.partial";
    const Outcome out = download(server.url("/f"), file);
    EXPECT_EQ(out.result.status, 200);
    EXPECT_EQ(out.result.received, body.size());
    EXPECT_EQ(out.result.total, body.size());
    EXPECT_EQ(out.result.resumedFrom, 0u);
    EXPECT_EQ(readFile(file), body);
    // Fatal on purpose: back() on an empty vector below would be undefined.
    ASSERT_FALSE(out.progress.empty());
    EXPECT_EQ(out.progress.back().first, body.size());
    // Strictly growing counts mean no report is repeated, not even a final one at 300000.
    for (size_t i = 1; i < out.progress.size(); ++i) {
        EXPECT_GT(out.progress[i].first, out.progress[i - 1].first);
        EXPECT_EQ(out.progress[i].second, body.size());
    }
    // An empty value stands for no Range header, as there was no file to continue.
    EXPECT_EQ(server.requestsTo("/f")[0].header("range"), "");
}

TEST(ResumableDownload, PartialFileIsContinuedWithRangeAcrossRedirects) {
    LoopbackHttpServer server;
    const std::string body = payload(100000);
    server.serve("/real", body);
    server.redirect("/start", "/real", 302);
    TempDir dir;
    // The first 40000 bytes are a true prefix of the body, so only the other 60000 have to come
    // over the wire.
    const auto file = dir.write("f.partial", body.substr(0, 40000));
    const Outcome out = download(server.url("/start"), file);
    EXPECT_EQ(out.result.status, 206);
    EXPECT_EQ(out.result.resumedFrom, 40000u);
    // The total is the size of the whole file, 100000, not the 60000 bytes the 206 answer carries.
    EXPECT_EQ(out.result.total, body.size());
    EXPECT_EQ(readFile(file), body);
    EXPECT_EQ(out.progress.front().second, body.size());
    // Progress counts the bytes already on disk, so even the first report lies above 40000.
    EXPECT_GT(out.progress.front().first, 40000u);
    EXPECT_EQ(server.requestsTo("/start")[0].header("range"), "bytes=40000-");
    EXPECT_EQ(server.requestsTo("/real")[0].header("range"), "bytes=40000-");
}

TEST(ResumableDownload, ServerIgnoringTheRangeStartsTheFileOver) {
    LoopbackHttpServer server;
    const std::string body = payload(50000);
    LoopbackRoute route;
    route.body = body;
    route.honourRange = false;
    server.set("/f", route);
    TempDir dir;
    // The payload has lowercase letters only, so any X left over proves that old content survived.
    const auto file = dir.write("f.partial", std::string(30000, 'X'));
    const Outcome out = download(server.url("/f"), file);
    EXPECT_EQ(out.result.status, 200);
    EXPECT_EQ(out.result.resumedFrom, 0u);
    EXPECT_EQ(readFile(file), body) << "the old partial content must not stay in front";
    // Counting starts again from zero: the last report is 50000, not 30000 + 50000.
    EXPECT_EQ(out.progress.back().first, body.size());
}

TEST(ResumableDownload, UnsatisfiableRangeFetchesTheWholeFileAgain) {
    LoopbackHttpServer server;
    const std::string body = payload(1000);
    server.serve("/f", body);
    TempDir dir;
    // A partial file as long as the whole one (e.g. it was complete but not yet moved away).
    const auto file = dir.write("f.partial", std::string(1000, 'Q'));
    // The last byte of the body is number 999, so a range from 1000 has nothing to send. The Q
    // content shows that the matching length alone is not taken as a finished download.
    const Outcome out = download(server.url("/f"), file);
    EXPECT_EQ(out.result.status, 200);
    EXPECT_EQ(readFile(file), body);
    // The refused range comes first, then a plain request; the status 200 above belongs to the
    // second one.
    const auto seen = server.requestsTo("/f");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("range"), "bytes=1000-");
    EXPECT_EQ(seen[1].header("range"), "");
}

TEST(ResumableDownload, CutOffTransferKeepsWhatArrivedAndTheNextAttemptFinishes) {
    LoopbackHttpServer server;
    const std::string body = payload(200000);
    LoopbackRoute cut;
    cut.body = body;
    cut.cutAfter = 70000;
    server.set("/f", cut);
    TempDir dir;
    const auto file = dir.path() / "f.partial";
    // The failure arrives as an exception, yet the 70000 bytes received before the cut must
    // already be in the file, since the next attempt starts from its length.
    EXPECT_THROW(download(server.url("/f"), file), HttpError);
    EXPECT_EQ(readFile(file), body.substr(0, 70000));

    // The same path now sends the body to its end, so the second attempt asks from 70000 and adds
    // the missing 130000 bytes.
    server.serve("/f", body);
    const Outcome out = download(server.url("/f"), file);
    EXPECT_EQ(out.result.status, 206);
    EXPECT_EQ(out.result.resumedFrom, 70000u);
    EXPECT_EQ(readFile(file), body);
}

TEST(ResumableDownload, OtherStatusesLeaveTheFileAlone) {
    LoopbackHttpServer server;
    LoopbackRoute missing;
    missing.status = 404;
    missing.body = "nope";
    server.set("/f", missing);
    TempDir dir;
    const auto file = dir.write("f.partial", "kept");
    // A 404 is returned as a status, not thrown, so callers have to look at the status before
    // using the file. The error body "nope" must neither follow nor replace "kept", and it counts
    // as no progress.
    const Outcome out = download(server.url("/f"), file);
    EXPECT_EQ(out.result.status, 404);
    EXPECT_EQ(readFile(file), "kept");
    EXPECT_TRUE(out.progress.empty());
}

TEST(ResumableDownload, UnknownLengthGivesNoTotal) {
    LoopbackHttpServer server;
    LoopbackRoute route;
    route.body = payload(20000);
    route.noContentLength = true;
    server.set("/f", route);
    TempDir dir;
    const auto file = dir.path() / "f.partial";
    const Outcome out = download(server.url("/f"), file);
    EXPECT_EQ(out.result.status, 200);
    // Without a Content-Length the total stays empty, in the result and in the progress reports,
    // rather than becoming zero or the count received.
    EXPECT_FALSE(out.result.total.has_value());
    EXPECT_EQ(readFile(file), route.body);
    ASSERT_FALSE(out.progress.empty());
    EXPECT_FALSE(out.progress.back().second.has_value());
}
