// The client dashboard: figures and lists from a real server, the five-item limits on cached data
// while the server is unreachable (with the offline notice above the cached figures), and a
// missing statistic shown as 0.
#include <QtTest>

#include "client_fixture.h"
#include "services/local_store.h"
#include "ui/views/client_dashboard_view.h"
#include "ui_test_support.h"

using namespace zephra;
using namespace zephra::test;
using ui::ClientDashboardView;

namespace {

// Finds a statistic's card by its object name, "stat_" plus the key, and returns the text of the
// label named "value" inside it.
QString statValue(QWidget* view, const QString& key) {
    auto* card = view->findChild<QFrame*>("stat_" + key);
    // The marker text makes a comparison fail with a readable message instead of crashing on a
    // null card.
    if (!card) return "<no card>";
    return card->findChild<QLabel*>("value")->text();
}

}  // namespace

// The views load their data asynchronously, so each test waits for loading() to turn false before
// reading figures or lists.
class ClientDashboardTest : public QObject {
    Q_OBJECT
  private slots:
    void capturedDraftShowsOnTheDashboard() {
        ClientFixture f;
        // The draft is created over plain HTTP before the client starts, so the dashboard can have
        // it only from the server.
        f.post("/api/drafts/new", {{"title", "Kite turbine"}, {"tags", ""}});
        f.start();
        // Waiting for the connection first keeps the view from loading while the status is still
        // undecided.
        QTRY_VERIFY_WITH_TIMEOUT(
            f.state->connectionStatus()->value() == services::ConnectionStatus::connected, 30000);
        ClientDashboardView view(*f.context);
        view.resize(900, 800);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(!view.loading(), 30000);
        QVERIFY(!view.offlineBanner()->isVisible());
        QCOMPARE(statValue(&view, "total_drafts"), QStringLiteral("1"));
        QCOMPARE(statValue(&view, "total_packages"), QStringLiteral("0"));
        for (const char* label :
             {"Drafts", "Packages", "Scored", "Unscored", "Needs Clarification", "Uncertain"}) {
            QVERIFY2(showsText(&view, label), label);
        }
        QVERIFY(showsText(&view, "Kite turbine"));
        QVERIFY(showsText(&view, "No active jobs"));

        // A second draft arrives with the refresh button.
        f.post("/api/drafts/new", {{"title", "Tidal clock"}, {"tags", ""}});
        // The second draft was also posted behind the client's back, so the click is what asks for
        // it.
        findButton(&view, "Refresh")->click();
        QTRY_VERIFY_WITH_TIMEOUT(showsText(&view, "Tidal clock"), 30000);
        QCOMPARE(statValue(&view, "total_drafts"), QStringLiteral("2"));
    }

    // Fills the local store by hand, then checks what the dashboard makes of it with no server to
    // ask.
    void cachedDataWhileTheServerIsUnreachable() {
        ClientFixture f(false);
        f.start();
        QJsonArray drafts;
        // Seven entries against a limit of five leave two that must not appear.
        for (int i = 1; i <= 7; ++i) {
            drafts.append(QJsonObject{{"title", QStringLiteral("Cached %1").arg(i)},
                                      {"status", "review"},
                                      {"tags", QJsonArray{"a", "b", "c", "d"}}});
        }
        QJsonArray jobs;
        for (int i = 1; i <= 7; ++i) {
            jobs.append(
                QJsonObject{{"id", i}, {"type", "download"}, {"idea", "q"}, {"status", "queued"}});
        }
        // The finished job goes first on purpose. Cutting the list to five before dropping
        // finished jobs would leave 1 to 4, while dropping it first leaves 1 to 5, as expected
        // below.
        jobs.prepend(QJsonObject{{"id", 99}, {"type", "download"}, {"status", "done"}});
        // The store must already be open, so caching follows start(), and it precedes the view so
        // that the first load finds the data.
        f.state->localStore()->cacheDrafts(drafts);
        f.state->localStore()->cacheJobs(jobs);
        // No "needs_clarification_count": that card shows 0.
        f.state->localStore()->cacheStats(QJsonObject{{"total_drafts", 7}, {"scored_count", 3}});

        ClientDashboardView view(*f.context);
        view.resize(900, 1400);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(!view.loading(), 30000);
        QVERIFY(view.offlineBanner()->isVisible());
        QVERIFY(showsText(&view,
                          "Offline — showing cached data. Configure your server in "
                          "Settings to sync."));
        QCOMPARE(statValue(&view, "total_drafts"), QStringLiteral("7"));
        QCOMPARE(statValue(&view, "scored_count"), QStringLiteral("3"));
        QCOMPARE(statValue(&view, "needs_clarification_count"), QStringLiteral("0"));
        QCOMPARE(view.findChildren<QFrame*>("draftTile").size(), 5);
        // The list keeps the cached order, so entries 1 to 5 are shown and 6 is the first one cut.
        QVERIFY(showsText(&view, "Cached 5") && !showsText(&view, "Cached 6"));
        // The cached drafts carry four tags, and the text looked for holds the first three.
        QVERIFY(showsText(&view, "a, b, c"));
        const auto jobTiles = view.findChildren<QFrame*>("jobTile");
        QCOMPARE(jobTiles.size(), 5);
        // Five tiles alone would not show which jobs were kept; these two labels pin the cut
        // between ids 5 and 6.
        QVERIFY(showsText(&view, "#5 download") && !showsText(&view, "#6 download"));
        QVERIFY(!showsText(&view, "#99 download"));
        // The banner sits above the figures.
        QVERIFY(view.offlineBanner()->mapTo(&view, QPoint()).y() <
                view.findChild<QFrame*>("stat_total_drafts")->mapTo(&view, QPoint()).y());
    }

    // The job cache is not empty here, so the "No active jobs" text has to come from filtering by
    // status: both "done" and "failed" count as finished.
    void onlyFinishedJobsMeansNoActiveJobs() {
        ClientFixture f(false);
        f.start();
        f.state->localStore()->cacheJobs(QJsonArray{QJsonObject{{"id", 1}, {"status", "done"}},
                                                    QJsonObject{{"id", 2}, {"status", "failed"}}});
        ClientDashboardView view(*f.context);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(!view.loading(), 30000);
        QVERIFY(showsText(&view, "No active jobs"));
        // No drafts were cached, so the draft list shows its own empty text.
        QVERIFY(showsText(&view, "No drafts yet"));
    }
};

QTEST_MAIN(ClientDashboardTest)
#include "client_dashboard_test.moc"
