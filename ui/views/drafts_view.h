// DraftsView: browse the server's drafts. A list column (refresh, search, status chips, the list)
// and, from 700 pixels of width, the selected draft beside it; below that the list alone, a draft
// opening as a page of its own and rows swiping open their actions.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QTimer>
#include <optional>

#include "ui/views/list_detail_view.h"

namespace zephra::services {
class LocalStore;
}

namespace zephra::ui {

// The drafts queued in the offline store and not yet sent ("createDraft" actions), newest first,
// as draft records marked "pending": true.
QJsonArray pendingCaptures(services::LocalStore* store);

class ChipRow;
class DraftDelegate;
class DraftListModel;

class DraftsView : public ListDetailView {
    Q_OBJECT
  public:
    explicit DraftsView(ClientContext& context, QWidget* parent = nullptr);

    void focusPrimary() override;

    DraftListModel* model() const { return model_; }
    QLineEdit* searchField() const { return search_; }
    ChipRow* chips() const { return chips_; }
    std::optional<QJsonObject> selectedDraft() const { return selected_; }
    void tapRow(int row) override;
    void openRowActions(int row) override;
    // The drafts the server's full-text search found for the current text (none until it
    // answered, or when it could not: then the list's own title and tag match is all there is).
    const std::optional<QJsonArray>& serverMatches() const { return serverMatches_; }

  protected:
    void reload() override;
    QWidget* makeDetail() override;

  private:
    void _searchServer();

    QString searchQuery_;
    std::optional<QJsonArray> serverMatches_;
    QTimer* searchDelay_;
    std::optional<QJsonObject> selected_;
    QLineEdit* search_;
    ChipRow* chips_;
    DraftListModel* model_;
    DraftDelegate* delegate_;
};

}  // namespace zephra::ui
