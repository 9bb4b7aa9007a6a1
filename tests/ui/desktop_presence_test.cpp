// Capture from anywhere on the desktop, against a real server: the quick-capture window saves a
// draft (text in its notes) and a link, or queues both when the server is unreachable, then
// closes; `zephrahold --capture` opens the window of the app that is running, or its own when
// none is; the tray menu's entries; a job that ends sends a freedesktop notification over the
// session bus (the test runs in its own `dbus-run-session` with a listener of its own).
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include "app/desktop_presence.h"
#include "client_fixture.h"
#include "services/job_notifier.h"
#include "services/local_store.h"
#include "ui/views/quick_capture_window.h"

using namespace zephra;
using namespace zephra::test;
using desktop::DesktopPresence;
using ui::QuickCaptureWindow;

// Stands in for the desktop's notification service.
class NotificationListener : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    QStringList summaries;
    QStringList bodies;

  public slots:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int timeout) {
        Q_UNUSED(app);
        Q_UNUSED(replaces);
        Q_UNUSED(icon);
        Q_UNUSED(actions);
        Q_UNUSED(hints);
        Q_UNUSED(timeout);
        summaries << summary;
        bodies << body;
        return static_cast<uint>(summaries.size());
    }
};

class DesktopPresenceTest : public QObject {
    Q_OBJECT
  private slots:
    void quickCaptureSavesADraftAndALinkThenCloses() {
        ClientFixture f;
        f.start();
        QuickCaptureWindow window(*f.context);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy finished(&window, &QuickCaptureWindow::finished);
        window.save();  // no title
        QCOMPARE(window.errorMessage(), QStringLiteral("Title is required"));
        QCOMPARE(finished.size(), 0);
        window.titleField()->setText("Heron feeder");
        window.textField()->setPlainText("Fish once a day.");
        window.tagsField()->setText("birds");
        window.linkField()->setText("http://127.0.0.1:9/heron.mp4");
        QTest::keyClick(window.linkField(), Qt::Key_Return);
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.first().at(0).toString(), QStringLiteral("sent"));
        QVERIFY(!window.isVisible());
        QJsonObject draft;
        for (const QJsonValue& d : f.drafts()) {
            if (d.toObject().value("title") == "Heron feeder") draft = d.toObject();
        }
        QCOMPARE(draft.value("tags").toArray(), QJsonArray{"birds"});
        QVERIFY(draft.value("content").toString().contains("## Notes\n\nFish once a day.\n"));
        QCOMPARE(f.jobs().at(0).toObject().value("idea").toString(),
                 QStringLiteral("Heron feeder"));
    }

    void quickCaptureQueuesWhenTheServerIsAway() {
        ClientFixture f(false);
        f.start();
        QuickCaptureWindow window(*f.context);
        window.show();
        QSignalSpy finished(&window, &QuickCaptureWindow::finished);
        window.titleField()->setText("Offline heron");
        window.linkField()->setText("http://127.0.0.1:9/clip.mp4");
        window.save();
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.first().at(0).toString(), QStringLiteral("queued"));
        QStringList types;
        for (const auto& a : f.state->localStore()->getPendingActions()) types << a.type;
        QCOMPARE(types, (QStringList{"createDraft", "ingest"}));
        QVERIFY(!window.isVisible());
    }

    void captureOptionOpensTheRunningAppsWindow() {
        ClientFixture f(false);
        f.start();
        QWidget mainWindow;
        QSettings settings(f.prefsFile, QSettings::NativeFormat);
        DesktopPresence presence(&mainWindow, *f.context, settings);
        QVERIFY(presence.listen());
        QVERIFY(!presence.quickCapture());
        QProcess other;
        other.start(QStringLiteral(ZEPHRA_DESKTOP_BINARY), {"--capture"});
        QTRY_VERIFY_WITH_TIMEOUT(presence.quickCapture() && presence.quickCapture()->isVisible(),
                                 10000);
        // It ends at once, without a window of its own (this loop keeps answering meanwhile).
        QTRY_COMPARE_WITH_TIMEOUT(other.state(), QProcess::NotRunning, 10000);
        QCOMPARE(other.exitCode(), 0);
        QVERIFY(!other.readAllStandardError().contains("quick capture: cold start"));

        // The tray menu's entries, and "Pause sync" stops the sync engine's timer.
        QStringList entries;
        for (QAction* a : presence.menu()->actions()) {
            if (!a->isSeparator()) entries << a->text();
        }
        QCOMPARE(entries, (QStringList{"Quick capture", "Open", "Pause sync", "Quit"}));
        QVERIFY(f.state->syncEngine()->running());
        presence.menu()->actions()[2]->trigger();
        QVERIFY(presence.syncPaused());
        QVERIFY(!f.state->syncEngine()->running());
        presence.menu()->actions()[2]->trigger();
        QVERIFY(f.state->syncEngine()->running());
    }

    void captureOptionWithoutARunningAppShowsItsOwnWindow() {
        QTemporaryDir home;
        QProcess cold;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("HOME", home.path());
        cold.setProcessEnvironment(env);
        cold.start(QStringLiteral(ZEPHRA_DESKTOP_BINARY), {"--capture", "--trace-startup"});
        QVERIFY(cold.waitForStarted());
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT(
            (out += cold.readAllStandardOutput()).contains("quick capture window ready"), 20000);
        QVERIFY(out.contains("quick capture: cold start"));
        cold.terminate();  // the window stays until the user closes it
        QVERIFY(cold.waitForFinished(10000));
    }

    void aJobThatEndsIsNotified() {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            QFAIL("run under dbus-run-session (ctest does)");
        }
        // The listener on a connection of its own, so the notification crosses the bus.
        QDBusConnection listenerBus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, "listener");
        NotificationListener listener;
        QVERIFY(listenerBus.registerObject("/org/freedesktop/Notifications", &listener,
                                           QDBusConnection::ExportAllSlots));
        QVERIFY(listenerBus.registerService("org.freedesktop.Notifications"));

        ClientFixture f;
        f.start();
        services::JobNotifier notifier(*f.state);
        QSignalSpy notified(&notifier, &services::JobNotifier::notified);
        QTRY_VERIFY_WITH_TIMEOUT(f.state->eventStream()->isOpened(), 20000);
        // A link nothing answers: the download job fails within a few worker ticks.
        f.post("/api/media/ingest",
               {{"url", "http://127.0.0.1:9/gone.mp4"}, {"idea", "Tide clock"}});
        QVERIFY(notified.wait(60000));
        QTRY_COMPARE(listener.summaries, QStringList{"Job failed: Tide clock"});
        QVERIFY(!listener.bodies.first().isEmpty());
        QVERIFY(notified.first().at(1).toUInt() > 0);

        // Turned off, the next one is not sent.
        notifier.setEnabled(false);
        f.post("/api/media/ingest", {{"url", "http://127.0.0.1:9/gone2.mp4"}, {"idea", "Quiet"}});
        QTest::qWait(8000);
        QCOMPARE(listener.summaries.size(), 1);
        listenerBus.unregisterService("org.freedesktop.Notifications");
    }
};

QTEST_MAIN(DesktopPresenceTest)
#include "desktop_presence_test.moc"
