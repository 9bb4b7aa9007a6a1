// Client mode changes drafts on a real server: the editor saves (button and Ctrl+S) and guards
// unsaved text; score, promote, archive, trash and media upload reach the server; with the server
// unreachable each is queued and the sync engine delivers it once the server is back; the search
// field finds drafts by their text through the server's search, and by title offline.
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include "client_fixture.h"
#include "services/local_store.h"
#include "ui/app_shell.h"
#include "ui/views/draft_commands.h"
#include "ui/views/draft_list.h"
#include "ui/views/drafts_view.h"
#include "ui/widgets/page_stack.h"
#include "ui_test_support.h"

using namespace zephra;
using namespace zephra::test;
using ui::DraftActionsBar;
using ui::DraftEditorPage;
using ui::SendOutcome;

namespace {

// Creates the draft by a direct request, outside the client code under test. The returned filename
// is the key by which the tests find the draft again.
QString makeDraft(ClientFixture& f, const QString& title) {
    return f.post("/api/drafts/new", {{"title", title}, {"tags", ""}}).value("filename").toString();
}

// Asks the server anew on every call, so the result is its present state and not the client's
// cache. An empty object means the draft is not in the list, which is how the tests recognise an
// archived or trashed one.
QJsonObject serverDraft(ClientFixture& f, const QString& filename) {
    for (const QJsonValue& d : f.drafts()) {
        if (d.toObject().value("filename").toString() == filename) return d.toObject();
    }
    return {};
}

// Prompts that answer without a dialog.
DraftActionsBar::Prompts answering(const QString& file) {
    DraftActionsBar::Prompts p;
    // Fixed answers for the five scores; the server test later looks for ease 8 and utility 7 in
    // the draft's text.
    p.scores = [](QWidget*, const QString&) -> std::optional<QJsonObject> {
        return QJsonObject{
            {"ease", 8}, {"profitability", 3}, {"personal_want", 9}, {"viral", 2}, {"utility", 7}};
    };
    p.confirmTrash = [](QWidget*, const QString&) { return true; };
    // The path is captured by value, since the prompts are used after this function has returned.
    p.chooseFile = [file](QWidget*) { return file; };
    return p;
}

}  // namespace

// Each test has its own server fixture, so drafts and queued actions do not carry over. Changes
// finish asynchronously: a test starts one, waits for the saved or acted signal, and reads from it
// whether the change was sent, queued or refused.
class DraftChangesTest : public QObject {
    Q_OBJECT
  private slots:
    void editorSavesAndGuardsUnsavedText() {
        ClientFixture f;
        f.start();
        const QString filename = makeDraft(f, "Kite loom");
        ui::PageStack stack;
        // A page below the editor gives it somewhere to return to, so leaving shows as the depth
        // going from 2 to 1.
        stack.push(new QWidget());
        auto* page = new DraftEditorPage(*f.context, serverDraft(f, filename));
        stack.push(page);
        stack.resize(800, 600);
        stack.show();
        QVERIFY(QTest::qWaitForWindowExposed(&stack));
        QVERIFY(!page->dirty());

        // The list holds exactly as many answers as questions expected, and takeFirst needs a
        // non-empty list. The counter shows separately how often the page asked.
        QList<DraftEditorPage::LeaveChoice> answers{DraftEditorPage::LeaveChoice::keepEditing};
        int asked = 0;
        page->setLeavePrompt([&](QWidget*) {
            ++asked;
            return answers.takeFirst();
        });
        page->editor()->appendPlainText("A loom for kites.");
        QVERIFY(page->dirty());
        // A refused leave returns false and keeps the editor on top with its text still unsaved.
        QVERIFY(!page->tryLeave());  // "Keep editing"
        QCOMPARE(asked, 1);
        QCOMPARE(stack.top(), page);

        // Ctrl+S saves; the server has the text, and leaving no longer asks.
        QSignalSpy saved(page, &DraftEditorPage::saved);
        // The shortcut is pressed in the text field, where a user would be typing, so it has to
        // work from there.
        page->editor()->setFocus();
        QTest::keyClick(page->editor(), Qt::Key_S, Qt::ControlModifier);
        // wait() only reports a signal that arrives while it runs, so the spy is created before
        // the key press and the save must finish in the event loop.
        QVERIFY(saved.wait(30000));
        QCOMPARE(saved.first().at(0).value<SendOutcome>(), SendOutcome::sent);
        QVERIFY(!page->dirty());
        QVERIFY(serverDraft(f, filename).value("content").toString().contains("A loom for kites."));
        QVERIFY(page->tryLeave());
        // The count is still 1: after a save the text is no longer dirty, so the page leaves
        // without asking.
        QCOMPARE(asked, 1);
        QTRY_COMPARE(stack.depth(), 1);

        // "Discard" leaves and sends nothing; "Save" sends, then leaves.
        for (auto choice :
             {DraftEditorPage::LeaveChoice::discard, DraftEditorPage::LeaveChoice::save}) {
            // The draft is fetched again for each round, so the editor starts from what the server
            // holds now.
            auto* again = new DraftEditorPage(*f.context, serverDraft(f, filename));
            stack.push(again);
            // One new answer per round; the prompt takes it from the shared list when the page
            // asks.
            answers = {choice};
            again->setLeavePrompt([&](QWidget*) { return answers.takeFirst(); });
            const bool discard = choice == DraftEditorPage::LeaveChoice::discard;
            again->editor()->appendPlainText(discard ? "thrown away" : "kept on leaving");
            // The return value is not used, because "Save" can leave only after the server has
            // answered. The depth is polled instead.
            again->tryLeave();
            QTRY_VERIFY_WITH_TIMEOUT(stack.depth() == 1, 30000);
            const QString text = serverDraft(f, filename).value("content").toString();
            // Checked in both rounds: the discarded text must not reach the server with the later
            // save either.
            QCOMPARE(text.contains("thrown away"), false);
            if (!discard) QVERIFY(text.contains("kept on leaving"));
        }
    }

    // A shortcut that switches views while the editor holds unsaved text asks first.
    void switchingViewsAsksForUnsavedText() {
        ClientFixture f;
        f.start();
        const QString filename = makeDraft(f, "Reed flute");
        ui::AppShell shell(*f.context);
        shell.resize(1000, 700);
        shell.show();
        shell.select(ui::ShellView::drafts);
        // The editor goes onto the page stack of the drafts view itself, so the shell has to find
        // the unsaved page there when it is asked to switch.
        auto* stack = ui::pageStackOf(shell.currentView());
        QVERIFY(stack);
        auto* editor = new DraftEditorPage(*f.context, serverDraft(f, filename));
        stack->push(editor);
        editor->editor()->appendPlainText("half a thought");
        QList<DraftEditorPage::LeaveChoice> answers{DraftEditorPage::LeaveChoice::keepEditing,
                                                    DraftEditorPage::LeaveChoice::discard};
        // One answer for each of the two select() calls below. The empty list at the end proves
        // that both calls asked.
        editor->setLeavePrompt([&](QWidget*) { return answers.takeFirst(); });
        shell.select(ui::ShellView::settings);
        // The refused switch leaves the selection on drafts as well as the editor on top, so the
        // two stay in step.
        QCOMPARE(shell.selectedView(), ui::ShellView::drafts);  // "Keep editing"
        QCOMPARE(stack->top(), editor);
        shell.select(ui::ShellView::settings);  // "Discard"
        QCOMPARE(shell.selectedView(), ui::ShellView::settings);
        // Discarding also removes the editor from the drafts view's stack, so it is not there when
        // the user comes back.
        QTRY_COMPARE(stack->depth(), 1);
        QVERIFY(answers.isEmpty());
    }

    void scorePromoteArchiveTrashAndUploadReachTheServer() {
        ClientFixture f;
        f.start();
        QTemporaryDir files;
        const QString clip = files.filePath("note.txt");
        {
            QFile out(clip);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write("field recording notes\n");
        }
        // One draft for each action that takes it out of the list or moves it on, so no step
        // depends on the result of another. Only the scored draft is used twice, for the upload.
        const QString scored = makeDraft(f, "Wind harp");
        const QString promoted = makeDraft(f, "Rain drum");
        const QString archived = makeDraft(f, "Sand clock");
        const QString trashed = makeDraft(f, "Ice lens");
        QWidget page;
        page.resize(900, 500);
        page.show();
        // Runs one action, given as a pointer to a member function, on a new bar built from the
        // draft's present state. It returns the outcome in the signal's second argument. A timeout
        // counts as refused, so a comparison with sent fails instead of reading an empty spy.
        auto run = [&](const QString& filename, auto action) {
            auto* bar = new DraftActionsBar(*f.context, serverDraft(f, filename), &page);
            // The prompts have to be in place before the action starts, or it would open real
            // dialogs and wait for a user.
            bar->setPrompts(answering(clip));
            QSignalSpy acted(bar, &DraftActionsBar::acted);
            (bar->*action)();
            if (!acted.wait(30000)) return SendOutcome::refused;
            return acted.first().at(1).value<SendOutcome>();
        };
        QCOMPARE(run(scored, &DraftActionsBar::score), SendOutcome::sent);
        const QJsonObject s = serverDraft(f, scored);
        QVERIFY(s.value("is_scored").toBool());
        QVERIFY(s.value("content").toString().contains("**Ease to Create:** 8"));
        QVERIFY(s.value("content").toString().contains("**Utility:** 7"));
        QCOMPARE(run(scored, &DraftActionsBar::uploadMedia), SendOutcome::sent);
        // Polled, because the draft list may show the media a little after the upload was reported
        // as sent.
        QTRY_VERIFY_WITH_TIMEOUT(serverDraft(f, scored).value("has_media").toBool(), 10000);

        QCOMPARE(run(promoted, &DraftActionsBar::promote), SendOutcome::sent);
        QVERIFY(f.getJson("/api/packages").toArray().size() >= 1);
        QCOMPARE(run(archived, &DraftActionsBar::archive), SendOutcome::sent);
        // An empty object here means that the draft has left the server's list.
        QVERIFY(serverDraft(f, archived).isEmpty());
        QCOMPARE(run(trashed, &DraftActionsBar::trash), SendOutcome::sent);
        QVERIFY(serverDraft(f, trashed).isEmpty());
        // A refusal is shown, not queued: the trashed draft is gone, so archiving it fails.
        auto* gone = new DraftActionsBar(*f.context, QJsonObject{{"filename", trashed}}, &page);
        // The spy comes before the call, so the outcome cannot be missed.
        QSignalSpy acted(gone, &DraftActionsBar::acted);
        gone->archive();
        QVERIFY(acted.wait(30000));
        QCOMPARE(acted.first().at(1).value<SendOutcome>(), SendOutcome::refused);
        // Nothing is waiting: the earlier actions were sent directly, and the refused one was not
        // stored for a retry that would fail again.
        QCOMPARE(f.state->localStore()->pendingCount(), 0);
    }

    void offlineChangesAreQueuedAndReplayed() {
        ClientFixture f;
        // The port is noted while the server runs, so it can be started again at the address the
        // client already uses.
        const quint16 port = f.server.port();
        f.start();
        QTemporaryDir files;
        const QString clip = files.filePath("memo.txt");
        {
            QFile out(clip);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write("written while away\n");
        }
        const QString edited = makeDraft(f, "Tide mill");
        const QString archived = makeDraft(f, "Salt pan");
        // Both drafts are read before the server stops, since the editor and the bars below need
        // their data while it is unreachable.
        const QJsonObject editedDraft = serverDraft(f, edited);
        const QJsonObject archivedDraft = serverDraft(f, archived);
        f.server.stop();
        // The changes begin only once the client has noticed the loss, so they are made in the
        // disconnected state.
        QTRY_VERIFY_WITH_TIMEOUT(
            f.state->connectionStatus()->value() == services::ConnectionStatus::disconnected,
            30000);

        QWidget page;
        page.show();
        auto* editor = new DraftEditorPage(*f.context, editedDraft, &page);
        editor->editor()->appendPlainText("Offline paragraph.");
        QSignalSpy saved(editor, &DraftEditorPage::saved);
        editor->save();
        QVERIFY(saved.wait(30000));
        QCOMPARE(saved.first().at(0).value<SendOutcome>(), SendOutcome::queued);
        // A queued save counts as saved for the editor: the text is kept in the local store, so
        // there is nothing left to warn about.
        QVERIFY(!editor->dirty());
        // Scoring and uploading go to the draft whose text was just saved, archiving to the other
        // one. With the editor's save that makes four queued actions.
        for (auto [draft, action] : {std::pair{editedDraft, &DraftActionsBar::score},
                                     std::pair{editedDraft, &DraftActionsBar::uploadMedia},
                                     std::pair{archivedDraft, &DraftActionsBar::archive}}) {
            auto* bar = new DraftActionsBar(*f.context, draft, &page);
            bar->setPrompts(answering(clip));
            QSignalSpy acted(bar, &DraftActionsBar::acted);
            (bar->*action)();
            QVERIFY(acted.wait(30000));
            QCOMPARE(acted.first().at(1).value<SendOutcome>(), SendOutcome::queued);
        }
        QStringList types;
        for (const auto& a : f.state->localStore()->getPendingActions()) types << a.type;
        // The queue keeps the order in which the changes were made, so the text save stands ahead
        // of the score for the same draft.
        QCOMPARE(types, (QStringList{"saveDraft", "scoreDraft", "uploadMedia", "archiveDraft"}));
        // The upload waits on a copy, so the original may go.
        QVERIFY(QFile::remove(clip));

        // The same port as before, so the client reconnects without new settings. No action is
        // triggered by the test from here on; the queue has to drain by itself.
        f.server.start(port);
        QTRY_VERIFY_WITH_TIMEOUT(f.state->localStore()->pendingCount() == 0, 60000);
        // An empty queue alone does not prove delivery, so the effect of each of the four actions
        // is checked on the server.
        const QJsonObject after = serverDraft(f, edited);
        QVERIFY(after.value("content").toString().contains("Offline paragraph."));
        QVERIFY(after.value("is_scored").toBool());
        QVERIFY(after.value("has_media").toBool());
        QVERIFY(serverDraft(f, archived).isEmpty());
        // The kept copy went with the replay.
        QVERIFY(QDir(f.state->localStore()->folder() + "/uploads").isEmpty());
    }

    void searchFindsTextThroughTheServerAndTitlesOffline() {
        ClientFixture f;
        const quint16 port = f.server.port();
        // The searched word is in neither title, so a match on it can come only from the draft's
        // text.
        const QString hidden = makeDraft(f, "Plain title");
        QJsonObject d = serverDraft(f, hidden);
        // The request carries the whole content, so the new line is appended to the text read back
        // from the server instead of replacing it.
        f.post("/api/drafts/save",
               {{"filename", hidden},
                {"content", d.value("content").toString() + "\nThe zanzibar spice route.\n"}});
        makeDraft(f, "Other idea");
        f.start();
        ui::DraftsView view(*f.context);
        view.resize(1000, 700);
        view.show();
        // Both rows must be there first; otherwise the single row expected later could come from a
        // list still loading and not from the filter.
        QTRY_VERIFY_WITH_TIMEOUT(!view.loading() && view.model()->rowCount() == 2, 30000);
        view.searchField()->setText("zanzibar");
        // The list's own match (title and tags) finds nothing; the server's search finds the text.
        QTRY_VERIFY_WITH_TIMEOUT(view.serverMatches().has_value(), 30000);
        // The rows are polled separately, as the filtered list may follow the arrival of the
        // matches.
        QTRY_COMPARE_WITH_TIMEOUT(view.model()->rowCount(), 1, 30000);
        QCOMPARE(view.model()->draftAt(0).value("filename").toString(), hidden);

        f.server.stop();
        QTRY_VERIFY_WITH_TIMEOUT(
            f.state->connectionStatus()->value() == services::ConnectionStatus::disconnected,
            30000);
        // Lower case on purpose: "other" has to find the title "Other idea" in the cached list.
        view.searchField()->setText("other");
        // A fixed wait, because the expected result is that nothing changes and there is no state
        // to poll for.
        QTest::qWait(600);  // the server search fails; the cached list's match stays
        // The matches for "zanzibar" must be gone too; kept, they would filter the new search by
        // the old result.
        QVERIFY(!view.serverMatches().has_value());
        QCOMPARE(view.model()->rowCount(), 1);
        QCOMPARE(view.model()->draftAt(0).value("title").toString(), QStringLiteral("Other idea"));
        Q_UNUSED(port);
    }
};

QTEST_MAIN(DraftChangesTest)
#include "draft_changes_test.moc"
