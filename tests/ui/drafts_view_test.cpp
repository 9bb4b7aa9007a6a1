// The drafts screens: the filter and score-card rules on small fixtures, and the view against a
// real server (side-by-side and narrow layouts, the rendered detail, swipe actions, the copy
// action, refresh).
#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QtTest>

#include "client_fixture.h"
#include "ui/views/draft_detail.h"
#include "ui/views/draft_list.h"
#include "ui/views/drafts_view.h"
#include "ui/views/scorecard.h"
#include "ui/views/status_looks.h"
#include "ui/views/swipe_list_view.h"
#include "ui/widgets/action_sheet.h"
#include "ui/widgets/client_widgets.h"
#include "ui/widgets/page_stack.h"
#include "ui_test_support.h"

using namespace zephra;
using namespace zephra::test;
using ui::DraftsView;

namespace {

// A null status leaves the "status" key out altogether, which is how the fixture for a draft
// without a status is made; tags are stored as an array even when empty.
QJsonObject draft(const QString& title, const QString& status, const QStringList& tags) {
    QJsonObject d{{"filename", title + ".md"}, {"title", title}};
    if (!status.isNull()) d["status"] = status;
    d["tags"] = QJsonArray::fromStringList(tags);
    return d;
}

// Turns the row numbers a filter returns back into titles, in the order given, so a comparison
// checks the order as well as the choice.
QStringList titlesOf(const QJsonArray& drafts, const QList<int>& rows) {
    QStringList titles;
    for (int i : rows) titles << drafts[i].toObject().value("title").toString();
    return titles;
}

// qWaitFor keeps the event loop running while it polls, so the server's replies can reach the
// view; after 30 seconds the wait counts as a failure.
void waitLoaded(DraftsView& view) {
    QVERIFY(QTest::qWaitFor([&] { return !view.loading(); }, 30000));
}

// A draft on the server with the given title and Markdown content; returns its filename.
QString makeDraft(ClientFixture& f, const QString& title, const QString& content,
                  const QString& tags = {}) {
    // The server picks the filename, and the later steps use it to find this draft again, since
    // the title is not its key.
    const QString filename =
        f.post("/api/drafts/new", {{"title", title}, {"tags", tags}}).value("filename").toString();
    // With neither content nor tags there is nothing to add, so the draft stays exactly as the
    // server made it.
    if (content.isEmpty() && tags.isEmpty()) return filename;
    // Appended to the server's own text, so that the draft keeps its header (tags, status).
    QString text;
    for (const QJsonValue& d : f.drafts()) {
        if (d.toObject().value("filename").toString() == filename) {
            text = d.toObject().value("content").toString();
        }
    }
    // Fills the header's tag line only where the server left it empty: the pattern needs the space
    // before the line break, and without a match the text stays as it is.
    if (!tags.isEmpty()) text.replace("**Tags:** \n", "**Tags:** " + tags + "\n");
    f.post("/api/drafts/save", {{"filename", filename}, {"content", text + "\n" + content}});
    return filename;
}

}  // namespace

// QtTest runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name. The tests that need a server build their own ClientFixture, so exact row
// counts such as 2 or 1 can be expected.
class DraftsViewTest : public QObject {
    Q_OBJECT
  private slots:
    // The expected titles stand in the order of the fixture in filterRules(), because a filter
    // picks rows and does not sort them.
    void filterRules_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("all") << "All"
                             << "" << QStringList{"Plain", "Low", "Up", "Tagged", "None"};
        QTest::newRow("review ignores case") << "Review"
                                             << "" << QStringList{"Low", "Up"};
        // "None" has no status key: it is listed under "All" but not under "Draft", so a missing
        // status is not taken for a draft.
        QTest::newRow("no status never matches") << "Draft"
                                                 << "" << QStringList{"Plain", "Tagged"};
        // "ai" is found inside the title "Plain" and, with case ignored, in the tag "AI" of
        // "Tagged".
        QTest::newRow("search title or tags") << "All"
                                              << "ai" << QStringList{"Plain", "Tagged"};
        // No single tag contains "ml ops"; the match runs over the neighbouring tags "ML" and
        // "Ops", so their order in the fixture matters.
        QTest::newRow("search across tags") << "All"
                                            << "ml ops" << QStringList{"Tagged"};
        // The status leaves "Low" and "Up", then the search leaves "Up": both conditions must
        // hold.
        QTest::newRow("status then search") << "Review"
                                            << "up" << QStringList{"Up"};
        QTest::newRow("nothing") << "Approved"
                                 << "" << QStringList{};
    }

    void filterRules() {
        QFETCH(QString, status);
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        const QJsonArray drafts{
            draft("Plain", "draft", {}), draft("Low", "review", {}), draft("Up", "REVIEW", {"x"}),
            draft("Tagged", "draft", {"AI", "ML", "Ops"}), draft("None", QString(), {})};
        // filterDrafts returns indexes into the array rather than drafts, hence the step through
        // titlesOf.
        QCOMPARE(titlesOf(drafts, ui::filterDrafts(drafts, status, query)), expected);
    }

    void scorecardReading_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QList<double>>("values");
        // The card covers the odd cases at once: a placeholder range, a text in place of a number,
        // a score above ten, a repeated key, and a key under the next heading that must not be
        // read.
        const QString card =
            "# T\n\n## Scorecard\n**Profitability:** 7\n**Ease to Create:** [0-10]\n"
            "**Personal Want:** [User Scored]\n**Reach:** 12\n**Profitability:** 4\n"
            "\n## Notes\n**Later:** 3\n";
        // "Profitability:" comes twice, as 7 and then 4: it keeps its first place in the order but
        // takes the last value. "[0-10]" reads as 10, "[User Scored]" as 0, and 12 is not cut to
        // 10 at this stage. Keys keep their colon.
        QTest::newRow("format") << card
                                << QStringList{"Profitability:", "Ease to Create:",
                                               "Personal Want:", "Reach:"}
                                << QList<double>{4, 10, 0, 12};
        // A bold key with a number counts only below a "## Scorecard" heading, so this one gives
        // no entry.
        QTest::newRow("absent") << "# T\n**Key:** 5\n" << QStringList{} << QList<double>{};
        QTest::newRow("heading only") << "## Scorecard\nnothing here\n"
                                      << QStringList{} << QList<double>{};
    }

    void scorecardReading() {
        QFETCH(QString, content);
        QFETCH(QStringList, keys);
        QFETCH(QList<double>, values);
        // The entries are an ordered list of key and raw text; scoreValue makes the number from
        // the text. Keys and values are gathered in two lists so that a failure shows which half
        // is wrong.
        const auto entries = ui::parseScorecard(content);
        QStringList gotKeys;
        QList<double> gotValues;
        for (const auto& [k, v] : entries) {
            gotKeys << k;
            gotValues << ui::scoreValue(v);
        }
        QCOMPARE(gotKeys, keys);
        QCOMPARE(gotValues, values);
        // Bars: 10 and 12 are full, "[User Scored]" is empty.
        QCOMPARE(ui::ScoreBar(12).fraction(), 1.0);
        QCOMPARE(ui::ScoreBar(0).fraction(), 0.0);
        // Scores are out of ten, so 7 fills 0.7 of the bar. QCOMPARE allows doubles a small
        // relative difference, which 0.7 may need; against 0.0 it accepts nothing but zero.
        QCOMPARE(ui::ScoreBar(7).fraction(), 0.7);
    }

    // The is_scored flag alone must not bring up a score card: the frame depends on the content
    // having one, while the detail still shows its two dividers.
    void scoredDraftWithoutScorecardShowsTwoDividers() {
        QJsonObject d = draft("Scored", "draft", {"a"});
        d["is_scored"] = true;
        d["content"] = "# Scored\nno card here\n";
        ui::DraftDetail detail(d);
        detail.resize(800, 600);
        detail.show();
        QVERIFY(!detail.findChild<QFrame*>("scorecard"));
        int dividers = 0;
        // Dividers are known by a dynamic property named "divider"; whether it is set counts, not
        // its value. The bool adds 0 or 1 for each frame, at any depth.
        for (auto* f : detail.findChildren<QFrame*>()) dividers += f->property("divider").isValid();
        QCOMPARE(dividers, 2);
        d["content"] = "# Scored\n## Scorecard\n**Reach:** 6\n";
        ui::DraftDetail withCard(d);
        withCard.resize(800, 600);
        // This detail is not shown first: findChild also finds hidden widgets, so the frame has to
        // exist once the detail is constructed.
        QVERIFY(withCard.findChild<QFrame*>("scorecard"));
    }

    void sideBySideListAndRenderedDetail() {
        ClientFixture f;
        makeDraft(f, "Garden robot",
                  "# Garden robot\n\nWaters **plants** at night.\n\n## Scorecard\n"
                  "**Reach:** 8\n",
                  "robots, garden");
        makeDraft(f, "Second idea", "");
        // The drafts are made before the client starts and the view is built, so the first load
        // already holds both.
        f.start();
        DraftsView view(*f.context);
        view.resize(700, 600);
        view.show();
        waitLoaded(view);
        QVERIFY(!view.narrow());
        // 35 % of 700 is 245, kept at the 280-pixel minimum.
        QCOMPARE(view.listWidth(), 280);
        QCOMPARE(view.model()->rowCount(), 2);
        QVERIFY(showsText(view.detailPane(), "Select a draft to view"));

        // The row is looked up by title, so the test does not depend on the order in which the
        // server lists the two drafts.
        int row = view.model()->draftAt(0).value("title") == "Garden robot" ? 0 : 1;
        // Item views take mouse events on their viewport, and visualRect is in the viewport's
        // coordinates, so the click must go there and not to the list itself.
        QTest::mouseClick(view.listView()->viewport(), Qt::LeftButton, {},
                          view.listView()->visualRect(view.model()->index(row)).center());
        QVERIFY(view.selectedDraft().has_value());
        // The selection is set within the click, but the detail widget may follow later, so it is
        // polled for before findChild is used.
        QTRY_VERIFY(view.detailPane()->findChild<ui::DraftDetail*>());
        auto* detail = view.detailPane()->findChild<ui::DraftDetail*>();
        QVERIFY(showsText(detail, "Garden robot"));
        QVERIFY(showsText(detail, "robots"));
        QVERIFY(showsText(detail, "garden"));
        // The Markdown is rendered by Qt, not shown as raw text.
        auto* markdown = detail->findChild<QTextBrowser*>("markdown");
        QVERIFY(markdown);
        QVERIFY2(markdown->toPlainText().contains("Waters plants at night."),
                 qPrintable(markdown->toPlainText()));
        QVERIFY(!markdown->toPlainText().contains("**"));
        QVERIFY(view.model()
                    ->data(view.model()->index(row), ui::DraftListModel::SelectedRole)
                    .toBool());

        // Search and filter narrow the list; nothing left shows the empty state.
        view.searchField()->setText("GARDEN");
        // The filter works within setText, so the count is checked without waiting.
        QCOMPARE(view.model()->rowCount(), 1);
        view.searchField()->setText("zzz");
        QCOMPARE(view.model()->rowCount(), 0);
        QVERIFY(showsText(&view, "No matching drafts"));
        // The search is emptied first, so that the chip alone accounts for the empty list that
        // follows.
        view.searchField()->clear();
        QTest::mouseClick(view.chips()->chip("Approved"), Qt::LeftButton);
        QCOMPARE(view.model()->rowCount(), 0);
        QTest::mouseClick(view.chips()->chip("All"), Qt::LeftButton);
        QCOMPARE(view.model()->rowCount(), 2);

        // Refresh shows the loading state until the new list arrives, which brings new drafts;
        // the detail keeps the copy taken at the tap.
        makeDraft(f, "Third idea", "");
        QSignalSpy updated(&view, &DraftsView::listUpdated);
        findButton(&view, "Refresh")->click();
        // loading() must be true as soon as the click returns; otherwise waitLoaded would end at
        // once and the old list of two would be counted.
        QVERIFY(view.loading());
        waitLoaded(view);
        QCOMPARE(view.model()->rowCount(), 3);
        QCOMPARE(view.selectedDraft()->value("title").toString(), QStringLiteral("Garden robot"));
    }

    // A listing longer than the holder's first batch: the list first shows some drafts, and
    // ends with every draft in the server's order; a refresh waits for the whole new list.
    void aLongListingEndsWhole() {
        ClientFixture f;
        // Taken from the holder's own constant, so the listing stays 30 drafts longer than the
        // first batch if that size changes.
        const int count = services::FetchHolder::draftsHeadCount + 30;
        for (int i = 0; i < count; ++i) {
            f.post("/api/drafts/new", {{"title", QStringLiteral("Idea %1").arg(i)}, {"tags", ""}});
        }
        f.start();
        QStringList serverOrder;
        for (const QJsonValue& d : f.drafts())
            serverOrder << d.toObject().value("filename").toString();
        // Makes sure that the server kept all the drafts apart before its order serves as the
        // reference.
        QCOMPARE(serverOrder.size(), count);
        auto listed = [](DraftsView& view) {
            QStringList names;
            for (int r = 0; r < view.model()->rowCount(); ++r) {
                names << view.model()->draftAt(r).value("filename").toString();
            }
            return names;
        };
        DraftsView view(*f.context);
        view.resize(900, 600);
        view.show();
        waitLoaded(view);
        // The end of loading promises only the first batch here, so the test asks for some rows
        // and then polls for the full order.
        QVERIFY(view.model()->rowCount() > 0);
        QTRY_COMPARE_WITH_TIMEOUT(listed(view), serverOrder, 30000);
        QVERIFY(!showsText(&view, "No matching drafts"));

        f.post("/api/drafts/new", {{"title", "Latest"}, {"tags", ""}});
        findButton(&view, "Refresh")->click();
        QVERIFY(view.loading());
        waitLoaded(view);
        // Compared once, without polling: a refresh that stopped loading after its first batch
        // would show too few rows and fail here.
        QCOMPARE(view.model()->rowCount(), count + 1);
    }

    void mediaCountWording() {
        QCOMPARE(ui::mediaCountText(1), QStringLiteral("1 file"));
        QCOMPARE(ui::mediaCountText(0), QStringLiteral("0 files"));
        QCOMPARE(ui::mediaCountText(12), QStringLiteral("12 files"));
    }

    // The status chips are wider than a narrow list column: they go on to a second line, so
    // every chip is wholly in sight (none cut off at the edge); with room enough they take one.
    void statusChipsWrapWhenTheColumnIsNarrow() {
        const QStringList statuses{"All", "Draft", "Review", "Approved", "Rejected"};
        ui::ChipRow chips(statuses, statuses);
        int needed = 0;
        // An estimate of the width of one line: the chips' preferred widths plus 6 pixels each for
        // the gaps. The test adds 40 to be sure of one line and halves the sum to force a wrap.
        for (const QString& s : statuses) needed += chips.chip(s)->sizeHint().width() + 6;
        auto allInSight = [&] {
            for (const QString& s : statuses) {
                // The chip's rectangle is moved into the row's coordinates; contains() then
                // demands that all of it lies inside, not just a part.
                const QRect at(chips.chip(s)->mapTo(&chips, QPoint(0, 0)), chips.chip(s)->size());
                if (!chips.rect().contains(at)) return false;
            }
            return true;
        };
        chips.resize(needed + 40, chips.height());
        chips.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chips));
        QTRY_VERIFY(allInSight());
        const int oneLine = chips.height();
        QCOMPARE(chips.chip("Rejected")->y(), chips.chip("All")->y());

        // The old height is passed on unchanged, so the row has to grow by itself once its layout
        // finds that the chips no longer fit.
        chips.resize(needed / 2, chips.height());
        QTRY_VERIFY(chips.height() > oneLine);
        QTRY_VERIFY(allInSight());
        QVERIFY(chips.chip("Rejected")->y() > chips.chip("All")->y());
    }

    void narrowRowsOpenPagesAndSwipeToActions() {
        ClientFixture f;
        makeDraft(f, "Pocket idea", "# Pocket idea\n\nbody text\n");
        f.start();
        // Declared after f, so the stack is destroyed before the fixture whose context the view
        // was given.
        ui::PageStack stack;
        auto* view = new DraftsView(*f.context);
        stack.push(view);
        stack.resize(500, 700);
        stack.show();
        waitLoaded(*view);
        QVERIFY(view->narrow());
        QVERIFY(!view->detailPane()->isVisible());

        // A swipe from the leading edge opens the actions sheet; the row stays.
        auto* list = view->listView();
        const QRect rowRect = list->visualRect(view->model()->index(0));
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, rowRect.center() - QPoint(150, 0));
        // The pointer goes from 150 pixels left of the row's centre to 150 right of it in steps of
        // 40. The events are built by hand to carry the held left button, which marks them as a
        // drag.
        for (int dx = 20; dx <= 300; dx += 40) {
            QMouseEvent move(QEvent::MouseMove, rowRect.center() - QPoint(150 - dx, 0),
                             list->viewport()->mapToGlobal(rowRect.center() - QPoint(150 - dx, 0)),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(list->viewport(), &move);
        }
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {},
                            rowRect.center() + QPoint(150, 0));
        QTRY_VERIFY(view->findChild<ui::ActionSheet*>());
        auto* sheet = view->findChild<ui::ActionSheet*>();
        QCOMPARE(view->model()->rowCount(), 1);
        QVERIFY(findButton(sheet, "View Draft") && findButton(sheet, "Share"));
        findButton(sheet, "Share")->click();
        QTRY_VERIFY(showsText(view, "Share: Pocket idea"));

        // Tapping (Enter on the focused row) opens the draft as a page; its sheet copies the text.
        list->setFocus();
        // Enter acts on the current row, so one has to be set; focus alone does not choose it.
        list->setCurrentIndex(view->model()->index(0));
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(stack.depth(), 2);
        auto* page = qobject_cast<ui::DraftDetailPage*>(stack.top());
        QVERIFY(page);
        page->openActions();
        QTRY_VERIFY(page->findChild<ui::ActionSheet*>());
        findButton(page->findChild<ui::ActionSheet*>(), "Copy Content")->click();
        // Only part of the text is looked for, because the copied content also has what the server
        // wrote ahead of the body.
        QVERIFY(QApplication::clipboard()->text().contains("body text"));
        QTRY_VERIFY(showsText(page, "Copied to clipboard"));
        findButton(page, "Back")->click();
        QTRY_COMPARE(stack.depth(), 1);
    }
};

// QTEST_MAIN creates the QApplication before the slots run; the widgets and the clipboard need it.
QTEST_MAIN(DraftsViewTest)
#include "drafts_view_test.moc"
