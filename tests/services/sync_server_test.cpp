// The sync engine against a real zephrahold-server: actions queued while the server is down are
// replayed in order once it is back, each exactly once; failures count up to the dead-letter
// limit; the caches follow the server; the states follow reachability.
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "services/api_client.h"
#include "services/local_store.h"
#include "services/sync_engine.h"
#include "support/server_runner.h"
#include "support/wait.h"

using namespace zephra::services;
using namespace zephra::test;

namespace {

// Filled by captureLog while it is installed. A test clears it before the cycles whose messages it
// checks, so older lines cannot satisfy them.
QStringList logged;

// Qt takes a plain function pointer as message handler, so the text has to go to a variable
// outside the test object. While this is installed, messages are collected instead of printed.
void captureLog(QtMsgType, const QMessageLogContext&, const QString& text) {
    logged << text;
}

// Asks the server directly through httpCall, not through the ApiClient under test, so a fault in
// the client cannot hide in the check. A body that is not a JSON array comes back as an empty
// list.
QJsonArray serverList(ServerRunner& server, const QString& path) {
    return QJsonDocument::fromJson(
               httpCall("GET", server.baseUrl() + path, {}, server.token()).body)
        .array();
}

}  // namespace

class SyncServerTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void queuedActionsAreReplayedInOrderOnceTheServerIsBack();
    void failuresCountUpAndTheFifthIsDeadLetteredNextTime();
    void unauthorizedAndUnknownActions();
    void aReplayedCaptureCanBeScoredAndAResumedOneIsNotMadeTwice();
    void statesFollowTheServer();

  private:
    // One cycle; returns the state it ended in.
    SyncState cycle();

    // The engine holds plain pointers to the client and the store. Members are destroyed in
    // reverse order, so the engine goes first and the directory last; keep this order.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<LocalStore> store_;
    std::unique_ptr<ApiClient> api_;
    std::unique_ptr<SyncEngine> engine_;
};

// QtTest calls this before each test function, so every test starts with an empty queue and empty
// caches in a directory of its own. The client gets its address and token later, from the test
// itself.
void SyncServerTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    store_ = std::make_unique<LocalStore>();
    store_->init(dir_->path());
    api_ = std::make_unique<ApiClient>();
    engine_ = std::make_unique<SyncEngine>(api_.get(), store_.get());
}

// A cycle emits stateChanged twice, first syncing and then the state it ends in, so the second
// signal marks the end. On a timeout this returns syncing, which no test expects, so the caller's
// comparison fails.
SyncState SyncServerTest::cycle() {
    // The spy must exist before syncNow, or a signal emitted during that call would be missed.
    QSignalSpy states(engine_.get(), &SyncEngine::stateChanged);
    engine_->syncNow();
    if (!QTest::qWaitFor([&] { return states.size() >= 2; }, 60000)) return SyncState::syncing;
    return states.last().at(0).value<SyncState>();
}

void SyncServerTest::queuedActionsAreReplayedInOrderOnceTheServerIsBack() {
    ServerRunner server;
    server.start();
    // Read while the server runs, because the restart below has to use the same port for the
    // configured address to stay valid.
    const quint16 port = server.port();
    api_->configure(server.baseUrl(), server.token());
    server.stop();

    // Made while the server is down: drafts with and without content, and links, interleaved.
    for (int i = 1; i <= 6; ++i) {
        // Odd numbers get content and even ones an empty string, so drafts 1, 3 and 5 must end up
        // with notes and 2, 4 and 6 without.
        const QString n = QString::number(i);
        store_->enqueue(PendingAction::create(
            "createDraft", {{"title", "Queued " + n},
                            {"tags", "offline"},
                            {"content", i % 2 ? "# Queued " + n + "\nwritten offline\n" : ""}}));
        store_->enqueue(PendingAction::create(
            "ingest", {{"url", "http://127.0.0.1:9/" + n + ".mp4"}, {"idea", "queued-" + n}}));
    }
    // Nothing has been cached yet, so an unreachable server gives disconnected;
    // statesFollowTheServer shows offline once a draft list is cached.
    QCOMPARE(cycle(), SyncState::disconnected);
    // Six drafts and six links, all still queued.
    QCOMPARE(store_->pendingCount(), 12);
    // An unreachable server is not the action's fault: no attempt is counted, so a long outage
    // cannot push actions towards the dead-letter limit.
    for (const auto& a : store_->getPendingActions()) QCOMPARE(a.failCount, 0);

    server.start(port);
    QCOMPARE(cycle(), SyncState::synced);
    QCOMPARE(store_->pendingCount(), 0);

    // Each draft exists once, made from the server's template (title, date, tags, scorecard),
    // with the typed content in its notes where it had one.
    const QJsonArray drafts = serverList(server, "/api/drafts");
    for (int i = 1; i <= 6; ++i) {
        int copies = 0;
        QJsonObject draft;
        for (const auto& d : drafts) {
            // Matching by prefix also counts a second copy whose title has something added. With
            // six drafts no number is the prefix of another, as "Queued 1" would be of "Queued
            // 10".
            if (d.toObject().value("title").toString().startsWith("Queued " + QString::number(i))) {
                ++copies;
                draft = d.toObject();
            }
        }
        QCOMPARE(copies, 1);
        const QString content = draft.value("content").toString();
        QCOMPARE(draft.value("title").toString(), "Queued " + QString::number(i));
        QVERIFY2(!draft.value("date").toString().isEmpty(), qPrintable(content));
        QCOMPARE(draft.value("tags").toArray(), QJsonArray{"offline"});
        QVERIFY(content.contains("## Scorecard"));
        if (i % 2) {
            // The typed text keeps its own heading line but sits under the notes heading, so the
            // template's title and scorecard stay in place.
            QVERIFY2(content.contains("## Notes\n\n# Queued " + QString::number(i) +
                                      "\nwritten offline\n"),
                     qPrintable(content));
        } else {
            QVERIFY(!content.contains("written offline"));
        }
    }
    // The loop above looks at the expected titles; the total rules out extra drafts under other
    // ones.
    QCOMPARE(drafts.size(), 6);

    // The links reached the server in the order they were queued (job ids grow).
    const QJsonArray jobs = serverList(server, "/api/jobs");  // newest first
    QStringList ideas;
    // Walks from the end to the front, turning newest first into the order of creation. Jobs of
    // other types are skipped, since they say nothing about the queue's order.
    for (auto it = jobs.end(); it != jobs.begin();) {
        const QJsonObject job = (--it)->toObject();
        if (job.value("type") == "download") ideas << job.value("idea").toString();
    }
    QCOMPARE(ideas,
             (QStringList{"queued-1", "queued-2", "queued-3", "queued-4", "queued-5", "queued-6"}));

    // The caches now hold what the server has.
    QCOMPARE(store_->getCachedDrafts().size(), 6);
    QCOMPARE(store_->getCachedStats().value("total_drafts").toInt(), 6);
    // A lower bound, because the list may hold jobs besides the six downloads.
    QVERIFY(store_->getCachedJobs().size() >= 6);

    // Another cycle sends nothing again.
    QCOMPARE(cycle(), SyncState::synced);
    QCOMPARE(serverList(server, "/api/drafts").size(), 6);
}

void SyncServerTest::failuresCountUpAndTheFifthIsDeadLetteredNextTime() {
    ServerRunner server;
    server.start();
    api_->configure(server.baseUrl(), server.token());
    // The server refuses this filename with a 400 each time, which gives a failure that repeats on
    // every cycle.
    store_->enqueue(
        PendingAction::create("saveDraft", {{"filename", "../x.md"}, {"content", "x"}}));
    // Queued behind the failing action to show that one failure does not hold up the rest.
    store_->enqueue(PendingAction::create("createDraft", {{"title", "Fine"}, {"tags", ""}}));

    logged.clear();
    auto previous = qInstallMessageHandler(captureLog);
    // A refused action does not change the end state: the server was reached, so the cycle still
    // ends in synced.
    QCOMPARE(cycle(), SyncState::synced);
    auto left = store_->getPendingActions();
    // The draft queued second went through; the refused action stays for the next cycle.
    QCOMPARE(left.size(), 1);
    QCOMPARE(left[0].type, QStringLiteral("saveDraft"));
    QCOMPARE(left[0].failCount, 1);
    const QString error = QStringLiteral(R"(API error 400: {"error":"Invalid filename"})");
    QCOMPARE(*left[0].lastError, error);
    QVERIFY(logged.contains("[--] Sync queue: saveDraft failed (attempt 1/5): " + error));
    QVERIFY(logged.contains("[--] Sync queue flush: 1 action(s) failed, will retry on next cycle"));

    // The first cycle left the count at 1, and four more bring it to 5.
    for (int attempt = 2; attempt <= 5; ++attempt) QCOMPARE(cycle(), SyncState::synced);
    left = store_->getPendingActions();
    QCOMPARE(left.size(), 1);
    // Reaching the limit does not remove the action yet; it is still queued with its last error
    // after the fifth failure.
    QCOMPARE(left[0].failCount, 5);
    QCOMPARE(engine_->lastFailures(), QStringList{"saveDraft (attempt 5/5): " + error});

    logged.clear();
    // The sixth cycle finds a count of 5 and removes the action. That removal is logged but is not
    // listed among the cycle's failures, so lastFailures ends up empty.
    QCOMPARE(cycle(), SyncState::synced);
    qInstallMessageHandler(previous);
    QCOMPARE(store_->pendingCount(), 0);
    QVERIFY(
        logged.contains("[!!] Dead-lettered action removed: saveDraft (failed 5x, last "
                        "error: " +
                        error + ")"));
    QVERIFY(engine_->lastFailures().isEmpty());
}

void SyncServerTest::unauthorizedAndUnknownActions() {
    ServerRunner server;
    server.start();
    api_->configure(server.baseUrl(), QStringLiteral("not-the-token"));
    // No handler exists for this type, so retrying could not help: it is gone after one cycle,
    // while the refused link behind it stays queued.
    store_->enqueue(PendingAction::create("mystery", {{"x", 1}}));
    store_->enqueue(
        PendingAction::create("ingest", {{"url", "http://127.0.0.1:9/a"}, {"idea", "a"}}));
    // The ping needs no token, so the cycle reaches the queue; 401 is an ordinary failure.
    QCOMPARE(cycle(), SyncState::synced);
    const auto left = store_->getPendingActions();
    QCOMPARE(left.size(), 1);
    QCOMPARE(left[0].type, QStringLiteral("ingest"));
    QCOMPARE(left[0].failCount, 1);
    QCOMPARE(*left[0].lastError, QStringLiteral("Unauthorized — check your auth token"));

    // Passing nullopt leaves the address as it was and replaces just the token, so the next cycle
    // reaches the same server.
    api_->configure(std::nullopt, server.token());
    QCOMPARE(cycle(), SyncState::synced);
    QCOMPARE(store_->pendingCount(), 0);
    // One job in all: the attempt refused with 401 created nothing, and the retry created the
    // link's job once.
    QCOMPARE(serverList(server, "/api/jobs").size(), 1);
}

void SyncServerTest::aReplayedCaptureCanBeScoredAndAResumedOneIsNotMadeTwice() {
    ServerRunner server;
    server.start();
    api_->configure(server.baseUrl(), server.token());
    store_->enqueue(PendingAction::create("createDraft", {{"title", "Rain barrel"},
                                                          {"tags", "garden, water"},
                                                          {"content", "Collect from the roof."}}));
    // An earlier attempt made this draft and failed before its notes were written.
    const QJsonObject made =
        QJsonDocument::fromJson(httpCall("POST", server.baseUrl() + "/api/drafts/new",
                                         R"({"title":"Half done","tags":""})", server.token())
                                    .body)
            .object();
    // The name the server gave the draft is what ties the queued action below to it.
    const QString halfDone = made.value("filename").toString();
    QVERIFY(!halfDone.isEmpty());
    // The filename in the payload makes the replay complete that draft instead of creating
    // another; the tags and notes are still to be written.
    store_->enqueue(PendingAction::create("createDraft", {{"title", "Half done"},
                                                          {"tags", "resumed"},
                                                          {"content", "the rest"},
                                                          {"filename", halfDone}}));
    QCOMPARE(cycle(), SyncState::synced);
    QCOMPARE(store_->pendingCount(), 0);

    const QJsonArray drafts = serverList(server, "/api/drafts");
    // One resumed and one new draft. A third would mean the half-done one was made again.
    QCOMPARE(drafts.size(), 2);
    QJsonObject barrel;
    for (const auto& d : drafts) {
        const QJsonObject draft = d.toObject();
        if (draft.value("filename") == halfDone) {
            QCOMPARE(draft.value("title").toString(), QStringLiteral("Half done"));
            QCOMPARE(draft.value("tags").toArray(), QJsonArray{"resumed"});
            QVERIFY(draft.value("content").toString().contains("## Notes\n\nthe rest\n"));
        } else {
            barrel = draft;
        }
    }
    QCOMPARE(barrel.value("title").toString(), QStringLiteral("Rain barrel"));
    // The comma-separated text comes back from the server as separate tags, without the blank
    // after the comma.
    QCOMPARE(barrel.value("tags").toArray(), (QJsonArray{"garden", "water"}));
    QVERIFY(!barrel.value("date").toString().isEmpty());
    // Checked before scoring, so that the true value further down can come from the scoring call
    // alone.
    QVERIFY(!barrel.value("is_scored").toBool());

    // The scorecard survived the notes: scoring the replayed draft works.
    const QString filename = barrel.value("filename").toString();
    // Scoring rewrites lines of the scorecard, so it works on a replayed draft just when the notes
    // left that section intact.
    const auto scored = httpCall(
        "POST", server.baseUrl() + "/api/drafts/score",
        QJsonDocument(QJsonObject{{"filename", filename}, {"ease", 7}, {"utility", 9}}).toJson(),
        server.token());
    QCOMPARE(scored.status, 200);
    for (const auto& d : serverList(server, "/api/drafts")) {
        const QJsonObject draft = d.toObject();
        if (draft.value("filename") != filename) continue;
        QVERIFY(draft.value("is_scored").toBool());
        const QString content = draft.value("content").toString();
        QVERIFY2(content.contains("**Ease to Create:** 7"), qPrintable(content));
        QVERIFY(content.contains("**Utility:** 9"));
        // The reverse check: scoring must not lose the notes.
        QVERIFY(content.contains("Collect from the roof."));
    }
}

void SyncServerTest::statesFollowTheServer() {
    ServerRunner server;
    server.start();
    api_->configure(server.baseUrl(), server.token());
    // Collects the states of both cycles in one list, whereas the spy inside cycle sees its own
    // cycle alone.
    QList<SyncState> states;
    connect(engine_.get(), &SyncEngine::stateChanged, this, [&](SyncState s) { states << s; });
    QCOMPARE(cycle(), SyncState::synced);
    server.stop();
    QCOMPARE(cycle(), SyncState::offline);  // the first cycle cached the (empty) draft list
    // The full list is compared, so an extra or repeated signal in either cycle would fail here.
    QCOMPARE(states, (QList<SyncState>{SyncState::syncing, SyncState::synced, SyncState::syncing,
                                       SyncState::offline}));
}

// Supplies a main with a QCoreApplication, whose event loop the network calls and the waiting in
// cycle depend on, and needs no display.
QTEST_GUILESS_MAIN(SyncServerTest)
#include "sync_server_test.moc"
