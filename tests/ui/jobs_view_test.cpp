// The jobs screens against a real server: the list follows the event stream without a refresh,
// a failed job is retried, the filter is exact, and the retry controls appear where they should
// (beside the title only from 700 pixels, on the detail page's app bar at any width, by swipe
// only on failed rows).
#include <QSignalSpy>
#include <QtTest>

#include "client_fixture.h"
#include "ui/views/job_detail.h"
#include "ui/views/job_list.h"
#include "ui/views/jobs_view.h"
#include "ui/views/swipe_list_view.h"
#include "ui/widgets/action_sheet.h"
#include "ui/widgets/client_widgets.h"
#include "ui/widgets/page_stack.h"
#include "ui_test_support.h"

using namespace zephra;
using namespace zephra::test;
using ui::JobsView;

namespace {

// A link nothing serves: yt-dlp fails at once and the job ends "failed".
qint64 ingestFailing(ClientFixture& f, const QString& idea) {
    return f
        .post("/api/media/ingest", {{"url", "http://127.0.0.1:9/" + idea + ".mp4"}, {"idea", idea}})
        .value("job_id")
        .toInteger();
}

int rowOf(JobsView& view, qint64 id) {
    for (int r = 0; r < view.model()->rowCount(); ++r) {
        if (ui::jobId(view.model()->jobAt(r)) == id) return r;
    }
    return -1;
}

QString statusIn(JobsView& view, qint64 id) {
    const int r = rowOf(view, id);
    return r < 0 ? QString() : view.model()->jobAt(r).value("status").toString();
}

}  // namespace

class JobsViewTest : public QObject {
    Q_OBJECT
  private slots:
    void jobFilterIsExact() {
        const QJsonArray jobs{QJsonObject{{"id", 1}, {"status", "failed"}},
                              QJsonObject{{"id", 2}, {"status", "Failed"}},
                              QJsonObject{{"id", 3}, {"status", "done"}}, QJsonObject{{"id", 4}}};
        QCOMPARE(ui::filterJobs(jobs, "failed"), (QList<int>{0}));
        QCOMPARE(ui::filterJobs(jobs, "All"), (QList<int>{0, 1, 2, 3}));
        QCOMPARE(ui::filterJobs(jobs, "queued"), (QList<int>{}));
        QVERIFY(!ui::jobId(QJsonObject{{"id", "7"}}));
        QVERIFY(!ui::jobId(QJsonObject{{"id", 1.5}}));
        QCOMPARE(ui::jobId(QJsonObject{{"id", 7}}), std::optional<qint64>(7));
    }

    void listFollowsTheEventStreamAndRetriesAFailedJob() {
        ClientFixture f;
        f.start();
        JobsView view(*f.context);
        view.resize(1000, 700);
        view.show();
        QVERIFY(QTest::qWaitFor([&] { return !view.loading(); }, 30000));
        QVERIFY(showsText(&view, "No jobs"));
        QCOMPARE(view.liveDot()->toolTip(), QStringLiteral("Live updates inactive"));

        // Made behind the view's back: only the event stream can bring it in.
        const qint64 id = ingestFailing(f, "live-clip");
        QVERIFY(QTest::qWaitFor([&] { return rowOf(view, id) >= 0; }, 30000));
        QCOMPARE(view.liveDot()->toolTip(), QStringLiteral("Live updates active"));
        QVERIFY(view.liveUpdatesActive());
        QVERIFY(QTest::qWaitFor([&] { return statusIn(view, id) == "failed"; }, 90000));

        // The failed job in detail: the "Retry" button beside the title at this width.
        view.tapRow(rowOf(view, id));
        auto* detail = view.detailPane()->findChild<ui::JobDetail*>();
        QVERIFY(detail);
        QVERIFY(showsText(detail, QStringLiteral("Job #%1 — download").arg(id)));
        QVERIFY(showsText(detail, "Error"));
        QSignalSpy retried(&view, &JobsView::retryFinished);
        auto* retry = findButton(detail, "Retry");
        QVERIFY(retry);
        retry->click();
        QVERIFY(retried.wait(30000));
        QCOMPARE(retried.last().at(0).toString(), QStringLiteral("Job queued for retry"));
        // The server queued the job again; the list shows the new job.
        QVERIFY(QTest::qWaitFor([&] { return view.model()->rowCount() == 2; }, 30000));
        QCOMPARE(f.jobs().size(), 2);

        // Filter "Failed" keeps failed jobs only.
        QTest::mouseClick(view.chips()->chip("failed"), Qt::LeftButton);
        for (int r = 0; r < view.model()->rowCount(); ++r) {
            QCOMPARE(view.model()->jobAt(r).value("status").toString(), QStringLiteral("failed"));
        }
    }

    void retryOfAJobTheServerRefusesIsReported() {
        ClientFixture f;
        f.start();
        JobsView view(*f.context);
        view.show();
        QSignalSpy retried(&view, &JobsView::retryFinished);
        view.retryJob(QJsonObject{{"id", 424242}, {"status", "failed"}});
        QVERIFY(retried.wait(30000));
        QVERIFY2(retried.last().at(0).toString().startsWith("Retry failed: "),
                 qPrintable(retried.last().at(0).toString()));
        // A job without an integer id is not sent at all.
        view.retryJob(QJsonObject{{"id", "x"}});
        QTest::qWait(300);
        QCOMPARE(retried.size(), 1);
    }

    void detailControlsByWidth() {
        const QJsonObject failed{{"id", 5},          {"type", "download"},
                                 {"idea", "clip"},   {"status", "failed"},
                                 {"params", ""},     {"result", ""},
                                 {"error", "boom"},  {"created_at", "2026-12-15 10:00:00"},
                                 {"started_at", ""}, {"completed_at", ""}};
        ui::JobDetail wide(failed, [] {});
        wide.resize(700, 500);
        wide.show();
        QTRY_VERIFY(findButton(&wide, "Retry"));
        ui::JobDetail narrow(failed, [] {});
        narrow.resize(699, 500);
        narrow.show();
        QTest::qWait(50);
        QVERIFY(!findButton(&narrow, "Retry"));
        // Empty params/result and no start time: header, rows and the error only.
        QVERIFY(!showsText(&narrow, "Parameters") && !showsText(&narrow, "Result"));
        QVERIFY(!showsText(&narrow, "Started"));
        QVERIFY(showsText(&narrow, "Error") && showsText(&narrow, "boom"));

        // The page's app-bar retry is there at any width; it retries and closes the page.
        int retries = 0;
        ui::PageStack stack;
        stack.push(new QWidget());
        stack.push(new ui::JobDetailPage(failed, [&] { ++retries; }));
        stack.resize(400, 600);
        stack.show();
        QVERIFY(findButton(stack.top(), "Retry"));
        findButton(stack.top(), "Retry")->click();
        QCOMPARE(retries, 1);
        QTRY_COMPARE(stack.depth(), 1);
        QJsonObject done = failed;
        done["status"] = "done";
        ui::JobDetailPage donePage(done, [] {});
        QVERIFY(!findButton(&donePage, "Retry"));
    }

    void narrowSwipeOnlyForFailedJobs() {
        ClientFixture f;
        f.start();
        const qint64 id = ingestFailing(f, "narrow-clip");
        ui::PageStack stack;
        auto* view = new JobsView(*f.context);
        stack.push(view);
        stack.resize(480, 700);
        stack.show();
        QVERIFY(QTest::qWaitFor([&] { return statusIn(*view, id) == "failed"; }, 90000));
        QVERIFY(view->narrow());
        auto* list = view->listView();
        const QModelIndex index = view->model()->index(rowOf(*view, id));
        QVERIFY(list->canSwipe(index));
        list->swipe(index);
        QTRY_VERIFY(view->findChild<ui::ActionSheet*>());
        auto* sheet = view->findChild<ui::ActionSheet*>();
        QVERIFY(findButton(sheet, "View Details"));
        QVERIFY(findButton(sheet, "Retry Job"));
        findButton(sheet, "View Details")->click();
        QCOMPARE(stack.depth(), 2);
        QVERIFY(showsText(stack.top(), QStringLiteral("Job #%1 - download").arg(id)));
        stack.pop();
        // A job that is not failed cannot be swiped.
        QJsonObject notFailed = view->model()->jobAt(index.row());
        view->model()->setJobs(QJsonArray{QJsonObject{{"id", 1}, {"status", "done"}}}, "All");
        QVERIFY(!list->canSwipe(view->model()->index(0)));
        (void)notFailed;
    }
};

QTEST_MAIN(JobsViewTest)
#include "jobs_view_test.moc"
