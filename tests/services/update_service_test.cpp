// The update checker against a loopback feed: the request it makes, which answers count as an
// update, the 24-hour start-up window, silent failures, and screens that went away.
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include "services/server_settings.h"
#include "services/update_service.h"
#include "support/fake_http_server.h"

using namespace zephra::services;
using namespace zephra::test;

namespace {

// Builds a plain answer with the default JSON content type, also for bodies that are not JSON.
FakeResponse feed(int status, QByteArray body) {
    FakeResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

}  // namespace

// QtTest runs the slots in order and calls init() before each one, and before each data row. The
// reset there matters because the last check time is static: without it, one test's check would
// silence the start-up checks of the next.
class UpdateServiceTest : public QObject {
    Q_OBJECT

  private slots:
    void init() { UpdateService::resetLastCheckTime(); }
    void asksTheFeedForThisVersionAndPlatform();
    void answersAreReadAsTheFeedMeansThem_data();
    void answersAreReadAsTheFeedMeansThem();
    void twoStartUpChecksWithin24HoursMakeOneRequest();
    void aFailedStartUpCheckCountsToo();
    void aCheckOnRequestRestartsTheWindow();
    void nothingIsShownToAScreenThatIsGone();
    void aPlainHttpFeedElsewhereIsNotAsked();
    void theFeedAddressIsASetting();
};

// Makes one request and takes it apart as the server received it: path, version, platform, and no
// authorization header, so no token goes to the feed.
void UpdateServiceTest::asksTheFeedForThisVersionAndPlatform() {
    FakeHttpServer server([](const FakeRequest&) { return feed(200, "{}"); });
    UpdateService service("3.0.7", server.baseUrl());
    bool done = false;
    service.checkForUpdate(nullptr, [&](std::optional<QJsonObject> answer) {
        QVERIFY(answer);
        done = true;
    });
    QTRY_VERIFY(done);
    const FakeRequest& sent = server.requests().at(0);
    QCOMPARE(sent.method, QByteArray("GET"));
    // The target is a path with a query and no host; QUrl parses it as a relative address, which
    // is enough to read both parts.
    const QUrl url(QString::fromUtf8(sent.target));
    QCOMPARE(url.path(), QStringLiteral("/wp-json/nimbleoak/v1/updates/zephrahold"));
    const QUrlQuery query(url);
    QCOMPARE(query.queryItemValue("current_version"), QStringLiteral("3.0.7"));
    QCOMPARE(query.queryItemValue("platform"), updatePlatform());
    QVERIFY(!sent.headers.contains("authorization"));
}

// Each row gives the feed's answer (status, body, drop) and then what the user should see (shown,
// version, url, notes). The last three are compared just for rows with shown = true.
void UpdateServiceTest::answersAreReadAsTheFeedMeansThem_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("drop");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("notes");
    QTest::newRow("update") << 200
                            << QByteArray(R"({"update_available":true,"latest_version":"3.1.0",)"
                                          R"("download_url":"https://dl/x","release_notes":"n"})")
                            << false << true << "3.1.0"
                            << "https://dl/x"
                            << "n";
    // A missing address or missing notes do not hide the update; the fields come out as empty
    // strings.
    QTest::newRow("no download address") << 200
                                         << QByteArray(R"({"update_available":true,)"
                                                       R"("latest_version":"3.1.0"})")
                                         << false << true << "3.1.0"
                                         << ""
                                         << "";
    // Only the JSON boolean counts, so the string "true" is no update.
    QTest::newRow("the text true")
        << 200 << QByteArray(R"({"update_available":"true"})") << false << false << ""
        << ""
        << "";
    QTest::newRow("no update") << 200 << QByteArray(R"({"update_available":false})") << false
                               << false << ""
                               << ""
                               << "";
    QTest::newRow("not an object") << 200 << QByteArray("[true]") << false << false << ""
                                   << ""
                                   << "";
    QTest::newRow("not JSON") << 200 << QByteArray("<html>") << false << false << ""
                              << ""
                              << "";
    // The body alone would announce an update, so this row proves that the status is checked
    // first.
    QTest::newRow("404") << 404 << QByteArray(R"({"update_available":true})") << false << false
                         << ""
                         << ""
                         << "";
    // The status 0 is never sent, because the fake server aborts the connection before it writes a
    // status line.
    QTest::newRow("connection dropped") << 0 << QByteArray() << true << false << ""
                                        << ""
                                        << "";
}

// Runs each row through both entry points, the check on request and the check at start-up, which
// must agree on whether there is something to show.
void UpdateServiceTest::answersAreReadAsTheFeedMeansThem() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, drop);
    QFETCH(bool, shown);
    QFETCH(QString, version);
    QFETCH(QString, url);
    QFETCH(QString, notes);
    FakeHttpServer server([&](const FakeRequest&) {
        FakeResponse r = feed(status, body);
        r.drop = drop;
        return r;
    });
    UpdateService service("3.0.7", server.baseUrl());
    QObject screen;
    std::optional<UpdateInfo> dialog;
    std::optional<bool> result;
    service.checkAndPrompt(
        &screen, [&](const UpdateInfo& info) { dialog = info; }, [&](bool s) { result = s; });
    // The result callback comes for failed checks too, so it is the signal to wait for; the dialog
    // callback comes just when there is an update.
    QTRY_VERIFY(result.has_value());
    QCOMPARE(*result, shown);
    QCOMPARE(dialog.has_value(), shown);
    if (shown) {
        QCOMPARE(dialog->latestVersion, version);
        QCOMPARE(dialog->downloadUrl, url);
        QCOMPARE(dialog->releaseNotes, notes);
    }

    // The check above has started the 24-hour window, and without this reset the start-up check
    // would send no request.
    UpdateService::resetLastCheckTime();
    std::optional<UpdateInfo> bar;
    service.checkOnStartup(&screen, [&](const UpdateInfo& info) { bar = info; });
    QTRY_COMPARE(server.requests().size(), 2);
    // The server records a request before it answers, so a count of 2 does not yet mean the client
    // has read the reply. The pause gives the callback time to run, or to wrongly run.
    QTest::qWait(50);
    QCOMPARE(bar.has_value(), shown);
}

// Uses two service objects to show that the window belongs to the process and not to one instance.
void UpdateServiceTest::twoStartUpChecksWithin24HoursMakeOneRequest() {
    FakeHttpServer server([](const FakeRequest&) { return feed(200, "{}"); });
    QObject screen;
    UpdateService first("3.0.7", server.baseUrl());
    UpdateService second("3.0.7", server.baseUrl());
    first.checkOnStartup(&screen, [](const UpdateInfo&) {});
    second.checkOnStartup(&screen, [](const UpdateInfo&) {});
    QTRY_COMPARE(server.requests().size(), 1);
    // The count is already 1 here; the wait gives a second request time to arrive before the count
    // is checked again.
    QTest::qWait(100);
    QCOMPARE(server.requests().size(), 1);
    QVERIFY(UpdateService::lastCheckTime());
}

// A feed that answers 500 still uses up the window, so a broken feed is not asked again at the
// next start-up check.
void UpdateServiceTest::aFailedStartUpCheckCountsToo() {
    FakeHttpServer server([](const FakeRequest&) { return feed(500, "oops"); });
    QObject screen;
    UpdateService service("3.0.7", server.baseUrl());
    const QDateTime before = QDateTime::currentDateTimeUtc();
    service.checkOnStartup(&screen, [](const UpdateInfo&) { QFAIL("nothing to show"); });
    // The time is set before the feed is asked.
    QVERIFY(UpdateService::lastCheckTime() && *UpdateService::lastCheckTime() >= before);
    QTRY_COMPARE(server.requests().size(), 1);
    service.checkOnStartup(&screen, [](const UpdateInfo&) {});
    QTest::qWait(100);
    QCOMPARE(server.requests().size(), 1);
}

// A check on request sets the same time as a start-up check, so a start-up check right after it
// stays silent.
void UpdateServiceTest::aCheckOnRequestRestartsTheWindow() {
    FakeHttpServer server([](const FakeRequest&) { return feed(200, "{}"); });
    QObject screen;
    UpdateService service("3.0.7", server.baseUrl());
    std::optional<bool> result;
    service.checkAndPrompt(
        &screen, [](const UpdateInfo&) {}, [&](bool s) { result = s; });
    QTRY_VERIFY(result.has_value());
    QVERIFY(!*result);
    QVERIFY(UpdateService::lastCheckTime());
    service.checkOnStartup(&screen, [](const UpdateInfo&) {});
    QTest::qWait(100);
    QCOMPARE(server.requests().size(), 1);
}

// The screen is deleted before the event loop has run, so the answer arrives with nobody to show
// it to. The feed does offer an update, yet the result is false and the dialog callback stays
// unused.
void UpdateServiceTest::nothingIsShownToAScreenThatIsGone() {
    FakeHttpServer server([](const FakeRequest&) {
        return feed(200, R"({"update_available":true,"latest_version":"9"})");
    });
    UpdateService service("3.0.7", server.baseUrl());
    auto* screen = new QObject;
    std::optional<bool> result;
    bool shown = false;
    service.checkAndPrompt(
        screen, [&](const UpdateInfo&) { shown = true; }, [&](bool s) { result = s; });
    delete screen;
    QTRY_VERIFY(result.has_value());
    QVERIFY(!*result);
    QVERIFY(!shown);
}

// Plain HTTP is accepted for the loopback feeds of the other tests, but for another host the check
// ends without an answer.
void UpdateServiceTest::aPlainHttpFeedElsewhereIsNotAsked() {
    UpdateService service("3.0.7", QStringLiteral("http://updates.invalid"));
    // The outer optional tells whether the callback ran and the inner one whether it brought an
    // answer; a plain optional could not tell "not yet" from "nothing".
    std::optional<std::optional<QJsonObject>> answer;
    service.checkForUpdate(nullptr, [&](std::optional<QJsonObject> a) { answer = a; });
    QVERIFY(!answer);  // answered from the event loop, never inside the call
    QTRY_VERIFY(answer.has_value());
    QVERIFY(!answer->has_value());
}

// Without a stored value the built-in HTTPS address is used; a stored one replaces it.
void UpdateServiceTest::theFeedAddressIsASetting() {
    QTemporaryDir dir;
    const QString file = dir.filePath("prefs.conf");
    QCOMPARE(UpdateService::feedUrlFromPreferences(file), UpdateService::defaultFeedUrl);
    QVERIFY(UpdateService::defaultFeedUrl.startsWith("https://"));
    // The temporary QSettings is destroyed at the end of this statement, which writes the value to
    // the file before the next line reads it.
    QSettings(file, QSettings::NativeFormat).setValue(updateFeedUrlKey, "http://127.0.0.1:8");
    QCOMPARE(UpdateService::feedUrlFromPreferences(file), QStringLiteral("http://127.0.0.1:8"));
}

QTEST_GUILESS_MAIN(UpdateServiceTest)
#include "update_service_test.moc"
