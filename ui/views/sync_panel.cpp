/*
 * Builds a card that shows the sync state, how many actions are waiting, and a line of text for
 * the first few of them. The constructor creates the fixed widgets, connects to the state and
 * pending-count holders, and then fills the card once through _refresh(). After that, a change in
 * either holder runs _refresh() again, which rereads the state and the queue and rebuilds the
 * lines from scratch. The "Sync now" button only starts the engine; the card changes when a holder
 * reports something new.
 */
#include "ui/views/sync_panel.h"

#include <QHBoxLayout>

#include "services/local_store.h"
#include "services/sync_engine.h"
#include "ui/widgets/client_widgets.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/style.h"

namespace zephra::ui {

namespace {

QString stateLine(std::optional<services::SyncState> state) {
    // A missing state reads as idle, so the panel says "Not synced yet". The switch has no
    // default, which lets compilers warn when an enumerator is added without a text.
    switch (state.value_or(services::SyncState::idle)) {
        case services::SyncState::idle:
            return QStringLiteral("Not synced yet");
        case services::SyncState::syncing:
            return QStringLiteral("Syncing...");
        case services::SyncState::synced:
            return QStringLiteral("Synced with the server");
        case services::SyncState::offline:
            return QStringLiteral("Offline — showing the last copy");
        case services::SyncState::disconnected:
            return QStringLiteral("Disconnected");
    }
    // Reached only if the value matches none of the enumerators above.
    return {};
}

}  // namespace

QString pendingActionText(const services::PendingAction& action) {
    const QJsonObject& p = action.payload;
    // A key that is absent or not a string gives an empty string, so the line then shows just its
    // prefix.
    auto text = [&p](const char* name) { return p.value(QLatin1String(name)).toString(); };
    if (action.type == QLatin1String("createDraft"))
        return QStringLiteral("Draft: ") + text("title");
    if (action.type == QLatin1String("ingest")) return QStringLiteral("Link: ") + text("url");
    if (action.type == QLatin1String("saveDraft"))
        return QStringLiteral("Edit: ") + text("filename");
    if (action.type == QLatin1String("scoreDraft"))
        return QStringLiteral("Score: ") + text("filename");
    if (action.type == QLatin1String("deleteDraft"))
        return QStringLiteral("Trash: ") + text("filename");
    if (action.type == QLatin1String("archiveDraft"))
        return QStringLiteral("Archive: ") + text("filename");
    if (action.type == QLatin1String("promoteDraft"))
        return QStringLiteral("Promote: ") + text("filename");
    if (action.type == QLatin1String("uploadMedia"))
        return QStringLiteral("Upload: ") + text("name");
    // An action type without a wording of its own is shown by its raw name, so it still gets a
    // line.
    return action.type;
}

SyncPanel::SyncPanel(ClientContext& context, QWidget* parent) : QFrame(parent), context_(context) {
    setObjectName(QStringLiteral("syncPanel"));
    setProperty("card", "true");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(4);
    auto* head = new QHBoxLayout();
    head->addWidget(iconLabel(QStringLiteral("sync"), 20, QStringLiteral("accent")));
    state_ = textLabel({}, QStringLiteral("title"));
    state_->setObjectName(QStringLiteral("syncState"));
    head->addWidget(state_, 1);
    syncNow_ = new IconButton(QStringLiteral("sync"), QStringLiteral("Sync now"),
                              QStringLiteral("outlined"), this);
    // The engine is looked up at each click, not stored. The lambda reads `context_`, a reference,
    // so the context must outlive the panel; passing `this` as receiver drops the connection when
    // the panel is destroyed.
    connect(syncNow_, &QPushButton::clicked, this,
            [this] { context_.state.syncEngine()->syncNow(); });
    head->addWidget(syncNow_);
    column->addLayout(head);
    count_ = textLabel({}, {}, QStringLiteral("muted"));
    count_->setObjectName(QStringLiteral("waitingCount"));
    column->addWidget(count_);
    lines_ = new QVBoxLayout();
    lines_->setSpacing(2);
    column->addLayout(lines_);
    connect(context_.state.syncState(), &services::SyncStateHolder::changed, this,
            &SyncPanel::_refresh);
    connect(context_.state.pendingCount(), &services::PendingCountHolder::changed, this,
            &SyncPanel::_refresh);
    // The labels start out empty and the signals report only later changes, so the first fill has
    // to be made here, once all the widgets exist.
    _refresh();
}

// Reads back the labels on display, not the queue. With 7 actions it returns six strings: five
// actions and the closing "and 2 more".
QStringList SyncPanel::waitingLines() const {
    QStringList out;
    for (int i = 0; i < lines_->count(); ++i) {
        if (auto* label = qobject_cast<QLabel*>(lines_->itemAt(i)->widget())) out << label->text();
    }
    return out;
}

void SyncPanel::_refresh() {
    state_->setText(stateLine(context_.state.syncState()->value()));
    // takeAt() only detaches the layout item and leaves its widget alive under the panel, so both
    // need deleting. The widget goes first because it is reached through the item.
    while (QLayoutItem* item = lines_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QList<services::PendingAction> actions;
    try {
        actions = context_.state.localStore()->getPendingActions();
    } catch (const std::exception&) {
    }
    // The count comes from the list just read, not from the pending-count holder, so the total and
    // the lines below always describe the same snapshot.
    const int n = static_cast<int>(actions.size());
    // Gives "1 action waiting to sync" for one and "3 actions waiting to sync" for three.
    count_->setText(n == 0 ? QStringLiteral("Nothing waiting to sync")
                           : QStringLiteral("%1 action%2 waiting to sync")
                                 .arg(n)
                                 .arg(n == 1 ? QString() : QStringLiteral("s")));
    // The first few, oldest first (the order they will be sent in).
    for (int i = 0; i < std::min(n, 5); ++i) {
        auto* line = textLabel(pendingActionText(actions[i]), QStringLiteral("small"));
        // Titles and links can be long; wrapping keeps one from forcing the panel wider.
        line->setWordWrap(true);
        lines_->addWidget(line);
    }
    // Exactly five actions fit without this line; it appears from the sixth, as "and 1 more".
    if (n > 5) {
        lines_->addWidget(textLabel(QStringLiteral("and %1 more").arg(n - 5),
                                    QStringLiteral("small"), QStringLiteral("muted")));
    }
}

}  // namespace zephra::ui
