// Start-up and mode selection: the resolved-paths holder and its retry procedure, loading →
// ready, the initialisation error card, the texts, the one-tap choice, the interface scale on the
// home subtree only, and live theme changes.
#include <QApplication>
#include <QtTest>

#include "app/desktop_context.h"
#include "app/desktop_main_window.h"
#include "app/desktop_mode_selector.h"
#include "app/desktop_resolved_paths.h"
#include "app/desktop_root.h"
#include "ui/views/dev_log_page.h"
#include "ui_test_support.h"

using namespace zephra;
using namespace zephra::desktop;
using zephra::test::showsText;
using zephra::test::visibleTexts;

namespace {

// Looks the card up by object name among all descendants of root. Null means no such frame exists,
// and the tests use that to check that a card is absent.
QFrame* card(QWidget* root, const char* name) {
    return root->findChild<QFrame*>(QString::fromLatin1(name));
}

void click(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

}  // namespace

// QtTest runs each private slot as one test, in declaration order and in one process, so static
// state such as the paths holder carries over from one test to the next.
class ModeSelectorTest : public QObject {
    Q_OBJECT
  private slots:
    void holderFailsUntilSet() {
        // The holder is static, so it is emptied first; otherwise a path set earlier in the
        // process would make the read below succeed.
        ResolvedPathsHolder::reset();
        try {
            ResolvedPathsHolder::read();
            QFAIL("read without paths must fail");
        } catch (const std::logic_error& e) {
            QCOMPARE(QString(e.what()),
                     QStringLiteral("resolvedPathsProvider must be overridden with pre-resolved "
                                    "paths at startup"));
        }
        ResolvedPathsHolder::set({"/home/someone/Documents"});
        // Comparing addresses shows that read() hands out a reference to one stored object, not a
        // new one per call.
        QCOMPARE(&ResolvedPathsHolder::read(), &ResolvedPathsHolder::read());
        QCOMPARE(ResolvedPathsHolder::read().documentsPath,
                 QStringLiteral("/home/someone/Documents"));
    }

    // Each row scripts the lookup: call n consumes answer n. The waits column holds the pauses in
    // milliseconds expected between attempts.
    void retryProcedure_data() {
        QTest::addColumn<QStringList>("answers");  // "channel-error", "other-error" or a path
        QTest::addColumn<QString>("result");       // the path, or "throws:<message>"
        QTest::addColumn<QList<int>>("waits");
        QTest::newRow("first try") << QStringList{"/docs"} << "/docs" << QList<int>{};
        QTest::newRow("two channel errors")
            << QStringList{"channel-error", "channel-error", "/docs"} << "/docs"
            << QList<int>{100, 200};
        // Three attempts are the limit. The third error comes out at once with no third wait, so
        // waits stay at 100 and 200 and the trailing "/docs" is never asked for.
        QTest::newRow("three channel errors")
            << QStringList{"channel-error", "channel-error", "channel-error", "/docs"}
            << "throws:failure 3" << QList<int>{100, 200};
        // Only the "channel-error" code leads to another attempt. Here the first error ends the
        // procedure, although a second call would have returned a path.
        QTest::newRow("other error is not retried")
            << QStringList{"other-error", "/docs"} << "throws:failure 1" << QList<int>{};
    }

    void retryProcedure() {
        QFETCH(QStringList, answers);
        QFETCH(QString, result);
        QFETCH(QList<int>, waits);
        int calls = 0;
        QList<int> waited;
        auto lookup = [&]() -> QString {
            // value() gives an empty string past the end of the list, so one lookup too many shows
            // up as a failed comparison, not an out-of-range access. The increment makes the
            // message below count from 1.
            const QString answer = answers.value(calls++);
            if (answer.endsWith("-error")) {
                throw PlatformError(answer.toStdString(), "failure " + std::to_string(calls));
            }
            return answer;
        };
        // Records the requested pause without sleeping, so the test is quick and can compare the
        // exact delays.
        auto wait = [&](std::chrono::milliseconds ms) { waited << int(ms.count()); };
        try {
            // A returned path is compared here, a thrown error in the catch with the "throws:"
            // prefix. A row that expects an error therefore fails if a path comes back, and the
            // other way round.
            QCOMPARE(_retryPathProvider(lookup, wait), result);
        } catch (const PlatformError& e) {
            QCOMPARE(QStringLiteral("throws:") + e.what(), result);
        }
        QCOMPARE(waited, waits);
    }

    void loadingThenSelectorWithTexts() {
        // Declaration order matters here and in the tests below: locals are destroyed in reverse,
        // so the window goes before the context and the theme it was built on.
        ui::ThemeNotifier theme;
        DesktopContext context(theme, {});
        QStringList order;
        RootInit init{[&] { order << "stores"; }, [&] { order << "sync engine"; }};
        MainWindow window(context, init);
        QVERIFY(!window.root()->ready());
        QVERIFY(showsText(window.root(), "Loading..."));
        window.show();
        QTRY_VERIFY(window.root()->ready());
        QVERIFY(order == QStringList{"stores"});  // the engine starts after the ready step
        // Comparing the whole list checks the order of the two callbacks as well as that both ran.
        QTRY_COMPARE(order, (QStringList{"stores", "sync engine"}));
        auto* selector = window.root()->modeSelector();
        QVERIFY(selector);
        const QStringList texts = visibleTexts(selector);
        for (const char* text :
             {"Zephrahold v3.0.7", "Cross-device idea capture & management", "Server Mode",
              "Run the Zephrahold server on this machine.\nServes the API, processes media, hosts "
              "the PWA.",
              "Client Mode",
              "Connect to a Zephrahold server.\nBrowse drafts, capture ideas, monitor jobs."}) {
            QVERIFY2(texts.contains(QString::fromUtf8(text)), text);
        }
        QVERIFY(!card(selector, "initError"));
        QCOMPARE(window.windowTitle(), QStringLiteral("Zephrahold"));
    }

    // The first callback throws: the root must still become ready, keep the exception's text for
    // the card, and never call the second callback.
    void initErrorShowsTheAmberCardAndBothModesWork() {
        ui::ThemeNotifier theme;
        DesktopContext context(theme, {});
        bool engineStarted = false;
        RootInit init{[] { throw std::runtime_error("disk full"); }, [&] { engineStarted = true; }};
        MainWindow window(context, init);
        window.show();
        QTRY_VERIFY(window.root()->ready());
        QVERIFY(window.root()->initError() == std::optional<QString>("disk full"));
        auto* selector = window.root()->modeSelector();
        QFrame* warning = card(selector, "initError");
        QVERIFY(warning && warning->isVisibleTo(selector));
        QVERIFY(showsText(warning,
                          "Local cache init failed: disk full\nClient mode may have "
                          "limited offline support."));
        // Something that must not happen cannot be polled for, so the event loop gets 50 ms in
        // which a wrongly queued engine start would show.
        QTest::qWait(50);
        QVERIFY(!engineStarted);

        click(card(selector, "clientMode"));
        // Checked without waiting, because the mode is recorded during the click itself; the
        // client shell may appear later.
        QVERIFY(selector->mode() == std::optional<QString>("client"));
        QTRY_VERIFY(window.findChild<QWidget*>("clientShell"));
        // The selector is gone from its place: no way back to it.
        QTRY_VERIFY(!card(selector, "serverMode"));
    }

    // Here the second callback throws, after the ready step. Its error must neither reach
    // initError() nor hide the selector.
    void syncEngineFailureLeavesTheInterfaceAlone() {
        ui::ThemeNotifier theme;
        DesktopContext context(theme, {});
        RootInit init{[] {}, [] { throw std::runtime_error("no network"); }};
        MainWindow window(context, init);
        window.show();
        QTRY_VERIFY(window.root()->ready());
        QTest::qWait(50);
        QVERIFY(!window.root()->initError());
        QVERIFY(window.root()->modeSelector()->isVisible());
    }

    void scaleReachesOnlyTheHomeSubtree() {
        ui::ThemeNotifier theme;
        DesktopContext context(theme, {});
        MainWindow window(context, RootInit{});
        window.show();
        QTRY_VERIFY(window.root()->ready());
        auto* subtitle = [&] {
            for (auto* label : window.root()->findChildren<QLabel*>()) {
                if (label->text() == "Cross-device idea capture & management") return label;
            }
            // The cast gives both returns the type QLabel*, which the lambda's deduced return type
            // requires.
            return static_cast<QLabel*>(nullptr);
        }();
        QVERIFY(subtitle);
        const int before = subtitle->fontInfo().pixelSize();
        // The unscaled size is pinned so that the result below can be exact: 14 pixels times 2.0
        // is 28.
        QCOMPARE(before, 14);
        auto* pushed = new ui::DevLogPage("Zephrahold", nullptr);
        window.pages()->push(pushed);
        auto* empty = pushed->findChildren<QLabel*>().last();
        theme.setUiScale(2.0);
        QTRY_COMPARE(subtitle->fontInfo().pixelSize(), 28);
        // Checked only after the home label has reached 28, when the new scale has been applied;
        // any earlier, an unchanged 14 would prove nothing.
        QCOMPARE(empty->fontInfo().pixelSize(), 14);
    }

    void themeChangesApplyLive() {
        ui::ThemeNotifier theme;
        DesktopContext context(theme, {});
        MainWindow window(context, RootInit{});
        window.show();
        QTRY_VERIFY(window.root()->ready());
        QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(0x0B0B16));
        theme.setFamily("nord");
        theme.setVariant(ui::ThemeVariant::light);
        // The change animates (200 ms) and ends on the new theme.
        QVERIFY(window.themeAnimator()->running());
        // Polls until the exact final colour, since the blended colours during the animation do
        // not match it.
        QTRY_COMPARE(QApplication::palette().color(QPalette::Window), QColor(0xECEFF4));
        QVERIFY(qApp->styleSheet().contains("#5e81ac"));  // nord light accent
        auto* heading = window.root()->modeSelector()->findChild<QLabel*>("heading");
        QTRY_COMPARE(heading->palette().color(QPalette::WindowText), QColor(0x2E3440));
    }

    void relaunchAlwaysStartsAtTheSelector() {
        for (int run = 0; run < 2; ++run) {
            ui::ThemeNotifier theme;
            DesktopContext context(theme, {});
            MainWindow window(context, RootInit{});
            window.show();
            QTRY_VERIFY(window.root()->ready());
            QVERIFY(!window.root()->modeSelector()->mode());
            // Chosen at the end of each pass, so the mode check in the second pass is the one that
            // would catch a choice surviving into a new window.
            window.root()->modeSelector()->setMode("client");
        }
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(ModeSelectorTest)
#include "mode_selector_test.moc"
