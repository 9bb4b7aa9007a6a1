// The dashboard view: its address keeps the query and carries the token, the token script is
// escaped, "Copy URL" copies the full address, and where the web engine cannot start the page
// says so instead of crashing.
#include <QApplication>
#include <QClipboard>
#include <QtTest>

#include "app/desktop_dashboard_view.h"
#include "ui_test_support.h"

using namespace zephra::desktop;
using zephra::test::findButton;
using zephra::test::showsText;

// Checks the dashboard view in two steps: first the static helpers that build the address, strip
// the token for display and write the token script, then a whole view on a platform where the web
// engine cannot start. The helpers are pure, so they need no widget. The view test then goes from
// the error page to its buttons and on to the clipboard, where the address built by the helpers
// comes out again.
class DashboardViewTest : public QObject {
    Q_OBJECT
  private slots:
    void dashboardUrl_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "http://192.168.1.5:8004"
                               << "http://192.168.1.5:8004?token=abc";
        QTest::newRow("query kept") << "http://10.0.0.2:8004/?lang=en"
                                    << "http://10.0.0.2:8004/?lang=en&token=abc";
        // An old token is removed and the new one goes to the end, so x=1 moves to the front and
        // the address never holds two tokens.
        QTest::newRow("token replaced") << "http://10.0.0.2:8004/?token=old&x=1"
                                        << "http://10.0.0.2:8004/?x=1&token=abc";
    }

    void dashboardUrl() {
        QFETCH(QString, base);
        QFETCH(QString, expected);
        QCOMPARE(DashboardView::dashboardUrl(base, "abc").toString(), expected);
    }

    void displayUrlDropsTheToken() {
        const QUrl url = DashboardView::dashboardUrl("http://10.0.0.2:8004/?x=1", "secret");
        QCOMPARE(DashboardView::displayUrl(url), QStringLiteral("http://10.0.0.2:8004/?x=1"));
        // When the token was the whole query, the question mark goes with it.
        QCOMPARE(DashboardView::displayUrl(DashboardView::dashboardUrl("http://h:1", "s")),
                 QStringLiteral("http://h:1"));
    }

    void tokenScriptEscapes() {
        // The C++ literals are escaped once themselves. The input is a'b\c and the script holds
        // a\'b\\c; a bare quote would end the JavaScript string early.
        QCOMPARE(DashboardView::tokenScript("a'b\\c"),
                 QStringLiteral("try { localStorage.setItem('zephrahold_token', 'a\\'b\\\\c'); } "
                                "catch(e) {}"));
    }

    void withoutAWebEngineThePageSaysSo() {
        // The tests run on the offscreen platform, where the web engine has no display.
        QVERIFY(!DashboardView::webEngineUnavailableReason().isEmpty());
        DashboardView view("http://127.0.0.1:8004", "tok'en");
        view.resize(800, 600);
        view.show();
        // The failure is known as soon as the view is shown, so nothing is waited for and loading
        // is already false.
        QVERIFY(view.hasError());
        QVERIFY(!view.loading());
        QVERIFY(showsText(&view, "Could not load dashboard"));
        QVERIFY(view.errorText().startsWith("The embedded web view cannot start: "));
        QVERIFY(showsText(&view, "http://127.0.0.1:8004"));
        QVERIFY(findButton(&view, "Retry"));
        for (const char* action :
             {"Back to server controls", "Refresh", "Open in browser", "Copy URL"}) {
            QVERIFY2(findButton(&view, action), action);
        }
        findButton(&view, "Copy URL")->click();
        // The clipboard gets the address with the token, unlike the display form, and the quote in
        // the token stays as it is.
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("http://127.0.0.1:8004?token=tok'en"));
        QVERIFY(showsText(&view, "URL copied to clipboard"));
    }
};

QTEST_MAIN(DashboardViewTest)
#include "dashboard_view_test.moc"
