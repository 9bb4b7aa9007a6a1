// The capture screen against a real server: validation sends nothing, a draft is created (and its
// content saved), a URL becomes a job under the idea title, and with the server unreachable both
// forms queue their request and say so.
#include <QSignalSpy>
#include <QtTest>

#include "client_fixture.h"
#include "services/local_store.h"
#include "ui/views/capture_view.h"

using namespace zephra;
using namespace zephra::test;
using ui::CaptureView;

// Each private slot is one test and builds its own fixture and view, so nothing carries over from
// one to the next. A slot ending in _data supplies the rows for the slot of the same name.
class CaptureViewTest : public QObject {
    Q_OBJECT
  private slots:
    void validationSendsNothing_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("draftForm");
        QTest::addColumn<QString>("error");
        // Three spaces count as blank: the title is judged after trimming.
        QTest::newRow("blank title") << "   "
                                     << "" << true << "Title is required";
        QTest::newRow("url without title")
            << ""
            << "http://127.0.0.1:9/a.mp4" << false << "Give this idea a title first";
        // With both fields empty the URL error wins, so the URL form checks the URL before the
        // title.
        QTest::newRow("neither") << ""
                                 << "" << false << "URL is required";
        QTest::newRow("title, blank url") << "Idea"
                                          << "  " << false << "URL is required";
    }

    void validationSendsNothing() {
        QFETCH(QString, title);
        QFETCH(QString, url);
        QFETCH(bool, draftForm);
        QFETCH(QString, error);
        ClientFixture f;
        f.start();
        // Declared after the fixture, so the view is destroyed first, while the context it was
        // given still exists.
        CaptureView view(*f.context);
        view.show();
        view.titleField()->setText(title);
        view.urlField()->setText(url);
        QSignalSpy done(&view, &CaptureView::submitted);
        if (draftForm) {
            // findChild returns the first IconButton it meets, so this click depends on the draft
            // form's button being the first one found in the view.
            QTest::mouseClick(view.findChild<ui::IconButton*>(), Qt::LeftButton);
        } else {
            QTest::keyClick(view.urlField(), Qt::Key_Return);
        }
        // Read directly after the click or key press, without waiting: validation has to answer
        // within the event itself.
        QCOMPARE(view.errorMessage(), error);
        QVERIFY(!view.busy());
        QVERIFY(view.successMessage().isEmpty());
        // A request sent by mistake would go out through the event loop, so the loop runs for a
        // moment before the counts are taken. Checking zero at once would prove nothing.
        QTest::qWait(200);
        QCOMPARE(done.size(), 0);
        QCOMPARE(f.drafts().size(), 0);
        QCOMPARE(f.jobs().size(), 0);
        // An entry in the local queue would also be a leak, because the sync engine would send it
        // later.
        QCOMPARE(f.state->localStore()->pendingCount(), 0);
    }

    // Follows one draft through creation, saving of its content and scoring, then creates a second
    // one without content in the same view to show that nothing of the first is left over.
    void createDraftWithAndWithoutContent() {
        ClientFixture f;
        f.start();
        CaptureView view(*f.context);
        view.show();
        QSignalSpy done(&view, &CaptureView::submitted);

        view.titleField()->setText("  Solar kettle  ");
        view.tagsField()->setText("energy, home");
        view.contentField()->setPlainText("# Solar kettle\n\nBoils water with sunlight.\n");
        view.submitDraft();
        // submitDraft() returns before the server has answered. The view is busy in between, and
        // submitted marks the end.
        QVERIFY(view.busy());
        QVERIFY(done.wait(30000));
        QVERIFY2(view.successMessage().startsWith("Draft created: "),
                 qPrintable(view.successMessage()));
        // The rest of the message after the fixed prefix is the file name, which later finds this
        // draft on the server.
        const QString filename =
            view.successMessage().mid(QStringLiteral("Draft created: ").size());
        QVERIFY(filename.endsWith(".md"));
        QVERIFY(view.titleField()->text().isEmpty());
        QVERIFY(view.tagsField()->text().isEmpty());
        QVERIFY(view.contentField()->toPlainText().isEmpty());
        QVERIFY(view.errorMessage().isEmpty());
        QVERIFY(!view.busy());

        // The server has the draft under the trimmed title, with the typed content saved.
        const QJsonArray drafts = f.drafts();
        QCOMPARE(drafts.size(), 1);
        const QJsonObject draft = drafts[0].toObject();
        QCOMPARE(draft.value("filename").toString(), filename);
        QCOMPARE(draft.value("title").toString(), QStringLiteral("Solar kettle"));
        QVERIFY(draft.value("content").toString().contains("Boils water with sunlight."));
        // ... in its notes: the header the server wrote stays, so the listing shows the date and
        // the tags, and the draft can be scored.
        const QString text = draft.value("content").toString();
        // The typed text must follow the "## Notes" heading. Finding it elsewhere, or finding it
        // in place of the whole file, would mean that the header with date and tags was lost.
        QVERIFY2(text.contains("## Notes\n\n# Solar kettle\n\nBoils water with sunlight.\n"),
                 qPrintable(text));
        QVERIFY(!draft.value("date").toString().isEmpty());
        // "energy, home" comes back as two trimmed entries. The extra parentheses keep the comma
        // inside the braces from splitting the macro's arguments.
        QCOMPARE(draft.value("tags").toArray(), (QJsonArray{"energy", "home"}));
        QCOMPARE(f.post("/api/drafts/score", {{"filename", filename}, {"profitability", 6}})
                     .value("status")
                     .toString(),
                 QStringLiteral("scored"));
        bool scored = false;
        // The listing is fetched again, since the array read earlier predates the scoring. Both
        // the flag and the line written into the text must show the score of 6.
        for (const QJsonValue& d : f.drafts()) {
            if (d.toObject().value("filename") == filename) {
                scored = d.toObject().value("is_scored").toBool() &&
                         d.toObject().value("content").toString().contains("**Profitability:** 6");
            }
        }
        QVERIFY(scored);

        // Without content only the creation is sent: the draft keeps the server's template.
        view.titleField()->setText("Bare idea");
        view.submitDraft();
        // wait() needs a further emission after this point, so the signal from the first draft
        // can't satisfy it.
        QVERIFY(done.wait(30000));
        QCOMPARE(f.draftsTitled("Bare idea"), 1);
        for (const QJsonValue& d : f.drafts()) {
            if (d.toObject().value("title").toString() == "Bare idea") {
                // Catches content left over from the first submission, while the next check makes
                // sure that the draft isn't simply empty.
                QVERIFY(!d.toObject().value("content").toString().contains("Boils water"));
                QVERIFY(!d.toObject().value("content").toString().isEmpty());
            }
        }
        QCOMPARE(f.state->localStore()->pendingCount(), 0);
    }

    void processUrlKeepsTheTitle() {
        ClientFixture f;
        f.start();
        CaptureView view(*f.context);
        view.show();
        QSignalSpy done(&view, &CaptureView::submitted);
        view.titleField()->setText("Clip idea");
        // The surrounding spaces must not stop the submission: the URL is usable once trimmed.
        view.urlField()->setText(" http://127.0.0.1:9/first.mp4 ");
        QTest::keyClick(view.urlField(), Qt::Key_Return);
        QVERIFY(done.wait(30000));
        const QJsonArray jobs = f.jobs();
        QCOMPARE(jobs.size(), 1);
        // The id comes from the server's own job list, so the message has to name the job that was
        // really created.
        const qint64 id = jobs[0].toObject().value("id").toInteger();
        QCOMPARE(view.successMessage(), QStringLiteral("Queued for processing (job #%1)").arg(id));
        QCOMPARE(jobs[0].toObject().value("idea").toString(), QStringLiteral("Clip idea"));
        QVERIFY(view.urlField()->text().isEmpty());
        // Unlike the draft form, the URL form clears only its URL, so further links can be added
        // under the same idea.
        QCOMPARE(view.titleField()->text(), QStringLiteral("Clip idea"));
    }

    void unreachableServerQueuesBothForms() {
        ClientFixture f(false);
        f.start();
        CaptureView view(*f.context);
        view.show();
        // isVisibleTo() asks whether the banner would show if the view did, independent of the
        // state of the window itself.
        QVERIFY(!view.pendingBanner()->isVisibleTo(&view));
        QSignalSpy done(&view, &CaptureView::submitted);

        view.titleField()->setText("Offline idea");
        view.tagsField()->setText("a, b");
        view.contentField()->setPlainText("typed on a train");
        view.submitDraft();
        QVERIFY(done.wait(30000));
        QCOMPARE(view.successMessage(), QStringLiteral("Saved locally — will sync when online"));
        QVERIFY(view.errorMessage().isEmpty());
        // The fields may be cleared here because the queue now holds the text; the payload check
        // below confirms that it does.
        QVERIFY(view.titleField()->text().isEmpty() && view.tagsField()->text().isEmpty() &&
                view.contentField()->toPlainText().isEmpty());
        // One waiting action takes the singular, two take the plural further down.
        QCOMPARE(view.pendingBanner()->text(), QStringLiteral("1 action waiting to sync"));
        QVERIFY(view.pendingBanner()->isVisibleTo(&view));

        view.titleField()->setText("Offline clip");
        view.urlField()->setText("http://127.0.0.1:9/clip.mp4");
        view.submitUrl();
        QVERIFY(done.wait(30000));
        QCOMPARE(view.successMessage(), QStringLiteral("URL queued — will process when online"));
        QVERIFY(view.urlField()->text().isEmpty());
        QCOMPARE(view.titleField()->text(), QStringLiteral("Offline clip"));
        QCOMPARE(view.pendingBanner()->text(), QStringLiteral("2 actions waiting to sync"));

        // The queue keeps the order of submission, so the draft comes first and the URL second.
        const auto actions = f.state->localStore()->getPendingActions();
        QCOMPARE(actions.size(), 2);
        QCOMPARE(actions[0].type, QStringLiteral("createDraft"));
        // The tags are queued as the raw string "a, b", not as a list; the payload holds what was
        // typed in the form.
        QCOMPARE(actions[0].payload, (QJsonObject{{"title", "Offline idea"},
                                                  {"tags", "a, b"},
                                                  {"content", "typed on a train"}}));
        QCOMPARE(actions[1].type, QStringLiteral("ingest"));
        // The title field travels under the key "idea" here, where the draft payload calls it
        // "title".
        QCOMPARE(actions[1].payload,
                 (QJsonObject{{"url", "http://127.0.0.1:9/clip.mp4"}, {"idea", "Offline clip"}}));
    }

    void aStoreThatCannotQueueSaysSoAndKeepsTheFields() {
        // The store never opened (as when the cache fails at start-up); the server is unreachable.
        ClientFixture f(false);
        // f.start() is left out on purpose of this case: it is the call that opens the store.
        CaptureView view(*f.context);
        view.show();
        QSignalSpy done(&view, &CaptureView::submitted);
        view.titleField()->setText("Kept");
        view.submitDraft();
        // submitted is emitted for a failure too, so it means that the attempt is over, not that
        // it worked.
        QVERIFY(done.wait(30000));
        QVERIFY(!view.busy());
        QVERIFY2(view.errorMessage().startsWith("Could not save locally: "),
                 qPrintable(view.errorMessage()));
        QVERIFY(view.successMessage().isEmpty());
        // Neither the server nor the queue has the draft, so the field holds the only copy and
        // must not be cleared.
        QCOMPARE(view.titleField()->text(), QStringLiteral("Kept"));
    }
};

QTEST_MAIN(CaptureViewTest)
#include "capture_view_test.moc"
