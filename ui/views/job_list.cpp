/*
 * Filters job records by status, serves the kept ones as model rows and paints each as an icon, up
 * to three text lines and a status badge. setJobs copies the matching objects into rows_, and the
 * delegate gets them back through JobRole and SelectedRole. jobText and jobId turn loosely typed
 * JSON members into text and an integer, so a missing or oddly typed member gives empty text or no
 * id instead of an error.
 */
#include "ui/views/job_list.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QPainter>
#include <cmath>

#include "ui/views/list_paint.h"
#include "ui/views/status_looks.h"

namespace zephra::ui {

// The comparison respects case, unlike the drafts' filter: "Running" does not keep a job whose
// status is "running". The indices ascend and point into `jobs`.
QList<int> filterJobs(const QJsonArray& jobs, const QString& statusFilter) {
    QList<int> kept;
    for (int i = 0; i < jobs.size(); ++i) {
        if (statusFilter == QLatin1String("All") ||
            jobs[i].toObject().value("status").toString() == statusFilter) {
            kept << i;
        }
    }
    return kept;
}

QString jobText(const QJsonObject& job, const QString& key) {
    const QJsonValue value = job.value(key);
    if (value.isString()) return value.toString();
    // JSON numbers are doubles. With 17 digits a whole number such as 1234567 stays "1234567",
    // where the default of 6 would give "1.23457e+06".
    if (value.isDouble()) return QString::number(value.toDouble(), 'g', 17);
    return {};
}

// 7 and 7.0 give 7, while 7.5, the string "7" and a missing id give no value.
std::optional<qint64> jobId(const QJsonObject& job) {
    const QJsonValue id = job.value("id");
    if (!id.isDouble()) return std::nullopt;
    const double number = id.toDouble();
    if (std::floor(number) != number) return std::nullopt;
    return static_cast<qint64>(number);
}

void JobListModel::setJobs(const QJsonArray& jobs, const QString& statusFilter) {
    beginResetModel();
    rows_.clear();
    for (int i : filterJobs(jobs, statusFilter)) rows_.push_back(jobs[i].toObject());
    endResetModel();
}

// Passing no value clears the selection. The whole range is announced, since both the old and the
// new row change their look.
void JobListModel::setSelectedId(std::optional<qint64> id) {
    selected_ = id;
    if (!rows_.empty()) emit dataChanged(index(0), index(rowCount() - 1), {SelectedRole});
}

// Looks at the filtered rows only, so a running job hidden by the status filter does not count.
bool JobListModel::hasRunning() const {
    for (const auto& job : rows_) {
        if (job.value("status").toString() == QLatin1String("running")) return true;
    }
    return false;
}

int JobListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant JobListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const QJsonObject& job = rows_[static_cast<size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return QStringLiteral("#%1 %2").arg(jobText(job, "id"), jobText(job, "type"));
        case JobRole:
            return job;
        case SelectedRole:
            // Two empty optionals compare equal, so without the has_value test jobs lacking an
            // integer id would show as selected while nothing is.
            return selected_.has_value() && jobId(job) == selected_;
        default:
            return {};
    }
}

// Three text lines with 8 pixels above and below: a line of 16 gives 64, and anything under 48 is
// raised to that. The height does not depend on which members a job has.
QSize JobDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const int line = QFontMetrics(option.font).height();
    return {200, std::max(48, line * 3 + 16)};
}

void JobDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const {
    QPainter& p = *painter;
    const OrreryColors& c = colors();
    const QJsonObject job = index.data(JobListModel::JobRole).toJsonObject();
    const QString status = jobText(job, "status");
    const int shift = paintSwipe(p, option, index, QStringLiteral("refresh"),
                                 QStringLiteral("Retry"), QStringLiteral("warning"));
    const QRect rect = option.rect.translated(shift, 0);
    drawRowBackground(p, rect, c, index.data(JobListModel::SelectedRole).toBool(),
                      option.state & QStyle::State_HasFocus);
    const QColor tone = toneColor(c, jobStatusTone(status));
    const QFontMetrics metrics(option.font);
    const int line = metrics.height();
    // The 24 pixel icon box starts at 10, so the text column at 44 leaves another 10 after it.
    const QRect iconRect(rect.left() + 10, rect.center().y() - 12, 24, 24);
    // The matching restore undoes the pen, font and render hint set below, so they do not leak
    // into the next row.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (status == QLatin1String("running")) {
        // A ring that turns once a second; the view repaints while a job runs.
        const int angle =
            static_cast<int>(QTime::currentTime().msecsSinceStartOfDay() % 1000) * 360 / 1000;
        p.setPen(QPen(c.accent, 2.5, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negative start
        // turns the ring clockwise. At 250 ms the angle is 90; the 270 degree span leaves a
        // quarter open, which makes the turning visible.
        p.drawArc(iconRect.adjusted(4, 4, -4, -4), -angle * 16, 270 * 16);
    } else {
        drawIcon(p, iconRect, jobStatusIcon(status), tone, 20);
    }
    // The status label at the right.
    QFont bold = option.font;
    bold.setWeight(QFont::DemiBold);
    // The width is needed before drawing, to place the badge's left edge and to limit the text. In
    // a row from 0 to 400 with a label 40 wide, the badge takes 52 and starts at 338, and the text
    // ends at 328.
    const int badgeWidth = QFontMetrics(bold).horizontalAdvance(status) + 12;
    drawBadge(p, option.font, rect.right() - 10 - badgeWidth, rect.center().y(), status, tone, 4,
              c);
    const int textLeft = rect.left() + 44;
    const int textWidth = rect.right() - 20 - badgeWidth - textLeft;
    QFont mono(QStringLiteral("monospace"));
    // pixelSize() is -1 for a font sized in points, so 13 stands in then.
    mono.setPixelSize(option.font.pixelSize() > 0 ? option.font.pixelSize() : 13);
    mono.setWeight(QFont::Medium);
    p.setFont(mono);
    p.setPen(c.text);
    const int top = rect.top() + 8;
    const QString heading = QStringLiteral("#%1 %2").arg(jobText(job, "id"), jobText(job, "type"));
    p.drawText(QRect(textLeft, top, textWidth, line), Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(mono).elidedText(heading, Qt::ElideRight, textWidth));
    p.setFont(option.font);
    p.setPen(c.textMuted);
    p.drawText(QRect(textLeft, top + line, textWidth, line), Qt::AlignVCenter | Qt::AlignLeft,
               metrics.elidedText(jobText(job, "idea"), Qt::ElideRight, textWidth));
    const QString created = jobText(job, "created_at");
    // Without a creation time the third line stays blank and the row keeps its height.
    if (!created.isEmpty()) {
        p.drawText(QRect(textLeft, top + 2 * line, textWidth, line),
                   Qt::AlignVCenter | Qt::AlignLeft, created);
    }
    p.restore();
}

}  // namespace zephra::ui
