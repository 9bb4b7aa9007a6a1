// The client state against a real zephrahold-server: start-up from saved settings, holders that
// serve the server's data and then the cache once it is gone, the pending count following the
// sync engine, and the event-stream holder.
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "services/api_client.h"
#include "services/client_state.h"
#include "services/local_store.h"
#include "services/server_settings.h"
#include "support/server_runner.h"
#include "support/wait.h"

using namespace zephra::services;
using namespace zephra::test;

// Each test starts its own server first, saves that server's address and token to a preferences
// file in a fresh temporary folder, and hands the file's path to ClientState, so start() finds the
// server from the saved settings alone. What follows is asynchronous: the tests poll with QTRY
// macros, which run the event loop, and then compare the holders' values. The server is stopped or
// brought back between steps to show where a value came from.
class ClientStateServerTest : public QObject {
    Q_OBJECT

  private slots:
    void holdersServeTheServerThenTheCache();
    void pendingCountFollowsTheSyncEngine();
    void eventStreamHolderKeepsTheLatestEvent();
};

namespace {

// The QSettings object is local, so its destructor writes the values to disk before the caller
// gets the path. ClientState can therefore read the file at once.
QString savedPreferences(const QTemporaryDir& dir, const ServerRunner& server) {
    const QString file = dir.filePath("prefs.conf");
    QSettings prefs(file, QSettings::NativeFormat);
    prefs.setValue(serverUrlKey, server.baseUrl());
    prefs.setValue(authTokenKey, server.token());
    return file;
}

}  // namespace

void ClientStateServerTest::holdersServeTheServerThenTheCache() {
    ServerRunner server;
    server.start();
    // The draft exists before the client starts, so the first fetch finds it. The counts of 1
    // further down rest on this.
    httpCall("POST", server.baseUrl() + "/api/drafts/new", R"({"title":"Served","tags":""})",
             server.token());
    QTemporaryDir dir;
    ClientState state({dir.path(), savedPreferences(dir, server)});
    const auto report = state.start();
    QVERIFY(!report.storeError && !report.settingsError);
    QTRY_COMPARE(state.connectionStatus()->value(),
                 std::optional<ConnectionStatus>(ConnectionStatus::connected));
    QTRY_COMPARE(state.syncState()->value(), std::optional<SyncState>(SyncState::synced));

    // Both handles are kept to the end of the test, because a holder lives only as long as
    // somebody holds one.
    auto drafts = state.drafts();
    auto stats = state.stats();
    QTRY_VERIFY(!drafts->loading() && !stats->loading());
    QCOMPARE(drafts->list().size(), 1);
    QCOMPARE(drafts->list()[0].toObject().value("title").toString(), QStringLiteral("Served"));
    QCOMPARE(stats->object().value("total_drafts").toInt(), 1);

    // The server goes away before the refetch, which leaves the cache filled by the first fetch as
    // the source of the same values.
    server.stop();
    QSignalSpy draftsChanged(drafts.get(), &FetchHolder::changed);
    QSignalSpy statsChanged(stats.get(), &FetchHolder::changed);
    drafts->invalidate();
    stats->invalidate();
    // Without this wait the comparisons below could pass on the values from before invalidate(),
    // which proves nothing about the cache.
    QTRY_VERIFY(draftsChanged.size() == 1 && statsChanged.size() == 1);
    QCOMPARE(drafts->list().size(), 1);  // the cached list
    QCOMPARE(stats->object().value("total_drafts").toInt(), 1);
    QVERIFY(!stats->object().contains("status"));  // not the placeholder
}

void ClientStateServerTest::pendingCountFollowsTheSyncEngine() {
    ServerRunner server;
    server.start();
    // The port is kept so that the server can come back later at the address already saved in the
    // preferences.
    const quint16 port = server.port();
    QTemporaryDir dir;
    ClientState state({dir.path(), savedPreferences(dir, server)});
    // Stopping the server before start() makes the first sync attempt fail, so the engine settles
    // on disconnected.
    server.stop();
    state.start();
    QTRY_COMPARE(state.syncState()->value(), std::optional<SyncState>(SyncState::disconnected));

    state.localStore()->enqueue(
        PendingAction::create("createDraft", {{"title", "While away"}, {"tags", ""}}));
    // The action went straight into the store, so the holder is told to count again. The plain
    // comparison below needs refresh() to have finished by the time it returns.
    state.pendingCount()->refresh();
    QCOMPARE(state.pendingCount()->value(), 1);

    server.start(port);
    // The spy is made after the refresh, so the step from 0 to 1 is not in its count. The one
    // signal expected below is the step from 1 to 0.
    QSignalSpy counted(state.pendingCount(), &PendingCountHolder::changed);
    state.syncEngine()->syncNow();
    QTRY_COMPARE(state.syncState()->value(), std::optional<SyncState>(SyncState::synced));
    // There is no wait here: the count must already be 0 when the synced state is seen.
    QCOMPARE(state.pendingCount()->value(), 0);
    QCOMPARE(counted.size(), 1);
}

void ClientStateServerTest::eventStreamHolderKeepsTheLatestEvent() {
    ServerRunner server;
    server.start();
    QTemporaryDir dir;
    ClientState state({dir.path(), savedPreferences(dir, server)});
    state.start();
    auto events = state.eventStream();
    QVERIFY(!events->latest());
    QSignalSpy received(events.get(), &EventStreamHolder::event);
    // The ingest is sent only once the stream is open, so its event falls while the holder is
    // listening.
    QTRY_VERIFY(events->isOpened());
    httpCall("POST", server.baseUrl() + "/api/media/ingest",
             R"({"url":"http://127.0.0.1:9/x.mp4","idea":"held"})", server.token());
    QTRY_VERIFY(received.size() >= 1);
    QCOMPARE(events->latest()->value("idea").toString(), QStringLiteral("held"));
    QCOMPARE(events->latest()->value("event").toString(), QStringLiteral("enqueued"));
    // A second call while a handle is held gives the same holder, so views share one stream.
    QCOMPARE(state.eventStream().get(), events.get());
}

QTEST_GUILESS_MAIN(ClientStateServerTest)
#include "client_state_server_test.moc"
