// Connection settings in a real preferences file and the state holders with no server to reach:
// defaults, partial updates, the file's permissions, the offline fall-backs, and the lifetime of
// the auto-disposed holders.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "services/api_client.h"
#include "services/client_state.h"
#include "services/local_store.h"
#include "services/server_settings.h"

using namespace zephra::services;

namespace {

// An address where nothing listens.
QString deadAddress() {
    // Listening on port 0 makes the system choose a free port. After close() nothing listens on
    // that number, so a connection to it is refused quickly instead of timing out. Port 1 is the
    // fall-back when the probe cannot listen.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return QStringLiteral("http://127.0.0.1:1");
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

}  // namespace

// The first tests drive ServerSettingsNotifier alone: load() reads the preferences file, passes
// address and token to the ApiClient and starts its connection monitor, and update() writes
// changes back and does the same. The later ones use a whole ClientState whose server address is
// dead, so each fetch fails and the holders fall back to the store's cache or to placeholders.
// Every test has its own temporary folder, so the files of one never reach another.
class ClientStateTest : public QObject {
    Q_OBJECT

  private slots:
    void firstRunTakesTheDefaults();
    void updateWritesOnlyTheGivenKeysToAnOwnerOnlyFile();
    void loadReadsTheSavedSettings();
    void anUnreadablePreferencesFileFailsLoad();
    void offlineWithoutCacheGivesPlaceholdersAndEmptyLists();
    void autoDisposedHoldersLiveAsLongAsAHandle();
    void aStoreThatCannotOpenStillLetsTheClientStart();
};

void ClientStateTest::firstRunTakesTheDefaults() {
    QTemporaryDir dir;
    // The client is declared before the notifier, which keeps a pointer to it, so it is destroyed
    // after the notifier.
    ApiClient api;
    ServerSettingsNotifier settings(&api, dir.filePath("prefs.conf"));
    QSignalSpy changed(&settings, &ServerSettingsNotifier::changed);
    settings.load();
    // load() announces the settings once even though no file exists yet.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(settings.value().baseUrl, QStringLiteral("http://localhost:8004"));
    QCOMPARE(settings.value().authToken, QString());
    QVERIFY(settings.value().autoUpdateEnabled);
    QCOMPARE(api.baseUrl(), QStringLiteral("http://localhost:8004"));
    // The default token is an empty string, and the client treats that as having no token.
    QVERIFY(!api.hasToken());
    QVERIFY(api.monitorRunning());
    api.dispose();
}

void ClientStateTest::updateWritesOnlyTheGivenKeysToAnOwnerOnlyFile() {
    QTemporaryDir dir;
    const QString file = dir.filePath("prefs.conf");
    ApiClient api;
    ServerSettingsNotifier settings(&api, file);
    settings.load();
    // The monitor is stopped by hand so that finding it running after update() proves that
    // update() started it.
    api.stopConnectionMonitor();

    // An argument of std::nullopt leaves that setting as it is. Here only the token is given.
    settings.update(std::nullopt, QStringLiteral("new-token"));
    QCOMPARE(settings.value().authToken, QStringLiteral("new-token"));
    QCOMPARE(settings.value().baseUrl, QStringLiteral("http://localhost:8004"));
    QVERIFY(api.hasToken());
    QVERIFY(api.monitorRunning());  // restarted
    {
        QSettings stored(file, QSettings::NativeFormat);
        // The address is still at its default and was not passed to update(), so it must not
        // appear in the file. Writing every field would put its key in this list too.
        QCOMPARE(stored.allKeys(), QStringList{authTokenKey});
        QCOMPARE(stored.value(authTokenKey).toString(), QStringLiteral("new-token"));
    }
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
    // The mask 0777 keeps only the permission bits. 0600 means read and write for the owner and
    // nothing for group or others, which matters because the file holds the token.
    QCOMPARE(st.st_mode & 0777, mode_t(0600));

    // Here the token is the setting left out, so the one saved earlier must survive. The false is
    // a given value and has to be stored, not mistaken for a missing one.
    settings.update(QStringLiteral("http://10.0.0.2:8004"), std::nullopt, false);
    QSettings stored(file, QSettings::NativeFormat);
    QCOMPARE(stored.value(authTokenKey).toString(), QStringLiteral("new-token"));
    QCOMPARE(stored.value(serverUrlKey).toString(), QStringLiteral("http://10.0.0.2:8004"));
    QCOMPARE(stored.value(autoUpdateEnabledKey).toBool(), false);
    QCOMPARE(api.baseUrl(), QStringLiteral("http://10.0.0.2:8004"));
    // The mode is checked again because a later write could put a new file with wider permissions
    // in place of the first.
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    api.dispose();
}

void ClientStateTest::loadReadsTheSavedSettings() {
    QTemporaryDir dir;
    const QString file = dir.filePath("prefs.conf");
    {
        // The block ends the QSettings object before the notifier opens the same file, so the
        // values are on disk by then.
        QSettings stored(file, QSettings::NativeFormat);
        stored.setValue(serverUrlKey, "http://127.0.0.1:9");
        stored.setValue(authTokenKey, "abc");
        stored.setValue(autoUpdateEnabledKey, false);
    }
    ApiClient api;
    ServerSettingsNotifier settings(&api, file);
    settings.load();
    QCOMPARE(settings.value().baseUrl, QStringLiteral("http://127.0.0.1:9"));
    QCOMPARE(settings.value().authToken, QStringLiteral("abc"));
    QVERIFY(!settings.value().autoUpdateEnabled);
    QCOMPARE(api.baseUrl(), QStringLiteral("http://127.0.0.1:9"));
    api.dispose();
}

void ClientStateTest::anUnreadablePreferencesFileFailsLoad() {
    // A folder where the file should be cannot be read, whoever runs the test.
    QTemporaryDir dir;
    const QString file = dir.filePath("prefs.conf");
    QVERIFY(QDir().mkpath(file));
    ApiClient api;
    ServerSettingsNotifier settings(&api, file);
    // The failure must come out of load() as an exception. Quietly taking the defaults would look
    // just like a first run.
    QVERIFY_THROWS_EXCEPTION(SettingsError, settings.load());
}

void ClientStateTest::offlineWithoutCacheGivesPlaceholdersAndEmptyLists() {
    QTemporaryDir dir;
    ClientState state({dir.path(), dir.filePath("prefs.conf")});
    // start() is not called. The store is opened and the client configured by hand, so the holders
    // are tested apart from the start-up sequence.
    state.localStore()->init(dir.path());
    state.apiClient()->configure(deadAddress(), std::nullopt);

    auto stats = state.stats();
    auto drafts = state.drafts();
    auto jobs = state.jobs();
    // A new holder begins in the loading state. Its result arrives later through the event loop,
    // so this check has to come before the first wait.
    QVERIFY(stats->loading());
    QTRY_VERIFY(!stats->loading() && !drafts->loading() && !jobs->loading());
    QCOMPARE(stats->object(), offlineStats());
    QCOMPARE(offlineStats().value("status").toString(), QStringLiteral("offline"));
    QCOMPARE(offlineStats().size(), 4);
    QCOMPARE(drafts->list(), QJsonArray());
    QCOMPARE(jobs->list(), QJsonArray());

    // With cached values, those are served instead.
    const QJsonArray cached{QJsonObject{{"filename", "Kept.md"}}};
    // The cache is filled after the first fetches have failed. The holders do not look at it until
    // invalidate() makes them fetch again and fail again.
    state.localStore()->cacheDrafts(cached);
    state.localStore()->cacheStats(QJsonObject{{"total_drafts", 1}});
    QSignalSpy draftsChanged(drafts.get(), &FetchHolder::changed);
    drafts->invalidate();
    stats->invalidate();
    QTRY_COMPARE(draftsChanged.size(), 1);
    QCOMPARE(drafts->list(), cached);
    // Stats have no spy here, so the wait is on the value itself.
    QTRY_COMPARE(stats->object().value("total_drafts").toInt(), 1);
}

void ClientStateTest::autoDisposedHoldersLiveAsLongAsAHandle() {
    QTemporaryDir dir;
    ClientState state({dir.path(), dir.filePath("prefs.conf")});
    state.apiClient()->configure(deadAddress(), std::nullopt);
    auto first = state.drafts();
    QCOMPARE(state.drafts().get(), first.get());  // shared while watched
    // A QPointer does not keep its object alive and turns null when the object is destroyed, so it
    // can watch the holder after the handle is gone.
    QPointer<FetchHolder> watch(first.get());
    first.reset();
    // The check polls because the holder may be destroyed from the event loop and not inside
    // reset().
    QTRY_VERIFY(watch.isNull());  // the last view let go
    auto again = state.drafts();
    // Loading again shows that this is a new holder, not the old one with its finished result.
    QVERIFY(again->loading());  // computed afresh
    QVERIFY(state.stats().get() != nullptr);
}

void ClientStateTest::aStoreThatCannotOpenStillLetsTheClientStart() {
    QTemporaryDir dir;
    // A plain file takes the name the store needs for its folder, so opening the store fails while
    // the preferences beside it stay readable.
    QFile blocker(dir.filePath("zephrahold_local"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    {
        QSettings stored(dir.filePath("prefs.conf"), QSettings::NativeFormat);
        stored.setValue(serverUrlKey, deadAddress());
    }
    ClientState state({dir.path(), dir.filePath("prefs.conf")});
    QSignalSpy states(state.syncEngine(), &SyncEngine::stateChanged);
    const auto report = state.start();
    // The two errors are reported apart. A failed store must not keep the settings from loading,
    // nor the sync engine and the monitor from starting.
    QVERIFY(report.storeError);
    QVERIFY(!report.settingsError);
    QVERIFY(state.syncEngine()->running());
    QVERIFY(state.apiClient()->monitorRunning());
    QTRY_COMPARE(state.syncEngine()->state(), SyncState::disconnected);
    QCOMPARE(state.syncState()->value(), std::optional<SyncState>(SyncState::disconnected));
    // Counting on a store that never opened gives 0 and does not throw.
    QCOMPARE(state.pendingCount()->value(), 0);
}

QTEST_GUILESS_MAIN(ClientStateTest)
#include "client_state_test.moc"
