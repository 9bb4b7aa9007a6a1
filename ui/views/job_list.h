// The jobs list of the jobs view: the status filter, the model over the filtered jobs and the
// delegate that paints one JobListItem per row (a spinning ring for a running job).
#pragma once

#include <QAbstractListModel>
#include <QJsonArray>
#include <QJsonObject>
#include <optional>
#include <vector>

#include "ui/views/swipe_list_view.h"

namespace zephra::ui {

// Indices of the jobs whose "status" equals `statusFilter` exactly ("All" keeps every job).
QList<int> filterJobs(const QJsonArray& jobs, const QString& statusFilter);
// A text member of a job record, "" when missing (numbers as their text).
QString jobText(const QJsonObject& job, const QString& key);
// The job's id when it is an integer.
std::optional<qint64> jobId(const QJsonObject& job);

class JobListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    enum Role { JobRole = Qt::UserRole + 1, SelectedRole };
    using QAbstractListModel::QAbstractListModel;

    void setJobs(const QJsonArray& jobs, const QString& statusFilter);
    void setSelectedId(std::optional<qint64> id);
    QJsonObject jobAt(int row) const { return rows_.at(static_cast<size_t>(row)); }
    bool hasRunning() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

  private:
    std::vector<QJsonObject> rows_;
    std::optional<qint64> selected_;
};

class JobDelegate : public ThemedDelegate {
    Q_OBJECT
  public:
    using ThemedDelegate::ThemedDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace zephra::ui
