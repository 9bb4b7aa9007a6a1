// DraftsView: browse the server's drafts. A list column (refresh, search, status chips, the list)
// and, from 700 pixels of width, the selected draft beside it; below that the list alone, a draft
// opening as a page of its own and rows swiping open their actions.
#pragma once

#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QStackedLayout>
#include <memory>
#include <optional>

#include "ui/views/client_view.h"

namespace zephra::ui {

class ChipRow;
class DraftDelegate;
class DraftListModel;
class SwipeListView;

class DraftsView : public ClientView {
    Q_OBJECT
  public:
    static constexpr int sideBySideWidth = 700;

    explicit DraftsView(ClientContext& context, QWidget* parent = nullptr);

    void refresh() override;
    void focusPrimary() override;

    bool narrow() const { return narrow_; }
    bool loading() const;
    int listWidth() const;
    DraftListModel* model() const { return model_; }
    SwipeListView* listView() const { return list_; }
    QLineEdit* searchField() const { return search_; }
    ChipRow* chips() const { return chips_; }
    std::optional<QJsonObject> selectedDraft() const { return selected_; }
    QWidget* detailPane() const { return detailHost_; }
    // Taps the row (as a click or Enter would).
    void tapRow(int row);
    // Opens the actions sheet of the row (as a finished swipe would).
    void openRowActions(int row);

  signals:
    // The list area shows a new state (loading, loaded, empty).
    void listUpdated();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void _applyLayout();
    void _reload();
    void _showDetail();

    std::shared_ptr<services::FetchHolder> holder_;
    bool refreshing_ = false;
    bool narrow_ = false;
    QString searchQuery_;
    QString statusFilter_ = QStringLiteral("All");
    std::optional<QJsonObject> selected_;
    QWidget* listColumn_;
    QWidget* divider_;
    QWidget* detailHost_;
    QStackedLayout* detailStack_;
    QWidget* placeholder_;
    QLineEdit* search_;
    ChipRow* chips_;
    QStackedLayout* area_;
    QWidget* spinner_;
    QWidget* empty_;
    SwipeListView* list_;
    DraftListModel* model_;
    DraftDelegate* delegate_;
};

}  // namespace zephra::ui
