// The settings screen against a real server: a test with a wrong address fails and still moves
// the client to it until the user saves or restarts; a good test names the server; saving stores
// the settings; the theme controls drive the theme state; the update switch is remembered.
#include <QCheckBox>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QWheelEvent>
#include <QtTest>

#include "client_fixture.h"
#include "ui/views/settings_view.h"
#include "ui_test_support.h"

using namespace zephra;
using namespace zephra::test;
using ui::SettingsView;

class SettingsViewTest : public QObject {
    Q_OBJECT
  private slots:
    void testAndSaveTheConnection() {
        ClientFixture f;
        f.start();
        SettingsView view(*f.context);
        view.show();
        // The fields start from the stored settings.
        QCOMPARE(view.urlField()->text(), f.server.baseUrl());
        QCOMPARE(view.tokenField()->text(), f.server.token());
        QCOMPARE(view.tokenField()->echoMode(), QLineEdit::Password);
        QSignalSpy finished(&view, &SettingsView::testFinished);

        // A wrong address: the error is shown, and the client now talks to that address although
        // nothing was saved.
        const QString wrong = QStringLiteral("http://127.0.0.1:%1").arg(freePort());
        view.urlField()->setText("  " + wrong + "  ");
        view.testButton()->click();
        QVERIFY(view.testing());
        QVERIFY(!view.testButton()->isEnabled());
        QVERIFY(finished.wait(30000));
        QVERIFY(!view.testing());
        QVERIFY(!view.testError().isEmpty());
        QVERIFY(view.testSuccess().isEmpty());
        QVERIFY(showsText(&view, view.testError()));
        QCOMPARE(f.state->apiClient()->baseUrl(), wrong);
        QCOMPARE(f.state->serverSettings()->value().baseUrl, f.server.baseUrl());
        QCOMPARE(QSettings(f.prefsFile, QSettings::NativeFormat)
                     .value(services::serverUrlKey)
                     .toString(),
                 f.server.baseUrl());

        view.urlField()->setText(f.server.baseUrl());
        view.tokenField()->setText(f.server.token());
        view.testButton()->click();
        QVERIFY(finished.wait(30000));
        QVERIFY(view.testError().isEmpty());
        QCOMPARE(view.testSuccess(), QStringLiteral("Connected to Zephrahold v3.0.7"));

        // Save stores the trimmed fields.
        view.urlField()->setText(" " + f.server.baseUrl() + "/ ");
        findButton(&view, "Save")->click();
        QTRY_VERIFY(showsText(&view, "Connection settings saved"));
        QCOMPARE(QSettings(f.prefsFile, QSettings::NativeFormat)
                     .value(services::serverUrlKey)
                     .toString(),
                 f.server.baseUrl() + "/");
        QCOMPARE(f.state->serverSettings()->value().authToken, f.server.token());
    }

    void themeControls() {
        ClientFixture f(false);
        f.start();
        SettingsView view(*f.context);
        view.show();
        QCOMPARE(view.themeChips().size(), 13);
        QCOMPARE(view.themeChips()[0]->familyId(), QStringLiteral("hacker-terminal"));
        QCOMPARE(view.themeChips()[12]->familyId(), QStringLiteral("nord"));
        // The default family's chip is the selected one.
        int selected = 0;
        for (auto* chip : view.themeChips()) selected += chip->selected();
        QCOMPARE(selected, 1);
        QVERIFY(view.themeChips()[10]->selected());  // cyberpunk

        view.themeChips()[12]->click();
        QCOMPARE(f.theme.value().familyId, QStringLiteral("nord"));
        QTRY_VERIFY(view.themeChips().size() == 13 && view.themeChips()[12]->selected());
        view.variantButton(ui::ThemeVariant::highContrast)->click();
        QCOMPARE(f.theme.value().variant, ui::ThemeVariant::highContrast);
        QCOMPARE(f.theme.value().familyId, QStringLiteral("nord"));  // the family stays

        // An unknown family: no chip is selected.
        f.theme.setFamily("no-such-family");
        QTRY_COMPARE(view.themeChips().size(), 13);
        selected = 0;
        for (auto* chip : view.themeChips()) selected += chip->selected();
        QCOMPARE(selected, 0);

        // The scale slider: left end 50 %, one step right 55 %.
        view.scaleSlider()->setValue(view.scaleSlider()->minimum());
        QCOMPARE(view.scaleLabel()->text(), QStringLiteral("UI Scale: 50%"));
        QCOMPARE(f.theme.value().uiScale, 0.5);
        view.scaleSlider()->setFocus();
        QTest::keyClick(view.scaleSlider(), Qt::Key_Right);
        QCOMPARE(view.scaleLabel()->text(), QStringLiteral("UI Scale: 55%"));
        view.scaleSlider()->setValue(view.scaleSlider()->maximum());
        QCOMPARE(view.scaleLabel()->text(), QStringLiteral("UI Scale: 200%"));

        view.dyslexiaSwitch()->click();
        QVERIFY(f.theme.value().dyslexiaFont);
    }

    // Scrolling the page over the scale slider scrolls the page; the slider takes the wheel only
    // once the user has given it the focus.
    void theWheelMovesTheSliderOnlyWhenFocused() {
        ClientFixture f(false);
        f.start();
        QWidget window;
        auto* view = new SettingsView(*f.context, &window);
        view->resize(520, 420);
        window.resize(520, 420);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSlider* slider = view->scaleSlider();
        const int before = slider->value();
        // The answer to one wheel step: accepted by the slider, or passed on to the page.
        auto wheel = [&] {
            const QPointF at(slider->width() / 2.0, slider->height() / 2.0);
            QWheelEvent event(at, slider->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(slider, &event);
            return event.isAccepted();
        };
        QVERIFY(!slider->hasFocus());
        QVERIFY(!wheel());
        QCOMPARE(slider->value(), before);
        QCOMPARE(f.theme.value().uiScale, 1.0);
        slider->setFocus();
        QTRY_VERIFY(slider->hasFocus());
        QVERIFY(wheel());
        QVERIFY(slider->value() != before);
        QVERIFY(f.theme.value().uiScale != 1.0);
    }

    // The desktop switches keep their choice in the app's preferences, where the tray and the
    // job notifier read it.
    void desktopSwitchesAreKept() {
        ClientFixture f(false);
        f.start();
        QSettings().remove("desktop");
        SettingsView view(*f.context);
        auto* tray = view.findChild<QCheckBox*>("keepInTray");
        auto* notify = view.findChild<QCheckBox*>("notifyJobs");
        QVERIFY(tray && notify);
        QVERIFY(!tray->isChecked());
        QVERIFY(notify->isChecked());
        tray->click();
        notify->click();
        QCOMPARE(QSettings().value("desktop/keepInTray").toBool(), true);
        QCOMPARE(QSettings().value("desktop/notifyJobs").toBool(), false);
        SettingsView again(*f.context);
        QVERIFY(again.findChild<QCheckBox*>("keepInTray")->isChecked());
        QVERIFY(!again.findChild<QCheckBox*>("notifyJobs")->isChecked());
        QSettings().remove("desktop");
    }

    void updateSwitchIsRememberedAndCheckNowAnswers() {
        {
            ClientFixture f(false, true);
            f.start();
            SettingsView view(*f.context);
            view.show();
            QVERIFY(view.autoUpdateSwitch()->isChecked());
            QVERIFY(showsText(&view, "Checks 127.0.0.1 for new releases"));
            view.autoUpdateSwitch()->click();
            QVERIFY(!f.state->serverSettings()->value().autoUpdateEnabled);
            QCOMPARE(QSettings(f.prefsFile, QSettings::NativeFormat)
                         .value(services::autoUpdateEnabledKey)
                         .toBool(),
                     false);
            // The feed is unreachable: the check is silent and reports the running version.
            QSignalSpy checked(&view, &SettingsView::updateCheckFinished);
            view.checkUpdatesButton()->click();
            QVERIFY(view.checking());
            QCOMPARE(view.checkUpdatesButton()->caption(), QStringLiteral("Checking..."));
            QVERIFY(checked.wait(30000));
            QCOMPARE(view.updateMessage(),
                     QStringLiteral("You are on the latest version (v3.0.7)"));
            QCOMPARE(view.checkUpdatesButton()->caption(), QStringLiteral("Check for Updates"));
        }
    }
};

QTEST_MAIN(SettingsViewTest)
#include "settings_view_test.moc"
