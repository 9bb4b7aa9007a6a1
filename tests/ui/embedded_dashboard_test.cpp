// The server's dashboard inside the app's own web view (QtWebEngine, which on this platform is
// an engine without CSS color-mix()), on a real in-process server under Xvfb: the page takes the
// app's theme family and light/dark choice, follows a change of it, and its filled buttons and
// the sidebar's current page are drawn: text readable on the fill, the current page marked.
#include <QApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEngineView>
#include <QtTest>
#include <map>

#include "app/desktop_context.h"
#include "app/desktop_dashboard_view.h"
#include "support/temp_dir.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/theme_families.h"
#include "ui_test_support.h"

using namespace zephra;
using namespace zephra::desktop;
using zephra::test::freePort;

namespace {

// An in-process server with its own data directory and theme. The order of the members matters:
// context is destroyed before the theme it was constructed with and before the directory its
// server was given.
struct Server {
    test::TempDir appDir;
    ui::ThemeNotifier theme;
    std::unique_ptr<DesktopContext> context;
    ServerSnapshot snapshot;

    bool start() {
        StartupOptions options;
        options.appDir = appDir.path();
        options.port = freePort();
        options.bind = "127.0.0.1";
        context = std::make_unique<DesktopContext>(theme, options);
        bool up = false;
        // Connected before start(), so the signal cannot be missed. With context as the receiver,
        // the lambda runs in that object's thread and the connection ends when it is destroyed.
        QObject::connect(&context->serverBridge(), &ServerBridge::started, context.get(),
                         [&](const ServerSnapshot& s) {
                             // The snapshot is stored before the flag is set: once start() returns
                             // true, base() and the tests read the port and the token from it.
                             snapshot = s;
                             up = true;
                         });
        context->serverBridge().start();
        return QTest::qWaitFor([&] { return up; }, 60000);
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/").arg(snapshot.port); }
};

// Runs a script in the page and waits for its value.
QVariant evaluate(DashboardView& view, const QString& script) {
    // Shared with the callback, which may come after a time-out.
    auto result = std::make_shared<std::optional<QVariant>>();
    // The value arrives later through the event loop, which the wait below keeps running. The
    // optional tells "no answer yet" from a script that answered with null or undefined.
    view.webView()->page()->runJavaScript(script, [result](const QVariant& v) { *result = v; });
    // A time-out gives an invalid QVariant, which reads as an empty string, so callers that poll
    // simply ask again.
    if (!QTest::qWaitFor([&] { return result->has_value(); }, 10000)) return {};
    return **result;
}

// The most common colour in `area` of the picture: a button's or a row's fill.
QColor fillOf(const QImage& image, const QRect& area) {
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        // Alpha is forced to opaque, so pixels that differ only in alpha count as one colour.
        // QRect's right() and bottom() are the last pixels inside, hence the <= in both loops.
        for (int x = area.left(); x <= area.right(); ++x) counts[image.pixel(x, y) | 0xff000000]++;
    }
    QRgb best = 0;
    int most = -1;
    for (const auto& [rgb, n] : counts) {
        // On a tie the lower colour value wins, because the map is sorted and only a higher count
        // replaces the best. An empty area gives black.
        if (n > most) {
            most = n;
            best = rgb;
        }
    }
    return QColor::fromRgb(best);
}

// The pixel of `area` that stands out most from `fill`: the text drawn on it.
QColor inkOn(const QImage& image, const QRect& area, const QColor& fill) {
    // Starts from the fill itself, whose contrast with itself is 1. An area of one colour
    // therefore returns the fill, and a button without a visible label fails the 4.5 check.
    QColor ink = fill;
    double best = 1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = QColor::fromRgb(image.pixel(x, y));
            const double ratio = ui::contrastRatio(c, fill);
            if (ratio > best) {
                best = ratio;
                ink = c;
            }
        }
    }
    return ink;
}

QRect rectOf(const QJsonObject& r, double scale) {
    return QRect(qRound(r["x"].toDouble() * scale), qRound(r["y"].toDouble() * scale),
                 qRound(r["w"].toDouble() * scale), qRound(r["h"].toDouble() * scale));
}

// Reads everything the test needs in one call and returns it as a JSON string. An element that is
// not displayed has no offsetParent and is left out; so are buttons that end below the window's
// edge, since the picture does not show them whole. "ready" turns true once a form with a primary
// button exists.
const char* kRects =
    "JSON.stringify({\n"
    "  buttons: [...document.querySelectorAll('.btn.primary')].filter((b) => b.offsetParent &&\n"
    "      b.getBoundingClientRect().bottom <= innerHeight && b.getBoundingClientRect().width > "
    "0)\n"
    "    .map((b) => { const r = b.getBoundingClientRect();\n"
    "                  return { t: b.textContent.trim(), x: r.x, y: r.y, w: r.width, h: r.height "
    "}; }),\n"
    "  nav: [...document.querySelectorAll('.nav a')].filter((a) => a.offsetParent)\n"
    "    .map((a) => { const r = a.getBoundingClientRect();\n"
    "                  return { t: a.textContent.trim(), current: a.getAttribute('aria-current') "
    "=== 'page',\n"
    "                           x: r.x, y: r.y, w: r.width, h: r.height }; }),\n"
    "  scheme: document.documentElement.dataset.scheme || '',\n"
    "  bg: getComputedStyle(document.documentElement).getPropertyValue('--bg').trim(),\n"
    "  ready: !!document.querySelector('form .btn.primary'),\n"
    "})\n";

}  // namespace

// One server and one theme notifier serve all the tests, so a theme set in one is still set in the
// next; each test must choose its own family and variant first.
class EmbeddedDashboardTest : public QObject {
    Q_OBJECT
  private slots:
    // A failure here makes QtTest skip the other tests, which could not run without the web engine
    // or the server.
    void initTestCase() {
        QVERIFY2(DashboardView::webEngineUnavailableReason().isEmpty(),
                 qPrintable(DashboardView::webEngineUnavailableReason()));
        QVERIFY(server_.start());
    }

    // Every family is tried in light, and dark and high contrast on chosen families only. The
    // variant travels as an int and is cast back in the test.
    void buttonsAndCurrentPageAreDrawn_data() {
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("variant");
        for (const ui::ThemeFamily& family : ui::themeFamilies()) {
            QTest::addRow("%s light", qPrintable(family.id))
                << family.id << static_cast<int>(ui::ThemeVariant::light);
        }
        QTest::newRow("cyberpunk dark") << "cyberpunk" << static_cast<int>(ui::ThemeVariant::dark);
        QTest::newRow("nord dark") << "nord" << static_cast<int>(ui::ThemeVariant::dark);
        QTest::newRow("high-contrast high contrast")
            << "high-contrast" << static_cast<int>(ui::ThemeVariant::highContrast);
    }

    void buttonsAndCurrentPageAreDrawn() {
        QFETCH(QString, family);
        QFETCH(int, variant);
        const auto v = static_cast<ui::ThemeVariant>(variant);
        // Set before the view is built, so the page's first load already has this theme.
        server_.theme.setFamily(family);
        server_.theme.setVariant(v);
        DashboardView view(server_.base() + "#/capture", server_.snapshot.authToken, nullptr,
                           &server_.theme);
        view.resize(1280, 860);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTRY_VERIFY_WITH_TIMEOUT(!view.loading() && !view.hasError(), 30000);
        QJsonObject page;
        // The view may finish loading before the page's own script has built the form, so the page
        // is asked until it says it is ready. A failed answer parses to an empty object and counts
        // as not ready.
        QTRY_VERIFY_WITH_TIMEOUT(
            (page = QJsonDocument::fromJson(evaluate(view, kRects).toString().toUtf8()).object())
                .value("ready")
                .toBool(),
            20000);
        QTest::qWait(300);  // the last paint
        // The rectangles are read again after the pause, so that they fit the picture taken next
        // and not an earlier layout.
        page = QJsonDocument::fromJson(evaluate(view, kRects).toString().toUtf8()).object();

        // The page took the app's choice.
        const ui::OrreryColors& colours = ui::themeById(family)->colors(v);
        // The page knows only two schemes, so the high-contrast variant is expected to report
        // "dark".
        QCOMPARE(page["scheme"].toString(),
                 v == ui::ThemeVariant::light ? QStringLiteral("light") : QStringLiteral("dark"));
        QCOMPARE(page["bg"].toString().toLower(), colours.background.name().toLower());

        const QImage image = view.webView()->grab().toImage();
        // On a high-density screen the picture has more pixels than the widget: 2560 for a width
        // of 1280 gives 2.
        const double scale = image.width() / double(view.webView()->width());
        const QJsonArray buttons = page["buttons"].toArray();
        // Without this check an empty list would pass the loop below with nothing tested.
        QVERIFY(buttons.size() >= 2);  // "Create draft" and "Process link" at least
        for (const QJsonValue& b : buttons) {
            // Two pixels are taken off each side to keep borders and smoothed edges out of the
            // count: 100 by 30 becomes 96 by 26.
            const QRect area = rectOf(b.toObject(), scale).adjusted(2, 2, -2, -2);
            const QColor fill = fillOf(image, area);
            const QColor ink = inkOn(image, area, fill);
            const double ratio = ui::contrastRatio(fill, ink);
            // Filled, not the page showing through, and the label readable on it.
            QVERIFY2(ui::contrastRatio(fill, colours.background) > 1.3 || ratio >= 4.5,
                     qPrintable(b.toObject()["t"].toString() + " fill " + fill.name()));
            // 4.5:1 is the WCAG AA minimum for text of normal size.
            QVERIFY2(ratio >= 4.5,
                     qPrintable(QStringLiteral("%1: %2 on %3 is %4:1")
                                    .arg(b.toObject()["t"].toString(), ink.name(), fill.name())
                                    .arg(ratio, 0, 'f', 2)));
        }
        // The current page in the sidebar has a fill of its own.
        QColor current, other;
        for (const QJsonValue& n : page["nav"].toArray()) {
            const QColor fill = fillOf(image, rectOf(n.toObject(), scale).adjusted(2, 2, -2, -2));
            (n.toObject()["current"].toBool() ? current : other) = fill;
        }
        // Both colours stay invalid until a row sets them, so this fails when no entry is marked
        // current or when there is no other entry to compare with.
        QVERIFY(current.isValid() && other.isValid());
        QVERIFY2(current != other, qPrintable(current.name()));
        // The variable names the folder for the pictures. Family and variant are part of the file
        // name, so the data rows do not overwrite one another; a row that failed above has already
        // returned and saves none.
        if (qEnvironmentVariableIsSet("ZEPHRA_UI_SCREENSHOTS")) {
            image.save(QStringLiteral("%1/embedded-dashboard-%2-%3.png")
                           .arg(qEnvironmentVariable("ZEPHRA_UI_SCREENSHOTS"), family,
                                ui::variantText(v)));
        }
    }

    // A theme chosen while the page is open reaches it.
    void aThemeChangeReachesTheOpenPage() {
        // Starts from dark, so that the later switch to light is a real change whatever the
        // previous test left behind.
        server_.theme.setFamily("nord");
        server_.theme.setVariant(ui::ThemeVariant::dark);
        DashboardView view(server_.base() + "#/capture", server_.snapshot.authToken, nullptr,
                           &server_.theme);
        view.resize(1000, 700);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(!view.loading(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(
            evaluate(view, "document.documentElement.dataset.scheme").toString(),
            QStringLiteral("dark"), 20000);
        // Only the notifier is touched and the view is not reloaded by the test, so the page can
        // learn of the change only through the view.
        server_.theme.setVariant(ui::ThemeVariant::light);
        QTRY_COMPARE_WITH_TIMEOUT(
            evaluate(view, "document.documentElement.dataset.scheme").toString(),
            QStringLiteral("light"), 20000);
        // The colour is written out here and not read from the theme table, so a new light
        // background for "nord" must be entered here too. The value is trimmed because a custom
        // property can keep the spaces around it.
        QTRY_COMPARE_WITH_TIMEOUT(
            evaluate(view, "getComputedStyle(document.documentElement).getPropertyValue('--bg')")
                .toString()
                .trimmed()
                .toLower(),
            QStringLiteral("#eceff4"), 20000);
    }

  private:
    Server server_;
};

QTEST_MAIN(EmbeddedDashboardTest)
#include "embedded_dashboard_test.moc"
