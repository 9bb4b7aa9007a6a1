// ApiClient against a scripted loopback server: the exact requests it sends, how each kind of
// answer reaches the caller, and the connection monitor's state changes.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include "services/api_client.h"
#include "support/fake_http_server.h"
#include "support/wait.h"

using namespace zephra::services;
using namespace zephra::test;

namespace {

// Builds an answer from a status and a body without checking the body, so tests also use it for
// text that is not JSON. The drop, hang and extraHeaders fields keep their defaults for the caller
// to change.
FakeResponse json(int status, QByteArray body) {
    FakeResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// Limits short enough to let a test wait for them to run out. They have to be set before the
// monitor starts or the call is made, as the tests here do.
ApiClient::Limits shortLimits() {
    ApiClient::Limits limits;
    limits.get = std::chrono::milliseconds(800);
    limits.post = std::chrono::milliseconds(800);
    limits.ping = std::chrono::milliseconds(1500);
    limits.monitorPeriod = std::chrono::milliseconds(150);
    return limits;
}

}  // namespace

// Each test builds its own scripted server and client, so no state passes from one slot to
// another. A slot ending in _data supplies the rows for the slot of the same name, which Qt Test
// runs once per row.
class ApiClientTest : public QObject {
    Q_OBJECT

  private slots:
    void sendsTheBearerHeaderOnlyWithAToken();
    void configureKeepsTheValueNotGiven();
    void baseAddressIsJoinedWithoutChangingSlashes();
    void operationsSendTheirPathsAndBodies_data();
    void operationsSendTheirPathsAndBodies();
    void answersReachTheCallerAsResultsOrErrors_data();
    void answersReachTheCallerAsResultsOrErrors();
    void aSilentServerEndsTheCallAtItsTimeLimit();
    void testConnectionReportsTheStatusAndPublishesConnected();
    void monitorPublishesOnlyChanges();
    void monitorStaysSilentWhileTheServerWasNeverUp();
    void disposeClosesTheStatusChannel();
    void redirectsToAnotherOriginAreNotFollowed();
    void anUntrustedCertificateFailsTheCall();
    void aLongDraftsListingArrivesHeadFirst();
    void aShortDraftsListingArrivesWhole();
    void loopbackAddresses_data();
    void loopbackAddresses();
    void aLoopbackServerIsAskedForAnUncompressedReply();
};

namespace {

// The titles hold a comma, quotes and brackets, and each draft has a nested array, for example:
// Draft, "0" [x]. Finding where one draft ends therefore takes real JSON parsing; counting
// brackets or commas in the raw text would cut in the wrong place.
QByteArray draftsText(int count) {
    QJsonArray drafts;
    for (int i = 0; i < count; ++i) {
        drafts.append(QJsonObject{{"filename", QStringLiteral("D%1.md").arg(i)},
                                  {"title", QStringLiteral("Draft, \"%1\" [x]").arg(i)},
                                  {"tags", QJsonArray{"a", "b"}}});
    }
    return QJsonDocument(drafts).toJson(QJsonDocument::Compact);
}

}  // namespace

void ApiClientTest::aLongDraftsListingArrivesHeadFirst() {
    FakeHttpServer server([](const FakeRequest&) { return json(200, draftsText(250)); });
    ApiClient client;
    client.configure(server.baseUrl(), QString());
    QStringList order;
    QJsonArray head, whole;
    // The limit of 100 is below the 250 drafts sent, so the head callback must come once with the
    // first 100, followed by the whole list. The order list records which callback ran when.
    client.getDraftsInParts(
        100, nullptr,
        [&](const ApiResult<QJsonArray>& r) {
            order << "head";
            head = r.value;
        },
        [&](const ApiResult<QJsonArray>& r) {
            order << "whole";
            // On failure QVERIFY leaves only this lambda. Because "whole" is noted before it, the
            // wait below still ends, and the size check then fails on the empty list.
            QVERIFY(r.ok());
            whole = r.value;
        });
    QVERIFY(QTest::qWaitFor([&] { return order.contains("whole"); }, 20000));
    QCOMPARE(order, (QStringList{"head", "whole"}));
    QCOMPARE(head.size(), 100);
    QCOMPARE(whole.size(), 250);
    // The head must be a true prefix of the full list, same drafts in the same order, so a view
    // filled from it need not be rearranged when the rest arrives.
    for (int i = 0; i < head.size(); ++i) QCOMPARE(head[i], whole[i]);
}

void ApiClientTest::aShortDraftsListingArrivesWhole() {
    // Not more drafts than the head would hold, or an answer that is not a list: no head.
    for (const FakeResponse& answer :
         {json(200, draftsText(100)), json(200, "{\"a\": [1,2]}"), json(500, draftsText(150))}) {
        // The answer is captured by copy, so the handler does not depend on the loop's reference.
        FakeHttpServer server([answer](const FakeRequest&) { return answer; });
        ApiClient client;
        client.configure(server.baseUrl(), QString());
        int heads = 0;
        std::optional<ApiResult<QJsonArray>> whole;
        // Three cases without a head: exactly 100 drafts, which is the limit and not above it; an
        // object that merely contains an array; and a 500 whose body would be long enough for a
        // head.
        client.getDraftsInParts(
            100, nullptr, [&](const ApiResult<QJsonArray>&) { ++heads; },
            [&](const ApiResult<QJsonArray>& r) { whole = r; });
        QVERIFY(QTest::qWaitFor([&] { return whole.has_value(); }, 20000));
        QCOMPARE(heads, 0);
        QCOMPARE(whole->ok(), answer.status == 200);
        // Only the first answer yields 100 items. The object counts as a success with an empty
        // list, and the 500 is an error, so its 150 drafts must not reach the caller.
        QCOMPARE(whole->value.size(),
                 answer.status == 200 && answer.body.startsWith('[') ? 100 : 0);
    }
}

void ApiClientTest::loopbackAddresses_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("loopback");
    QTest::newRow("localhost") << "http://localhost:8004" << true;
    QTest::newRow("LOCALHOST") << "http://LOCALHOST:8004" << true;
    QTest::newRow("127.0.0.1") << "http://127.0.0.1:8004" << true;
    QTest::newRow("127.3.2.1") << "http://127.3.2.1:8004" << true;
    QTest::newRow("::1") << "http://[::1]:8004" << true;
    QTest::newRow("LAN address") << "http://192.168.1.20:8004" << false;
    QTest::newRow("host name") << "https://ideas.example.org" << false;
}

void ApiClientTest::loopbackAddresses() {
    QFETCH(QString, url);
    QFETCH(bool, loopback);
    QCOMPARE(isLoopbackUrl(QUrl(url)), loopback);
}

void ApiClientTest::aLoopbackServerIsAskedForAnUncompressedReply() {
    FakeHttpServer server([](const FakeRequest&) { return json(200, "[]"); });
    ApiClient client;
    client.configure(server.baseUrl(), QString());
    QVERIFY(awaitCall<ApiResult<QJsonArray>>([&](auto done) { client.getDrafts(nullptr, done); }));
    // The value "identity" asks for a body without compression. The fake server is queried with
    // header names in lower case.
    QCOMPARE(server.requests().at(0).headers.value("accept-encoding"), QByteArray("identity"));
}

void ApiClientTest::sendsTheBearerHeaderOnlyWithAToken() {
    FakeHttpServer server([](const FakeRequest&) { return json(200, "[]"); });
    ApiClient client;
    // An empty token, as opposed to nullopt, means there is no token, so the first request must
    // carry no Authorization header at all.
    client.configure(server.baseUrl(), QString());
    QVERIFY(awaitCall<ApiResult<QJsonArray>>([&](auto done) { client.getDrafts(nullptr, done); }));
    // The same client gets only a token here; nullopt keeps the address, so both requests reach
    // the same server and can be compared by position.
    client.configure(std::nullopt, QStringLiteral("s3cret-token"));
    QVERIFY(awaitCall<ApiResult<QJsonArray>>([&](auto done) { client.getDrafts(nullptr, done); }));

    QCOMPARE(server.requests().size(), 2);
    QVERIFY(!server.requests()[0].headers.contains("authorization"));
    QCOMPARE(server.requests()[0].headers.value("content-type"), QByteArray("application/json"));
    QCOMPARE(server.requests()[1].headers.value("authorization"),
             QByteArray("Bearer s3cret-token"));
}

// Each call gives one value and passes nullopt for the other. The order matters: the token is set
// first, so hasToken() at the end shows that the later change of address did not clear it.
void ApiClientTest::configureKeepsTheValueNotGiven() {
    ApiClient client;
    QCOMPARE(client.baseUrl(), QStringLiteral("http://localhost:8004"));
    QVERIFY(!client.hasToken());
    client.configure(std::nullopt, QStringLiteral("t"));
    client.configure(QStringLiteral("http://127.0.0.1:9"), std::nullopt);
    QCOMPARE(client.baseUrl(), QStringLiteral("http://127.0.0.1:9"));
    QVERIFY(client.hasToken());
}

void ApiClientTest::baseAddressIsJoinedWithoutChangingSlashes() {
    FakeHttpServer server([](const FakeRequest&) { return json(200, "{}"); });
    ApiClient client;
    client.configure(server.baseUrl() + "/", std::nullopt);
    QCOMPARE(client.urlFor("/api/stats").toString(), server.baseUrl() + "//api/stats");
    // On the wire Qt sends the path's redundant slash as one, so such an address still works.
    auto stats =
        awaitCall<ApiResult<QJsonObject>>([&](auto done) { client.getStats(nullptr, done); });
    QVERIFY(stats && stats->ok());
    QCOMPARE(server.requests().at(0).target, QByteArray("/api/stats"));
}

// The op number selects the case in the switch of the test below, so the two lists have to be
// changed together. Bodies are compared byte for byte, which makes key order, spacing and number
// format part of the check.
void ApiClientTest::operationsSendTheirPathsAndBodies_data() {
    QTest::addColumn<int>("op");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("getDrafts") << 0 << QByteArray("GET") << QByteArray("/api/drafts")
                               << QByteArray();
    QTest::newRow("getJobs") << 1 << QByteArray("GET") << QByteArray("/api/jobs") << QByteArray();
    QTest::newRow("getStats") << 2 << QByteArray("GET") << QByteArray("/api/stats") << QByteArray();
    QTest::newRow("createDraft") << 3 << QByteArray("POST") << QByteArray("/api/drafts/new")
                                 << QByteArray(R"({"title":"Café idea","tags":"a, b"})");
    // The content holds a line break and quotes, which must arrive escaped as \n and \" inside the
    // JSON string.
    QTest::newRow("saveDraft") << 4 << QByteArray("POST") << QByteArray("/api/drafts/save")
                               << QByteArray(R"({"filename":"X.md","content":"# X\n\"q\""})");
    QTest::newRow("deleteDraft") << 5 << QByteArray("POST") << QByteArray("/api/drafts/delete")
                                 << QByteArray(R"({"filename":"X.md"})");
    // The scores sit beside filename instead of in an object of their own. The test passes utility
    // first, but QJsonObject keeps its keys sorted, so ease comes first in the expected body.
    QTest::newRow("scoreDraft at the top level")
        << 6 << QByteArray("POST") << QByteArray("/api/drafts/score")
        << QByteArray(R"({"filename":"X.md","ease":8,"utility":7.5})");
    // The call takes the idea before the link, while the body names url first; distinct values in
    // the row would expose a swap of the two.
    QTest::newRow("ingest") << 7 << QByteArray("POST") << QByteArray("/api/media/ingest")
                            << QByteArray(R"({"url":"https://v.example/1","idea":"My idea"})");
    // The job id travels in the path, and the body is an empty JSON object rather than nothing.
    QTest::newRow("retryJob") << 8 << QByteArray("POST") << QByteArray("/api/jobs/42/retry")
                              << QByteArray("{}");
    QTest::newRow("testConnection")
        << 9 << QByteArray("GET") << QByteArray("/api/ping") << QByteArray();
}

void ApiClientTest::operationsSendTheirPathsAndBodies() {
    QFETCH(int, op);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    FakeHttpServer server([](const FakeRequest& r) {
        // The reply has to fit the operation: lists for drafts and jobs, an object for the rest.
        // An array sent to an operation that expects an object would be a decode error, and
        // answered would stay false.
        const bool list = r.target == "/api/drafts" || r.target == "/api/jobs";
        return json(200, list ? "[]" : R"({"status":"ok"})");
    });
    ApiClient client;
    client.configure(server.baseUrl(), QStringLiteral("tok"));
    bool answered = false;
    // Both callbacks store r.ok(), so an error answer leaves answered false and shows up as a
    // timeout of the wait below.
    auto obj = [&](const ApiResult<QJsonObject>& r) { answered = r.ok(); };
    auto arr = [&](const ApiResult<QJsonArray>& r) { answered = r.ok(); };
    switch (op) {
        case 0:
            client.getDrafts(nullptr, arr);
            break;
        case 1:
            client.getJobs(nullptr, arr);
            break;
        case 2:
            client.getStats(nullptr, obj);
            break;
        case 3:
            client.createDraft(QStringLiteral("Café idea"), "a, b", nullptr, obj);
            break;
        case 4:
            client.saveDraft("X.md", "# X\n\"q\"", nullptr, obj);
            break;
        case 5:
            client.deleteDraft("X.md", nullptr, obj);
            break;
        case 6:
            client.scoreDraft("X.md", QJsonObject{{"utility", 7.5}, {"ease", 8}}, nullptr, obj);
            break;
        case 7:
            client.ingest("My idea", "https://v.example/1", nullptr, obj);
            break;
        case 8:
            client.retryJob(42, nullptr, obj);
            break;
        case 9:
            client.testConnection(nullptr, obj);
            break;
    }
    QTRY_VERIFY(answered);
    // Exactly one request: an operation must neither repeat itself nor ask for anything else on
    // the side.
    QCOMPARE(server.requests().size(), 1);
    const FakeRequest& sent = server.requests().front();
    QCOMPARE(sent.method, method);
    QCOMPARE(sent.target, target);
    QCOMPARE(sent.body, body);
    QCOMPARE(sent.headers.value("authorization"), QByteArray("Bearer tok"));
}

// Each row gives the server's answer and what the caller should see. An empty text in an error row
// means that the wording is not compared, only the kind.
void ApiClientTest::answersReachTheCallerAsResultsOrErrors_data() {
    QTest::addColumn<QString>("call");  // drafts, stats, post
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("drop");
    QTest::addColumn<int>("kind");  // -1: no error
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("items");  // list length when no error

    const int none = -1;
    QTest::newRow("drafts array") << "drafts" << 200 << QByteArray(R"([{"filename":"A.md"}])")
                                  << false << none << "" << 1;
    // A drafts answer that is valid JSON but not a list counts as an empty list without an error.
    // The stats and post rows below are stricter: the wrong JSON type there is a Decode error.
    QTest::newRow("drafts non-array is an empty list")
        << "drafts" << 200 << QByteArray(R"({"x":1})") << false << none << "" << 0;
    QTest::newRow("401") << "drafts" << 401 << QByteArray(R"({"error":"Unauthorized"})") << false
                         << int(ApiErrorKind::Unauthorized)
                         << QStringLiteral("Unauthorized — check your auth token") << 0;
    QTest::newRow("other status") << "post" << 404 << QByteArray(R"({"error":"Draft not found"})")
                                  << false << int(ApiErrorKind::Status)
                                  << R"(API error 404: {"error":"Draft not found"})" << 0;
    QTest::newRow("200 not JSON") << "drafts" << 200 << QByteArray("<html>") << false
                                  << int(ApiErrorKind::Decode) << "" << 0;
    QTest::newRow("stats must be an object")
        << "stats" << 200 << QByteArray("[1]") << false << int(ApiErrorKind::Decode) << "" << 0;
    QTest::newRow("post must answer an object")
        << "post" << 200 << QByteArray("\"ok\"") << false << int(ApiErrorKind::Decode) << "" << 0;
    // The connection is closed without a reply, so the status and body of this row are never seen
    // by the client.
    QTest::newRow("connection dropped")
        << "drafts" << 0 << QByteArray() << true << int(ApiErrorKind::Network) << "" << 0;
}

void ApiClientTest::answersReachTheCallerAsResultsOrErrors() {
    QFETCH(QString, call);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QFETCH(bool, drop);
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(int, items);
    FakeHttpServer server([&](const FakeRequest&) {
        FakeResponse r = json(status, answer);
        r.drop = drop;
        return r;
    });
    ApiClient client;
    client.configure(server.baseUrl(), std::nullopt);
    std::optional<ApiError> error;
    // Starts at -1, a length no list can have, so a value that was never set cannot pass for an
    // empty list.
    int length = -1;
    bool done = false;
    if (call == "drafts") {
        client.getDrafts(nullptr, [&](const ApiResult<QJsonArray>& r) {
            error = r.error;
            length = r.value.size();
            done = true;
        });
    } else if (call == "stats") {
        client.getStats(nullptr, [&](const ApiResult<QJsonObject>& r) {
            error = r.error;
            done = true;
        });
    } else {
        client.deleteDraft("A.md", nullptr, [&](const ApiResult<QJsonObject>& r) {
            error = r.error;
            done = true;
        });
    }
    QTRY_VERIFY(done);
    // A negative kind marks a row that expects success. The list length is compared for drafts
    // only, since the other calls answer objects.
    if (kind < 0) {
        QVERIFY2(!error, qPrintable(error ? error->text() : QString()));
        if (call == "drafts") QCOMPARE(length, items);
        return;
    }
    QVERIFY(error);
    QCOMPARE(int(error->kind), kind);
    if (!text.isEmpty()) QCOMPARE(error->text(), text);
    // Even where the row leaves the wording open, the error must have some text to show to the
    // user.
    QVERIFY(!error->text().isEmpty());
}

// The server accepts the request and never replies, so only the client's own limit can end the
// call. Creating a draft is a POST, so the 800 ms post limit applies.
void ApiClientTest::aSilentServerEndsTheCallAtItsTimeLimit() {
    FakeHttpServer server([](const FakeRequest&) {
        FakeResponse r;
        r.hang = true;
        return r;
    });
    ApiClient client;
    client.setLimits(shortLimits());
    client.configure(server.baseUrl(), std::nullopt);
    QElapsedTimer clock;
    clock.start();
    auto result = awaitCall<ApiResult<QJsonObject>>(
        [&](auto done) { client.createDraft("T", "", nullptr, done); });
    QVERIFY(result && result->error);
    QCOMPARE(result->error->kind, ApiErrorKind::Timeout);
    // Checks that the call really waited instead of failing at once. The bound is 100 ms under the
    // limit to allow for timer inaccuracy.
    QVERIFY(clock.elapsed() >= 700);
}

void ApiClientTest::testConnectionReportsTheStatusAndPublishesConnected() {
    // The handler reads this variable by reference at each request, so assigning 200 later changes
    // the answers of the running server.
    int status = 503;
    FakeHttpServer server([&](const FakeRequest&) {
        return json(status, R"({"status":"ok","name":"Zephrahold","version":"3.0.7"})");
    });
    ApiClient client;
    client.configure(server.baseUrl(), std::nullopt);
    QSignalSpy published(&client, &ApiClient::statusChanged);

    auto failed =
        awaitCall<ApiResult<QJsonObject>>([&](auto done) { client.testConnection(nullptr, done); });
    QVERIFY(failed && failed->error);
    // The connection test words a bad status in its own way, "Server returned 503", not as the
    // "API error" text of the other operations, and a failed test publishes nothing.
    QCOMPARE(failed->error->text(), QStringLiteral("Server returned 503"));
    QCOMPARE(published.size(), 0);

    status = 200;
    for (int i = 0; i < 2; ++i) {
        auto ok = awaitCall<ApiResult<QJsonObject>>(
            [&](auto done) { client.testConnection(nullptr, done); });
        QVERIFY(ok && ok->ok());
        QCOMPARE(ok->value.value("name").toString(), QStringLiteral("Zephrahold"));
    }
    // Published on each success, also when already connected.
    QCOMPARE(published.size(), 2);
    QVERIFY(client.connected());
}

void ApiClientTest::monitorPublishesOnlyChanges() {
    // The server answers 200, then 503, then goes silent (dropped connections), then 200 again.
    QString phase = "up";
    FakeHttpServer server([&](const FakeRequest&) {
        FakeResponse r = json(phase == "503" ? 503 : 200, R"({"status":"ok"})");
        r.drop = phase == "gone";
        return r;
    });
    ApiClient client;
    client.setLimits(shortLimits());
    client.configure(server.baseUrl(), std::nullopt);
    QList<ConnectionStatus> seen;
    connect(&client, &ApiClient::statusChanged, this, [&](ConnectionStatus s) { seen << s; });
    client.startConnectionMonitor();
    QVERIFY(client.monitorRunning());
    QTRY_COMPARE(seen, QList<ConnectionStatus>{ConnectionStatus::connected});

    phase = "503";
    QTRY_COMPARE(seen.size(), 2);
    QCOMPARE(seen.last(), ConnectionStatus::disconnected);
    phase = "up";
    QTRY_COMPARE(seen.size(), 3);
    QCOMPARE(seen.last(), ConnectionStatus::connected);

    // The server is up again at this point, so a dropped connection is a change of state and is
    // announced just as the 503 was.
    phase = "gone";
    QTRY_COMPARE(seen.size(), 4);
    QCOMPARE(seen.last(), ConnectionStatus::disconnected);
    // Counted after the change was announced; four further requests mean the monitor kept pinging
    // while the list of announcements did not grow.
    const qsizetype pings = server.requests().size();
    QTRY_VERIFY(server.requests().size() >= pings + 4);  // several more failed pings...
    QCOMPARE(seen.size(), 4);                            // ...announced once

    client.stopConnectionMonitor();
    QVERIFY(!client.monitorRunning());
}

// A new client counts as not connected, so failed pings change nothing and no signal is due.
// Waiting for four requests first shows that the silence is not merely a monitor that has yet to
// run.
void ApiClientTest::monitorStaysSilentWhileTheServerWasNeverUp() {
    FakeHttpServer server([](const FakeRequest&) {
        FakeResponse r;
        r.drop = true;
        return r;
    });
    ApiClient client;
    client.setLimits(shortLimits());
    client.configure(server.baseUrl(), std::nullopt);
    QSignalSpy published(&client, &ApiClient::statusChanged);
    client.startConnectionMonitor();
    QTRY_VERIFY(server.requests().size() >= 4);
    QCOMPARE(published.size(), 0);
    QVERIFY(!client.connected());
}

void ApiClientTest::disposeClosesTheStatusChannel() {
    FakeHttpServer server([](const FakeRequest&) { return json(200, R"({"status":"ok"})"); });
    ApiClient client;
    client.configure(server.baseUrl(), std::nullopt);
    QSignalSpy published(&client, &ApiClient::statusChanged);
    // After dispose the client still answers calls, but it publishes no status, even on a
    // successful connection test, and a request to start the monitor has no effect.
    client.dispose();
    QVERIFY(!client.monitorRunning());
    auto ok =
        awaitCall<ApiResult<QJsonObject>>([&](auto done) { client.testConnection(nullptr, done); });
    QVERIFY(ok && ok->ok());
    client.startConnectionMonitor();
    QVERIFY(!client.monitorRunning());
    // Gives a late signal or a stray ping time to turn up before the count is checked.
    QTest::qWait(100);
    QCOMPARE(published.size(), 0);
}

void ApiClientTest::redirectsToAnotherOriginAreNotFollowed() {
    // A second server on its own port is a different origin, although the host is the same. It
    // would answer with a valid empty list, so a followed redirect would appear as a success. It
    // is declared first, so it outlives the handler that refers to it.
    FakeHttpServer elsewhere([](const FakeRequest&) { return json(200, "[]"); });
    FakeHttpServer server([&](const FakeRequest&) {
        FakeResponse r = json(302, "");
        r.extraHeaders = "Location: " + elsewhere.baseUrl().toUtf8() + "/api/drafts\r\n";
        return r;
    });
    ApiClient client;
    client.configure(server.baseUrl(), QStringLiteral("secret"));
    auto result =
        awaitCall<ApiResult<QJsonArray>>([&](auto done) { client.getDrafts(nullptr, done); });
    // Qt refuses to follow the redirect: the call fails.
    QVERIFY(result && result->error);
    QVERIFY(!result->error->text().isEmpty());
    // Leaves time for a late request to reach the other server before its count is read.
    QTest::qWait(100);
    QCOMPARE(elsewhere.requests().size(), 0);  // the token never went there
}

void ApiClientTest::anUntrustedCertificateFailsTheCall() {
    if (!QSslSocket::supportsSsl()) QSKIP("no TLS backend");
    // The key and certificate live in a temporary directory that is removed with this object at
    // the end of the test. The certificate signs itself, so no authority known to the client
    // vouches for it.
    QTemporaryDir dir;
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::ForwardedChannels);
    openssl.setStandardErrorFile(QProcess::nullDevice());
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                              "/CN=127.0.0.1", "-days", "1", "-keyout", dir.filePath("key.pem"),
                              "-out", dir.filePath("cert.pem")});
    // A missing openssl program also ends up here, since waitForFinished returns false when the
    // process never started. The test is then skipped, because the client itself has not been
    // tried.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        QSKIP("openssl cannot make a certificate");
    }
    QFile keyFile(dir.filePath("key.pem"));
    QFile certFile(dir.filePath("cert.pem"));
    QVERIFY(keyFile.open(QIODevice::ReadOnly) && certFile.open(QIODevice::ReadOnly));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
    tls.setLocalCertificate(QSslCertificate(certFile.readAll()));
    QSslServer server;
    server.setSslConfiguration(tls);
    // Port 0 lets the system pick a free port, which is read back below to build the client's
    // address.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    int requests = 0;
    connect(&server, &QSslServer::pendingConnectionAvailable, this, [&] {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            // Counts data arriving after decryption and replies with a valid empty list. A client
            // that accepted the certificate would therefore succeed and raise the count, failing
            // both checks below.
            connect(s, &QTcpSocket::readyRead, this, [&requests, s] {
                s->readAll();
                ++requests;
                s->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]");
            });
        }
    });
    ApiClient client;
    client.configure(QStringLiteral("https://127.0.0.1:%1").arg(server.serverPort()),
                     QStringLiteral("secret"));
    auto result =
        awaitCall<ApiResult<QJsonArray>>([&](auto done) { client.getDrafts(nullptr, done); });
    QVERIFY(result && result->error);
    QCOMPARE(result->error->kind, ApiErrorKind::Network);
    QCOMPARE(requests, 0);  // no request (and no token) crossed the untrusted connection
}

// Runs the tests with a QCoreApplication, which supplies the event loop that networking and timers
// need, without a display.
QTEST_GUILESS_MAIN(ApiClientTest)
#include "api_client_test.moc"
