// The drafts list of the drafts view: the filter (status, then search), the model over the
// filtered drafts and the delegate that paints one DraftListItem per row (model/view, so ten
// thousand drafts cost one painted row each on screen, not one widget each).
#pragma once

#include <QAbstractListModel>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <vector>

#include "ui/views/swipe_list_view.h"

namespace zephra::ui {

// Indices of the drafts kept by the status filter ("All", or equal ignoring case) and then by
// the search text (title or space-joined tags contain it, ignoring case).
QList<int> filterDrafts(const QJsonArray& drafts, const QString& statusFilter,
                        const QString& searchQuery);

// Missing values as the screens show them.
QString draftTitle(const QJsonObject& draft);
QString draftStatus(const QJsonObject& draft);

class DraftListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    enum Role { DraftRole = Qt::UserRole + 1, SelectedRole };

    using QAbstractListModel::QAbstractListModel;

    void setDrafts(const QJsonArray& drafts, const QString& statusFilter,
                   const QString& searchQuery);
    void setSelectedFilename(const QString& filename);
    QJsonObject draftAt(int row) const { return rows_.at(static_cast<size_t>(row)); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

  private:
    std::vector<QJsonObject> rows_;
    QString selected_;
};

class DraftDelegate : public ThemedDelegate {
    Q_OBJECT
  public:
    using ThemedDelegate::ThemedDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace zephra::ui
