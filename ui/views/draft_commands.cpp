/*
 * Carries a draft change from a button or the editor to the server, and falls back to the local
 * queue when the server cannot be reached. Most changes go through sendOrQueue, which settles the
 * outcome, marks cached data stale, shows a message and then calls back. uploadMedia follows its
 * own path because a queued upload needs a copy of the file. DraftActionsBar reports outcomes
 * through its acted signal, while DraftEditorPage uses them to update its saved text and to decide
 * whether to close. Replies arrive through callbacks, so widgets are held by QPointer and checked
 * before use.
 */
#include "ui/views/draft_commands.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPointer>
#include <QShortcut>
#include <QUuid>
#include <QVBoxLayout>

#include "services/action_replay.h"
#include "services/api_client.h"
#include "services/local_store.h"
#include "ui/views/draft_list.h"
#include "ui/widgets/app_bar.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/style.h"

namespace zephra::ui {

namespace {

const QString kQueued = QStringLiteral("Saved locally — will sync when online");

// Gives the words that fit into "Could not %1: %2", so deleteDraft reads "Could not move to trash:
// ...". An unknown type is returned as it is.
QString verbOf(const QString& type) {
    if (type == QLatin1String("saveDraft")) return QStringLiteral("save");
    if (type == QLatin1String("scoreDraft")) return QStringLiteral("score");
    if (type == QLatin1String("promoteDraft")) return QStringLiteral("promote");
    if (type == QLatin1String("archiveDraft")) return QStringLiteral("archive");
    if (type == QLatin1String("deleteDraft")) return QStringLiteral("move to trash");
    if (type == QLatin1String("uploadMedia")) return QStringLiteral("upload");
    return type;
}

}  // namespace

// Only one ending is removed, and only in lower case: "plan.md" gives "plan", while "plan.MD"
// stays whole. A missing filename gives an empty string.
QString ideaOf(const QJsonObject& draft) {
    QString name = draft.value("filename").toString();
    if (name.endsWith(QLatin1String(".md"))) name.chop(3);
    return name;
}

// Tries the action once and maps the reply to one of three outcomes: no error is sent, an
// unreachable server is queued, and any other error is refused. A failure to store the action
// locally also counts as refused, since the change is then held nowhere.
void sendOrQueue(ClientContext& context, QWidget* page, const QString& type,
                 const QJsonObject& payload, const QString& doneText,
                 std::function<void(SendOutcome)> after) {
    // The callback holds the page only weakly and keeps its own copies of the action and texts, so
    // queueing and invalidation still happen when the page has been closed before the reply.
    QPointer<QWidget> target(page);
    services::ClientState* state = &context.state;
    const services::PendingAction action = services::PendingAction::create(type, payload);
    services::performAction(
        *state->apiClient(), action, state,
        [state, target, type, action, doneText, after](const services::ActionOutcome& outcome) {
            SendOutcome result = SendOutcome::sent;
            QString message = doneText;
            if (!outcome.ok()) {
                if (services::unreachable(*outcome.error)) {
                    try {
                        // The action that was just tried is queued, not a newly created one. The
                        // pending count is refreshed after it, so that it includes this entry, and
                        // the result becomes queued only once both calls have returned without
                        // throwing.
                        state->localStore()->enqueue(action);
                        state->pendingCount()->refresh();
                        result = SendOutcome::queued;
                        message = kQueued;
                    } catch (const std::exception& e) {
                        result = SendOutcome::refused;
                        message = QStringLiteral("Could not save locally: %1")
                                      .arg(QString::fromUtf8(e.what()));
                    }
                } else {
                    result = SendOutcome::refused;
                    // Both values go into one arg call, so a "%1" inside the error text is not
                    // mistaken for a placeholder.
                    message =
                        QStringLiteral("Could not %1: %2").arg(verbOf(type), outcome.error->text());
                }
            }
            // A refused change altered nothing, so the cached drafts and statistics stay valid.
            if (result != SendOutcome::refused) {
                state->invalidate(services::FetchHolder::Kind::drafts);
                state->invalidate(services::FetchHolder::Kind::stats);
            }
            // From here on the page is needed. This check must stay below the queueing and
            // invalidation, or closing the page early would lose the change.
            if (!target) return;
            showSnackBar(target, message);
            if (after) after(result);
        });
}

// The first string of each row is both the object name of its spin box and its key in scores(), so
// changing one changes the request. Each box starts at 5, so saving an untouched dialog sends five
// fives.
ScoreDialog::ScoreDialog(const QString& title, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Score Draft"));
    auto* column = new QVBoxLayout(this);
    column->addWidget(
        textLabel(QStringLiteral("Score \"%1\"").arg(title), QStringLiteral("title")));
    auto* form = new QFormLayout();
    const std::pair<const char*, const char*> rows[] = {{"ease", "Ease to Create"},
                                                        {"profitability", "Profitability"},
                                                        {"personal_want", "Personal Want"},
                                                        {"viral", "Viral Potential"},
                                                        {"utility", "Utility"}};
    for (const auto& [name, label] : rows) {
        auto* box = new QSpinBox(this);
        box->setObjectName(QString::fromLatin1(name));
        box->setRange(0, 10);
        box->setValue(5);
        form->addRow(QString::fromLatin1(label), box);
        fields_.append({QString::fromLatin1(name), box});
    }
    column->addLayout(form);
    auto* buttons = new QDialogButtonBox(this);
    // The roles decide which signal of the button box a click raises, and those signals close the
    // dialog as rejected or accepted.
    buttons->addButton(new IconButton({}, QStringLiteral("Cancel"), QStringLiteral("text")),
                       QDialogButtonBox::RejectRole);
    buttons->addButton(new IconButton(QStringLiteral("star"), QStringLiteral("Save Scores"),
                                      QStringLiteral("filled")),
                       QDialogButtonBox::AcceptRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
}

QJsonObject ScoreDialog::scores() const {
    QJsonObject out;
    for (const auto& [name, box] : fields_) out.insert(name, box->value());
    return out;
}

// Searches the rows by key, for example "viral", and returns null for a name that is not among
// them. The label shown to the user does not match.
QSpinBox* ScoreDialog::field(const QString& name) const {
    for (const auto& [n, box] : fields_) {
        if (n == name) return box;
    }
    return nullptr;
}

// The real dialogs behind the hooks. Each has its own way to say no: nullopt for scores, false for
// the trash question and an empty string for the file, and the methods that use them then send
// nothing.
DraftActionsBar::Prompts DraftActionsBar::defaultPrompts() {
    Prompts p;
    p.scores = [](QWidget* parent, const QString& title) -> std::optional<QJsonObject> {
        ScoreDialog dialog(title, parent);
        // Cancelling gives nullopt and not an empty object, so that score() can tell it apart from
        // an answer.
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.scores();
    };
    p.confirmTrash = [](QWidget* parent, const QString& title) {
        return QMessageBox::question(parent, QStringLiteral("Move to Trash?"),
                                     QStringLiteral("Move \"%1\" to the trash?").arg(title)) ==
               QMessageBox::Yes;
    };
    p.chooseFile = [](QWidget* parent) {
        return QFileDialog::getOpenFileName(parent, QStringLiteral("Upload media"));
    };
    return p;
}

// The bar works on its own copy of the draft but keeps only a reference to the context, which must
// therefore outlive it. The buttons come from a table of icon, label and method, so a new action
// needs one more row there.
DraftActionsBar::DraftActionsBar(ClientContext& context, const QJsonObject& draft, QWidget* parent)
    : QWidget(parent), context_(context), draft_(draft), prompts_(defaultPrompts()) {
    setObjectName(QStringLiteral("draftActions"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);
    const std::tuple<const char*, const char*, void (DraftActionsBar::*)()> buttons[] = {
        {"edit", "Edit", &DraftActionsBar::edit},
        {"star", "Score", &DraftActionsBar::score},
        {"inventory_2", "Promote", &DraftActionsBar::promote},
        {"archive", "Archive", &DraftActionsBar::archive},
        {"delete", "Trash", &DraftActionsBar::trash},
        {"upload_file", "Upload", &DraftActionsBar::uploadMedia}};
    for (const auto& [icon, label, slot] : buttons) {
        auto* button = new IconButton(QString::fromLatin1(icon), QString::fromLatin1(label),
                                      QStringLiteral("text"), this);
        connect(button, &QPushButton::clicked, this, slot);
        row->addWidget(button);
    }
    row->addStretch(1);
    // A draft still waiting in the offline queue has no file on the server yet.
    setEnabled(!draft_.value("filename").toString().isEmpty());
}

// Climbs the parents to the widget that sits directly in a PageStack, which is the whole page and
// not the bar or a pane within it. Outside a stack it gives the top-level window, so messages
// still have a place to appear.
QWidget* DraftActionsBar::_page() {
    for (QWidget* w = this; w; w = w->parentWidget()) {
        if (w->parentWidget() && qobject_cast<PageStack*>(w->parentWidget())) return w;
    }
    return window();
}

// The page can outlive the bar, so the bar is checked apart from it before the signal. Refusals
// are emitted too, which is why a listener has to look at the outcome and not just the type.
void DraftActionsBar::_send(const QString& type, const QJsonObject& payload,
                            const QString& doneText) {
    QPointer<DraftActionsBar> self(this);
    sendOrQueue(context_, _page(), type, payload, doneText, [self, type](SendOutcome outcome) {
        if (self) emit self->acted(type, outcome);
    });
}

// Opens the editor on top of the current page. This method emits no acted signal; the editor
// reports through its own saved signal.
void DraftActionsBar::edit() {
    if (auto* stack = pageStackOf(this)) stack->push(new DraftEditorPage(context_, draft_));
}

// Sends the filename with the scores nested under their own key, such as {"filename": "plan.md",
// "scores": {"ease": 5, ...}}.
void DraftActionsBar::score() {
    const auto scores = prompts_.scores(this, draftTitle(draft_));
    if (!scores) return;
    _send(QStringLiteral("scoreDraft"),
          {{"filename", draft_.value("filename")}, {"scores", *scores}},
          QStringLiteral("Scores saved"));
}

// Sent without a question first, as archive is; only trash asks for confirmation.
void DraftActionsBar::promote() {
    _send(QStringLiteral("promoteDraft"), {{"filename", draft_.value("filename")}},
          QStringLiteral("Promoted to a package"));
}

void DraftActionsBar::archive() {
    _send(QStringLiteral("archiveDraft"), {{"filename", draft_.value("filename")}},
          QStringLiteral("Draft archived"));
}

void DraftActionsBar::trash() {
    if (!prompts_.confirmTrash(this, draftTitle(draft_))) return;
    _send(QStringLiteral("deleteDraft"), {{"filename", draft_.value("filename")}},
          QStringLiteral("Moved to trash"));
}

// Does not use sendOrQueue because what is queued differs from what was tried: the queued payload
// points to a private copy of the file.
void DraftActionsBar::uploadMedia() {
    const QString chosen = prompts_.chooseFile(this);
    if (chosen.isEmpty()) return;
    const QFileInfo info(chosen);
    // The original file name travels apart from the path, so it survives when the path is later
    // replaced by the renamed copy.
    QJsonObject payload{{"idea", ideaOf(draft_)}, {"path", chosen}, {"name", info.fileName()}};
    // Sent at once when the server answers; otherwise a copy waits with the offline store, so
    // the queued upload does not depend on the original staying where it is.
    QPointer<DraftActionsBar> self(this);
    services::ClientState* state = &context_.state;
    services::performAction(
        *state->apiClient(), services::PendingAction::create("uploadMedia", payload), this,
        [self, state, payload, info](const services::ActionOutcome& outcome) {
            if (!self) return;
            QWidget* page = self->_page();
            if (outcome.ok()) {
                state->invalidate(services::FetchHolder::Kind::drafts);
                showSnackBar(page, QStringLiteral("Uploaded %1").arg(info.fileName()));
                emit self->acted(QStringLiteral("uploadMedia"), SendOutcome::sent);
                return;
            }
            // The server answered and said no, so the upload is not queued.
            if (!services::unreachable(*outcome.error)) {
                showSnackBar(page,
                             QStringLiteral("Could not upload: %1").arg(outcome.error->text()));
                emit self->acted(QStringLiteral("uploadMedia"), SendOutcome::refused);
                return;
            }
            try {
                const QString dir = state->localStore()->folder() + QStringLiteral("/uploads");
                // If the folder cannot be created, the copy below fails and the user is told
                // through the same catch block.
                QDir().mkpath(dir);
                // A fresh UUID goes in front of the name, so "cover.png" becomes
                // "{uuid}-cover.png". Two waiting uploads of files with the same name then do not
                // collide, which matters because QFile::copy does not overwrite an existing file.
                const QString copy = dir + QLatin1Char('/') +
                                     QUuid::createUuid().toString(QUuid::WithoutBraces) + '-' +
                                     info.fileName();
                if (!QFile::copy(info.absoluteFilePath(), copy)) {
                    // Thrown so that a failed copy and a failed enqueue end in the same message
                    // and the same refused outcome.
                    throw std::runtime_error("cannot copy the file for later");
                }
                QJsonObject kept = payload;
                // The copy exists before the action is queued, so a queued upload does not name a
                // file that was never written. The "kept" flag is set only on this version of the
                // payload.
                kept.insert("path", copy);
                kept.insert("kept", true);
                state->localStore()->enqueue(services::PendingAction::create("uploadMedia", kept));
                state->pendingCount()->refresh();
                showSnackBar(page, kQueued);
                emit self->acted(QStringLiteral("uploadMedia"), SendOutcome::queued);
            } catch (const std::exception& e) {
                showSnackBar(
                    page,
                    QStringLiteral("Could not save locally: %1").arg(QString::fromUtf8(e.what())));
                emit self->acted(QStringLiteral("uploadMedia"), SendOutcome::refused);
            }
        });
}

// saved_ holds the text last sent or queued, at first the draft's content, and dirty() compares
// the editor with it. The text is set before textChanged is connected, because the title is
// refreshed once at the end anyway.
DraftEditorPage::DraftEditorPage(ClientContext& context, const QJsonObject& draft, QWidget* parent)
    : QWidget(parent), context_(context), draft_(draft), saved_(draft.value("content").toString()) {
    setObjectName(QStringLiteral("draftEditorPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bar_ = new AppBar({}, this);
    bar_->setProperty("clientAppBar", "true");
    connect(bar_->setLeading(QStringLiteral("arrow_back"), QStringLiteral("Back")),
            &QToolButton::clicked, this, [this] { tryLeave(); });
    connect(bar_->addAction(QStringLiteral("save"), QStringLiteral("Save")), &QToolButton::clicked,
            this, &DraftEditorPage::save);
    column->addWidget(bar_);
    editor_ = new QPlainTextEdit(this);
    editor_->setObjectName(QStringLiteral("draftEditor"));
    editor_->setProperty("textStyle", "mono");
    editor_->setPlainText(saved_);
    column->addWidget(editor_, 1);
    auto* saveKey = new QShortcut(QKeySequence::Save, this);
    // Limits Ctrl+S to when the focus is on this page or a widget inside it, so it does not fire
    // from elsewhere in the window.
    saveKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(saveKey, &QShortcut::activated, this, &DraftEditorPage::save);
    connect(editor_, &QPlainTextEdit::textChanged, this, &DraftEditorPage::_refreshTitle);
    leave_ = [](QWidget* parent) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Unsaved changes"),
                        QStringLiteral("This draft has changes that are not saved."),
                        QMessageBox::NoButton, parent);
        auto* save = box.addButton(QStringLiteral("Save"), QMessageBox::AcceptRole);
        auto* discard = box.addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
        box.addButton(QStringLiteral("Keep editing"), QMessageBox::RejectRole);
        box.exec();
        if (box.clickedButton() == save) return LeaveChoice::save;
        if (box.clickedButton() == discard) return LeaveChoice::discard;
        // Closing the box in any other way also counts as keep editing, so the text is not dropped
        // by accident.
        return LeaveChoice::keepEditing;
    };
    _refreshTitle();
}

void DraftEditorPage::_refreshTitle() {
    // A dot after the title while there are unsaved changes.
    bar_->titleLabel()->setText(
        QStringLiteral("Edit: %1%2")
            .arg(draftTitle(draft_), dirty() ? QStringLiteral(" \u2022") : QString()));
}

void DraftEditorPage::save() {
    // The text is read once and the callback stores this same copy as saved. Anything typed while
    // the request is under way therefore still counts as unsaved.
    const QString text = editor_->toPlainText();
    QPointer<DraftEditorPage> self(this);
    sendOrQueue(context_, this, QStringLiteral("saveDraft"),
                {{"filename", draft_.value("filename")}, {"content", text}},
                QStringLiteral("Draft saved"), [self, text](SendOutcome outcome) {
                    if (!self) return;
                    // A queued save counts as saved, since the local store now holds the text.
                    // After a refusal saved_ stays as it was and the page remains dirty.
                    if (outcome != SendOutcome::refused) self->saved_ = text;
                    self->_refreshTitle();
                    emit self->saved(outcome);
                    // leaving_ is set by tryLeave when the user chose to save first. The page
                    // closes only here, once the text has been sent or queued, so a refusal does
                    // not throw it away.
                    if (self->leaving_ && outcome != SendOutcome::refused) {
                        if (auto* stack = pageStackOf(self)) stack->pop();
                    }
                });
}

// Returns true only when it leaves the page itself. After the choice to save it returns false,
// because closing is then left to the callback in save().
bool DraftEditorPage::tryLeave() {
    if (dirty()) {
        switch (leave_(this)) {
            case LeaveChoice::keepEditing:
                return false;
            case LeaveChoice::save:
                leaving_ = true;  // left once the save has been sent or queued
                save();
                return false;
            case LeaveChoice::discard:
                break;
        }
    }
    if (auto* stack = pageStackOf(this)) stack->pop();
    return true;
}

}  // namespace zephra::ui
