// ApiClient against a real zephrahold-server process: every operation, the errors the server
// really gives, the monitor watching the server stop and come back, and job events on the stream.
#include <QSignalSpy>
#include <QTest>

#include "services/api_client.h"
#include "services/event_stream.h"
#include "support/server_runner.h"
#include "support/wait.h"

using namespace zephra::services;
using namespace zephra::test;

namespace {

// A link nothing answers, so the download job fails quickly.
const QString deadLink = QStringLiteral("http://127.0.0.1:9/clip.mp4");

// Turns a callback operation into a returned value: the call gets a completion callback, and
// awaitCall waits until it is used. When no answer comes, the empty optional becomes a Timeout
// error, so tests check a missing answer through the same ApiResult as a real one.
template <typename Call>
ApiResult<QJsonObject> object(Call call) {
    auto r = awaitCall<ApiResult<QJsonObject>>(call);
    return r.value_or(ApiResult<QJsonObject>{{}, ApiError{ApiErrorKind::Timeout, 0, "no answer"}});
}

// The same wait for operations that answer a list; on no answer the value is an empty array next
// to the Timeout error.
template <typename Call>
ApiResult<QJsonArray> array(Call call) {
    auto r = awaitCall<ApiResult<QJsonArray>>(call);
    return r.value_or(ApiResult<QJsonArray>{{}, ApiError{ApiErrorKind::Timeout, 0, "no answer"}});
}

// Returns the first match, or an empty object when there is none, which callers test with
// isEmpty(). QJsonValue equality compares the type too, so a numeric id never matches the same
// digits held as a string.
QJsonObject findBy(const QJsonArray& list, const QString& key, const QJsonValue& value) {
    for (const auto& item : list) {
        if (item.toObject().value(key) == value) return item.toObject();
    }
    return {};
}

}  // namespace

// The slots share one server process and one client, so drafts and jobs made by one slot are still
// there for the next. Checks therefore look for their own file name or job id, or use a lower
// bound, never an exact total.
class ApiClientServerTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void draftOperationsRoundTrip();
    void statsAndPing();
    void ingestJobsAndRetry();
    void errorsOfTheRealServer();
    void monitorSeesTheServerStopAndComeBack();
    void eventStreamDeliversTheJobsEvents();

  private:
    ServerRunner server_;
    ApiClient api_;
};

// Qt Test runs this slot before the others. The server starts first, and only then are its address
// and token handed to the client.
void ApiClientServerTest::initTestCase() {
    server_.start();
    api_.configure(server_.baseUrl(), server_.token());
}

// Follows one draft through create, save, score and trash. The file name comes from the create
// answer, since the server chooses it, and each later call uses that name.
void ApiClientServerTest::draftOperationsRoundTrip() {
    auto created = object([&](auto done) {
        api_.createDraft(QStringLiteral("Client Café Idea"), "alpha, beta", nullptr, done);
    });
    QVERIFY2(created.ok(), qPrintable(created.error ? created.error->text() : ""));
    QCOMPARE(created.value.value("status").toString(), QStringLiteral("created"));
    const QString file = created.value.value("filename").toString();
    QVERIFY(file.endsWith(".md"));

    // The two score lines are saved without values, so the numbers found in the stored text later
    // can only come from the scoring call.
    const QString content = QStringLiteral(
        "# Client Café Idea\n\n## Scorecard\n*   **Ease to Create:** \n*   **Utility:** \n");
    auto saved = object([&](auto done) { api_.saveDraft(file, content, nullptr, done); });
    QVERIFY(saved.ok());
    QCOMPARE(saved.value.value("status").toString(), QStringLiteral("saved"));

    auto scored = object([&](auto done) {
        // One whole and one fractional score: 8 has to be stored as "8", not "8.0", and 7.5 has to
        // keep its fraction.
        api_.scoreDraft(file, QJsonObject{{"ease", 8}, {"utility", 7.5}}, nullptr, done);
    });
    QVERIFY2(scored.ok(), qPrintable(scored.error ? scored.error->text() : ""));
    QCOMPARE(scored.value.value("status").toString(), QStringLiteral("scored"));

    auto drafts = array([&](auto done) { api_.getDrafts(nullptr, done); });
    QVERIFY(drafts.ok());
    const QJsonObject draft = findBy(drafts.value, "filename", file);
    QCOMPARE(draft.value("title").toString(), QStringLiteral("Client Café Idea"));
    const QString stored = draft.value("content").toString();
    QVERIFY2(stored.contains("**Ease to Create:** 8"), qPrintable(stored));
    QVERIFY2(stored.contains("**Utility:** 7.5"), qPrintable(stored));

    auto trashed = object([&](auto done) { api_.deleteDraft(file, nullptr, done); });
    QVERIFY(trashed.ok());
    QCOMPARE(trashed.value.value("status").toString(), QStringLiteral("trashed"));
    drafts = array([&](auto done) { api_.getDrafts(nullptr, done); });
    QVERIFY(findBy(drafts.value, "filename", file).isEmpty());
}

void ApiClientServerTest::statsAndPing() {
    auto ping = object([&](auto done) { api_.testConnection(nullptr, done); });
    QVERIFY(ping.ok());
    QCOMPARE(ping.value.value("name").toString(), QStringLiteral("Zephrahold"));
    QCOMPARE(ping.value.value("version").toString(), QStringLiteral("3.0.7"));
    QVERIFY(api_.connected());

    // The answer is ignored; the draft is made so that total_drafts is at least 1 even when this
    // slot runs alone.
    object([&](auto done) { api_.createDraft("Counted", "", nullptr, done); });
    auto stats = object([&](auto done) { api_.getStats(nullptr, done); });
    QVERIFY(stats.ok());
    QVERIFY(stats.value.value("total_drafts").toInt() >= 1);
    QVERIFY(stats.value.contains("total_packages"));
}

void ApiClientServerTest::ingestJobsAndRetry() {
    auto queued = object([&](auto done) { api_.ingest("retry-idea", deadLink, nullptr, done); });
    QVERIFY2(queued.ok(), qPrintable(queued.error ? queued.error->text() : ""));
    QCOMPARE(queued.value.value("status").toString(), QStringLiteral("queued"));
    // Kept as a QJsonValue so that it can be compared directly with the "id" of a listed job; it
    // is converted to an integer only for retryJob.
    const QJsonValue id = queued.value.value("job_id");
    QVERIFY(id.isDouble());

    // The worker runs the download, which fails on the dead link.
    QJsonObject job;
    // The macro evaluates its expression again on each try, so the lambda, called on the spot,
    // fetches a fresh job list every time. The last match stays in job for the checks below.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            job = findBy(array([&](auto done) { api_.getJobs(nullptr, done); }).value, "id", id);
            return job.value("status").toString() == "failed";
        }(),
        90000);
    QCOMPARE(job.value("type").toString(), QStringLiteral("download"));
    QCOMPARE(job.value("idea").toString(), QStringLiteral("retry-idea"));

    auto retried = object([&](auto done) { api_.retryJob(qint64(id.toDouble()), nullptr, done); });
    QVERIFY2(retried.ok(), qPrintable(retried.error ? retried.error->text() : ""));
    QCOMPARE(retried.value.value("status").toString(), QStringLiteral("retried"));
    QCOMPARE(retried.value.value("old_job_id"), id);
    // A retry makes a new job with a higher id instead of reusing the failed one, and the answer
    // names both.
    QVERIFY(retried.value.value("new_job_id").toDouble() > id.toDouble());

    // The new job is not failed (yet): retrying it is refused with the server's reason.
    auto refused = object([&](auto done) {
        api_.retryJob(qint64(retried.value.value("new_job_id").toDouble()), nullptr, done);
    });
    // The worker runs alongside the test and may fail the new job before this second retry
    // arrives. The retry is then rightly accepted, so the test is skipped rather than failed.
    if (refused.ok()) QSKIP("the new job already failed");
    QCOMPARE(refused.error->kind, ApiErrorKind::Status);
    QCOMPARE(refused.error->status, 400);
    QVERIFY2(refused.error->text().startsWith("API error 400: "),
             qPrintable(refused.error->text()));
    QVERIFY(refused.error->text().contains("is not failed"));
}

void ApiClientServerTest::errorsOfTheRealServer() {
    auto missing = object([&](auto done) { api_.deleteDraft("No Such.md", nullptr, done); });
    QVERIFY(missing.error);
    QCOMPARE(missing.error->text(),
             QStringLiteral(R"(API error 404: {"error":"Draft not found"})"));

    // A name that leads out of the drafts folder is refused as a bad request (400), unlike the
    // unknown but well-formed name above, which gives 404.
    auto invalid = object([&](auto done) { api_.saveDraft("../x.md", "x", nullptr, done); });
    QVERIFY(invalid.error);
    QCOMPARE(invalid.error->status, 400);

    // A second client carries the wrong token, so the shared api_ keeps its valid one for the
    // slots that follow.
    ApiClient stranger;
    stranger.configure(server_.baseUrl(), QStringLiteral("wrong-token"));
    auto refused = array([&](auto done) { stranger.getDrafts(nullptr, done); });
    QVERIFY(refused.error);
    QCOMPARE(refused.error->kind, ApiErrorKind::Unauthorized);
    QCOMPARE(refused.error->text(), QStringLiteral("Unauthorized — check your auth token"));
    // The ping is public: the connection test still succeeds.
    QVERIFY(object([&](auto done) { stranger.testConnection(nullptr, done); }).ok());
}

void ApiClientServerTest::monitorSeesTheServerStopAndComeBack() {
    // This slot has its own server, because stopping the shared one would break the slots after
    // it.
    ServerRunner server;
    server.start();
    ApiClient api;
    ApiClient::Limits limits;
    limits.monitorPeriod = std::chrono::milliseconds(300);
    api.setLimits(limits);
    api.configure(server.baseUrl(), server.token());
    QList<ConnectionStatus> seen;
    connect(&api, &ApiClient::statusChanged, this, [&](ConnectionStatus s) { seen << s; });
    api.startConnectionMonitor();
    QTRY_COMPARE(seen, QList<ConnectionStatus>{ConnectionStatus::connected});

    // The port is noted before the stop: the client keeps its configured address, so the server
    // must come back on the same port to be found.
    const quint16 port = server.port();
    server.stop();
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, 10000);
    QCOMPARE(seen.last(), ConnectionStatus::disconnected);
    // With a period of 300 ms, one second leaves room for about three more pings while the count
    // must stay at 2.
    QTest::qWait(1000);  // more failed pings, announced once
    QCOMPARE(seen.size(), 2);

    server.start(port);
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 3, 10000);
    QCOMPARE(seen.last(), ConnectionStatus::connected);
    api.dispose();
}

void ApiClientServerTest::eventStreamDeliversTheJobsEvents() {
    EventStream* events = api_.eventStream(this);
    QList<QJsonObject> got;
    connect(events, &EventStream::event, this, [&](const QJsonObject& e) { got << e; });
    QTRY_VERIFY(events->isOpened());  // the server listens for this stream before the job
    auto queued = object([&](auto done) { api_.ingest("stream-idea", deadLink, nullptr, done); });
    QVERIFY(queued.ok());
    const QJsonValue id = queued.value.value("job_id");

    // The stream also carries events of other jobs on the shared server, such as the retried one,
    // so events are filtered by job id. The list is rebuilt from got on each call, which lets the
    // wait below see new arrivals.
    auto eventsOf = [&] {
        QStringList names;
        for (const auto& e : got) {
            if (e.value("job_id") == id) names << e.value("event").toString();
        }
        return names;
    };
    QTRY_VERIFY_WITH_TIMEOUT(eventsOf().size() >= 3, 90000);
    const QStringList names = eventsOf();
    QCOMPARE(names.mid(0, 2), (QStringList{"enqueued", "running"}));
    // The order of the first two events is fixed, but the third depends on how the download ends,
    // so both outcomes are accepted.
    QVERIFY(names[2] == "failed" || names[2] == "done");
    QJsonObject enqueued;
    for (const auto& e : got) {
        if (e.value("job_id") == id) {
            enqueued = e;
            break;
        }
    }
    QCOMPARE(enqueued.value("type").toString(), QStringLiteral("download"));
    QCOMPARE(enqueued.value("idea").toString(), QStringLiteral("stream-idea"));
    // The handler writes to the local list got while its context object is the test class, which
    // outlives this function. Deleting the stream cuts that connection before got goes away.
    events->close();
    delete events;
}

QTEST_GUILESS_MAIN(ApiClientServerTest)
#include "api_client_server_test.moc"
