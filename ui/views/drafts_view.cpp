/*
 * Keeps the drafts list, its search and its detail in step with the client's state. A text change,
 * a server answer or a change of the offline queue leads to reload, which merges queued captures,
 * held drafts and server matches into one array for the model. Text takes two paths: the local
 * match at once, then a delayed search whose answer counts only while the text is unchanged.
 * Tapping a row copies its draft into selected_, from which the detail pane or page is built, so
 * selected_ has to be set first.
 */
#include "ui/views/drafts_view.h"

#include <QScrollBar>
#include <QSet>
#include <QVBoxLayout>

#include "services/api_client.h"
#include "services/local_store.h"
#include "ui/views/draft_commands.h"
#include "ui/views/draft_detail.h"
#include "ui/views/draft_list.h"
#include "ui/views/status_looks.h"
#include "ui/views/swipe_list_view.h"
#include "ui/widgets/action_sheet.h"
#include "ui/widgets/client_widgets.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/style.h"

namespace zephra::ui {

DraftsView::DraftsView(ClientContext& context, QWidget* parent)
    : ListDetailView(context, {0.35, 280, 420}, QStringLiteral("Select a draft to view"), parent) {
    setObjectName(QStringLiteral("draftsView"));
    addHeading(QStringLiteral("description"), QStringLiteral("Drafts"));
    search_ = new QLineEdit();
    search_->setObjectName(QStringLiteral("searchField"));
    search_->setPlaceholderText(QStringLiteral("Search drafts..."));
    search_->setClearButtonEnabled(true);
    auto* searchRow = new QHBoxLayout();
    searchRow->addWidget(iconLabel(QStringLiteral("search"), 20, QStringLiteral("muted")));
    searchRow->addWidget(search_, 1);
    column()->addLayout(searchRow);
    const QStringList statuses{"All", "Draft", "Review", "Approved", "Rejected"};
    chips_ = addStatusChips(statuses, statuses);
    model_ = new DraftListModel(this);
    delegate_ = new DraftDelegate(context_.theme, this);
    addListArea(QStringLiteral("draftList"), model_, delegate_,
                emptyState(QStringLiteral("search_off"), QStringLiteral("No matching drafts")));

    // Typing filters the list at once by title and tags; a moment later the server's full-text
    // search adds the drafts whose text matches.
    searchDelay_ = new QTimer(this);
    // Each start() on a running timer begins the wait again, so a request goes out 250 ms after
    // the last change and not once per key.
    searchDelay_->setSingleShot(true);
    searchDelay_->setInterval(250);
    connect(searchDelay_, &QTimer::timeout, this, &DraftsView::_searchServer);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        searchQuery_ = text;
        // Dropped before the reload, or the matches of the previous text would be listed under the
        // new one.
        serverMatches_.reset();
        reload();
        if (!text.trimmed().isEmpty()) searchDelay_->start();
    });

    watch(context_.state.drafts());
    // Queued captures are rows of this list, so a change in the queue's count has to rebuild it.
    connect(context_.state.pendingCount(), &services::PendingCountHolder::changed, this,
            &DraftsView::reload);
    // The first fill comes last because reload needs the model, the list view and the search state
    // set up above.
    reload();
}

// A missing store, an empty queue and a store that throws all give an empty array, so the caller
// needs no error path. The count is asked first, which spares reading the actions when nothing
// waits.
QJsonArray pendingCaptures(services::LocalStore* store) {
    QJsonArray drafts;
    if (!store) return drafts;
    QList<services::PendingAction> actions;
    try {
        if (store->pendingCount() == 0) return drafts;
        actions = store->getPendingActions();
    } catch (const std::exception&) {
        return drafts;  // a store that failed to open holds nothing to show
    }
    // Newest first, as the server lists its drafts.
    for (auto it = actions.crbegin(); it != actions.crend(); ++it) {
        if (it->type != QLatin1String("createDraft")) continue;
        const QJsonObject& p = it->payload;
        QJsonArray tags;
        // The payload holds the tags as one comma-separated string, while a draft record holds an
        // array. " a, ,b" becomes "a" and "b": parts are trimmed and blank ones dropped.
        for (const QString& tag : p.value("tags").toString().split(',', Qt::SkipEmptyParts)) {
            if (!tag.trimmed().isEmpty()) tags.append(tag.trimmed());
        }
        // The empty filename marks a record that cannot be matched by name, which reload relies on
        // when it removes duplicates. The status "Draft" lets the capture pass that status filter
        // as well as "All".
        drafts.append(QJsonObject{{"filename", QString()},
                                  {"title", p.value("title").toString()},
                                  {"status", QStringLiteral("Draft")},
                                  {"date", it->createdAt.date().toString(Qt::ISODate)},
                                  {"tags", tags},
                                  {"content", p.value("content").toString()},
                                  {"pending", true}});
    }
    return drafts;
}

void DraftsView::_searchServer() {
    const QString query = searchQuery_.trimmed();
    // The timer can still be running from earlier text when the field has been emptied, so the
    // query is checked again here.
    if (query.isEmpty()) return;
    context_.state.apiClient()->search(
        query, 100, this, [this, query](const services::ApiResult<QJsonObject>& answer) {
            // An answer to an older text, or none (offline, no search on the server): the
            // list's own match stays.
            if (!answer.ok() || searchQuery_.trimmed() != query) return;
            QJsonArray drafts;
            for (const QJsonValue& hit : answer.value.value("results").toArray()) {
                const QJsonObject h = hit.toObject();
                if (h.value("kind").toString() != QLatin1String("draft")) continue;
                drafts.append(h.value("record").toObject());
            }
            // Set even when no hit was a draft. An empty array still differs from no answer:
            // reload then takes its merging branch and lists the local matches alone.
            serverMatches_ = drafts;
            reload();
        });
}

// Selecting the old text lets the next key replace it.
void DraftsView::focusPrimary() {
    search_->setFocus();
    search_->selectAll();
}

void DraftsView::reload() {
    // While loading, the model is left untouched and only the list's state is updated.
    if (loading()) {
        showListState(0);
        return;
    }
    SwipeListView* list = listView();
    // The focused row and the scroll position survive a reload (also the step from a long
    // listing's first drafts to the whole list).
    const QString current = list->currentIndex()
                                .data(DraftListModel::DraftRole)
                                .toJsonObject()
                                .value("filename")
                                .toString();
    // Like the focused filename, this has to be read before setDrafts, whose model reset clears
    // the view's position.
    const int scrolled = list->verticalScrollBar()->value();
    const QJsonArray waiting = pendingCaptures(context_.state.localStore());
    if (serverMatches_ && !searchQuery_.trimmed().isEmpty()) {
        // The server's matches, then what the list's own match finds besides them.
        QJsonArray all = *serverMatches_;
        QSet<QString> found;
        // Server matches come first and win over local copies of the same file. If the server
        // found a and b, and the local match finds a queued capture, b and c, the list becomes a,
        // b, the capture, c.
        for (const QJsonValue& d : all) found.insert(d.toObject().value("filename").toString());
        QJsonArray local = waiting;
        for (const QJsonValue& d : holder().list()) local.append(d);
        // Only the text is matched here; the status filter is applied once, to the merged array
        // below.
        for (int i : filterDrafts(local, QStringLiteral("All"), searchQuery_)) {
            const QJsonObject d = local.at(i).toObject();
            const QString name = d.value("filename").toString();
            // Captures share the empty filename, so comparing names would treat them as duplicates
            // of each other; they are added without that test.
            if (name.isEmpty() || !found.contains(name)) all.append(d);
        }
        // The search text is passed empty on purpose: a server match may have the words only in
        // its content, and the title and tag test would drop it again.
        model_->setDrafts(all, statusFilter(), QString());
    } else if (waiting.isEmpty()) {
        model_->setDrafts(holder().list(), statusFilter(), searchQuery_);
    } else {
        // Captures still in the offline queue come first, marked, until the replay sends them.
        QJsonArray all = waiting;
        for (const QJsonValue& d : holder().list()) all.append(d);
        model_->setDrafts(all, statusFilter(), searchQuery_);
    }
    // A null filename tells the model that nothing is selected.
    model_->setSelectedFilename(selected_ ? selected_->value("filename").toString() : QString());
    if (!current.isEmpty()) {
        // Row numbers may have changed, so the focused draft is found by filename. If the filter
        // dropped it, no row is made current.
        for (int r = 0; r < model_->rowCount(); ++r) {
            if (model_->draftAt(r).value("filename").toString() == current) {
                list->setCurrentIndex(model_->index(r));
                break;
            }
        }
    }
    // Comes after setCurrentIndex, which may scroll the view to bring the row into sight.
    list->verticalScrollBar()->setValue(scrolled);
    showListState(model_->rowCount());
}

void DraftsView::tapRow(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    // A copy taken now: a later refresh does not change what the detail shows.
    selected_ = model_->draftAt(row);
    // The mark goes by filename and the focus by row, so both are set. This happens before the
    // narrow branch returns, so it holds for either layout.
    model_->setSelectedFilename(selected_->value("filename").toString());
    listView()->setCurrentIndex(model_->index(row));
    if (narrow()) {
        if (auto* stack = pageStackOf(this)) {
            stack->push(new DraftDetailPage(*selected_, nullptr, &context_));
        }
        return;
    }
    showDetail(makeDetail());
}

// Returns null while nothing is selected. The pane is created without a parent, so the caller has
// to take it over; its two children belong to it, and the stretch of 1 gives the spare height to
// the detail.
QWidget* DraftsView::makeDetail() {
    if (!selected_) return nullptr;
    // The draft's changes above its text.
    auto* pane = new QWidget();
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new DraftActionsBar(context_, *selected_, pane));
    column->addWidget(new DraftDetail(*selected_, pane), 1);
    return pane;
}

void DraftsView::openRowActions(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    // The entries below capture this copy and not the row number, because a reload while the sheet
    // is open may put another draft in that row.
    const QJsonObject draft = model_->draftAt(row);
    auto* sheet = new ActionSheet(this, draftTitle(draft));
    // Each call makes a new sheet, so each is deleted when it closes.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->addEntry(QStringLiteral("visibility"), QStringLiteral("View Draft"),
                    QStringLiteral("accent"), [this, draft] {
                        if (auto* stack = pageStackOf(this))
                            stack->push(new DraftDetailPage(draft, nullptr, &context_));
                    });
    sheet->addEntry(QStringLiteral("share"), QStringLiteral("Share"), QStringLiteral("muted"),
                    [this, draft] { shareDraft(this, draft); });
    sheet->open();
}

}  // namespace zephra::ui
