// The sync engine against a scripted server, for what a real server cannot be made to do: refuse
// the ping, or stay silent while a cycle is running. The rest runs against a real server in
// sync_server_test.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "services/api_client.h"
#include "services/local_store.h"
#include "services/sync_engine.h"
#include "support/fake_http_server.h"

using namespace zephra::services;
using namespace zephra::test;

// Each test builds its own store, client and engine on the stack, with the engine last so that it
// is destroyed before the two objects it points to.
class SyncEngineTest : public QObject {
    Q_OBJECT

  private slots:
    void aRefusedPingEndsTheCycleBeforeAnyReplay();
    void aTickDuringARunningCycleIsSkipped();
    void disposeClosesTheStateChannel();
};

// Answers everything with 503 and checks that the ping is the sole request, so the queued action
// is neither sent nor charged with a failure.
void SyncEngineTest::aRefusedPingEndsTheCycleBeforeAnyReplay() {
    FakeHttpServer server([](const FakeRequest&) {
        FakeResponse r;
        r.status = 503;
        r.body = R"({"error":"busy"})";
        return r;
    });
    QTemporaryDir dir;
    LocalStore store;
    store.init(dir.path());
    store.enqueue(PendingAction::create("ingest", {{"url", "u"}, {"idea", "i"}}));
    ApiClient api;
    api.configure(server.baseUrl(), std::nullopt);
    SyncEngine engine(&api, &store);
    QList<SyncState> states;
    connect(&engine, &SyncEngine::stateChanged, this, [&](SyncState s) { states << s; });

    engine.syncNow();
    // A cycle emits two states, syncing and then its result, so two entries mean that it has
    // ended.
    QTRY_COMPARE(states.size(), 2);
    QCOMPARE(states, (QList<SyncState>{SyncState::syncing, SyncState::disconnected}));
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests()[0].target, QByteArray("/api/ping"));
    // The action was not spent.
    QCOMPARE(store.getPendingActions().front().failCount, 0);

    // With drafts in the cache the same refused ping ends in offline instead of disconnected. The
    // list grows from 2 to 4 because it still holds the first cycle's states.
    store.cacheDrafts(QJsonArray{QJsonObject{{"filename", "A.md"}}});
    engine.syncNow();
    QTRY_COMPARE(states.size(), 4);
    QCOMPARE(states.last(), SyncState::offline);
}

// Keeps the first ping unanswered while the timer goes on ticking, and checks that the server sees
// no second request.
void SyncEngineTest::aTickDuringARunningCycleIsSkipped() {
    FakeHttpServer server([](const FakeRequest&) {
        FakeResponse r;
        r.hang = true;
        return r;
    });
    QTemporaryDir dir;
    LocalStore store;
    store.init(dir.path());
    ApiClient api;
    ApiClient::Limits limits;
    // Must be longer than the 450 ms wait below, so the cycle is still running then, and shorter
    // than the 5 seconds QTRY_COMPARE allows for it to end.
    limits.ping = std::chrono::milliseconds(3000);
    api.setLimits(limits);
    api.configure(server.baseUrl(), std::nullopt);
    SyncEngine engine(&api, &store);
    engine.setInterval(std::chrono::milliseconds(100));
    QSignalSpy states(&engine, &SyncEngine::stateChanged);
    engine.start();
    QVERIFY(engine.running());
    QTest::qWait(450);  // four ticks while the first ping hangs
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(engine.state(), SyncState::syncing);
    engine.stop();
    QVERIFY(!engine.running());
    // Stopping the timer does not cut the running cycle short; it ends by itself when the ping
    // reaches its limit.
    QTRY_COMPARE(engine.state(), SyncState::disconnected);
    QCOMPARE(server.requests().size(), 1);
}

// After dispose() a call to syncNow() must be harmless: the engine reads as disconnected and the
// spy sees no stateChanged.
void SyncEngineTest::disposeClosesTheStateChannel() {
    QTemporaryDir dir;
    LocalStore store;
    store.init(dir.path());
    ApiClient api;
    // Nothing is expected to listen on this port, so a ping would fail quickly without a fake
    // server.
    api.configure(QStringLiteral("http://127.0.0.1:1"), std::nullopt);
    SyncEngine engine(&api, &store);
    QSignalSpy states(&engine, &SyncEngine::stateChanged);
    engine.dispose();
    engine.syncNow();
    QTRY_COMPARE(engine.state(), SyncState::disconnected);
    QCOMPARE(states.size(), 0);
}

QTEST_GUILESS_MAIN(SyncEngineTest)
#include "sync_engine_test.moc"
