// The list–detail frame shared by the drafts and jobs views: a list column (heading row with a
// refresh button, the view's own controls, then the list area showing a spinner, an empty state
// or the list) and, from 700 pixels of view width, a one-pixel divider and a detail pane beside
// it. Below that the list fills the view, rows can be swiped and a tapped row opens a page.
#pragma once

#include <QAbstractItemDelegate>
#include <QAbstractItemModel>
#include <QHBoxLayout>
#include <QStackedLayout>
#include <QStringList>
#include <QVBoxLayout>
#include <memory>

#include "ui/views/client_view.h"

namespace zephra::ui {

class ChipRow;
class SwipeListView;

class ListDetailView : public ClientView {
    Q_OBJECT
  public:
    static constexpr int sideBySideWidth = 700;

    // The list column's width beside the detail: `fraction` of the view, kept in [min, max].
    struct ColumnShape {
        double fraction;
        int minWidth;
        int maxWidth;
    };

    bool narrow() const { return narrow_; }
    // Waiting for the holder's first value, or for the whole list after a refresh.
    bool loading() const;
    int listWidth() const;
    SwipeListView* listView() const { return list_; }
    QWidget* detailPane() const { return detailHost_; }

    void refresh() override;
    // Taps the row (as a click or Enter would).
    virtual void tapRow(int row) = 0;
    // Opens the actions sheet of the row (as a finished swipe would).
    virtual void openRowActions(int row) = 0;

  signals:
    // The list area shows a new state (loading, loaded, empty).
    void listUpdated();

  protected:
    // `placeholder` is the muted hint shown in the detail pane while nothing is selected.
    ListDetailView(ClientContext& context, ColumnShape shape, const QString& placeholder,
                   QWidget* parent = nullptr);

    // The heading row (icon in the accent colour, bold title, refresh button at the right).
    // Returns the row so a view can add its own items before the refresh button.
    QHBoxLayout* addHeading(const QString& icon, const QString& title);
    // The column's layout: views add their controls between the heading and the list area.
    QVBoxLayout* column() const { return column_; }
    // The row of status chips (`values` shown as `labels`); choosing one sets statusFilter()
    // and reloads. "All" is selected at first.
    ChipRow* addStatusChips(const QStringList& values, const QStringList& labels);
    const QString& statusFilter() const { return statusFilter_; }
    // Adds a divider and the list area below what the view added: a list named `objectName`
    // over `model`, drawn by `delegate`, with `empty` shown when nothing is listed.
    SwipeListView* addListArea(const QString& objectName, QAbstractItemModel* model,
                               QAbstractItemDelegate* delegate, QWidget* empty);
    // Watches the holder: every published value reloads the list through reload().
    void watch(std::shared_ptr<services::FetchHolder> holder);
    services::FetchHolder& holder() const { return *holder_; }
    // Shows the spinner while loading, else the empty state (when `rows` is 0 and the holder's
    // list is whole) or the list.
    void showListState(int rows);
    // Replaces the detail pane's content: `detail`, or the placeholder when null.
    void showDetail(QWidget* detail);

    // Fills the list from the holder's value.
    virtual void reload() = 0;
    // The detail of the current selection (null when none), asked for when the side-by-side
    // layout appears.
    virtual QWidget* makeDetail() = 0;

    void resizeEvent(QResizeEvent* event) override;

  private:
    void _applyLayout();

    ColumnShape shape_;
    QString statusFilter_ = QStringLiteral("All");
    std::shared_ptr<services::FetchHolder> holder_;
    bool refreshing_ = false;
    bool narrow_ = false;
    QWidget* listColumn_;
    QVBoxLayout* column_;
    QWidget* divider_;
    QWidget* detailHost_;
    QStackedLayout* detailStack_;
    QWidget* placeholder_;
    QStackedLayout* area_ = nullptr;
    QWidget* spinner_ = nullptr;
    QWidget* empty_ = nullptr;
    SwipeListView* list_ = nullptr;
};

}  // namespace zephra::ui
