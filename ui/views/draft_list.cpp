/*
 * Filters draft records, serves the kept ones as model rows and paints each row by hand. setDrafts
 * runs filterDrafts and copies the matching objects into rows_, data hands them out through roles,
 * and the delegate reads them back through DraftRole and SelectedRole, so it holds no draft of its
 * own. The selection is kept as a filename instead of a row number, so it still fits after a reset
 * that reorders or drops rows.
 */
#include "ui/views/draft_list.h"

#include <QFontMetrics>
#include <QJsonValue>
#include <QPainter>

#include "ui/views/list_paint.h"
#include "ui/views/status_looks.h"

namespace zephra::ui {

namespace {

// The tags are joined with a space, so a query can span two neighbours: tags "red" and "fox" match
// "red f". Without tags the result is empty text.
QString tagsText(const QJsonObject& draft) {
    QStringList tags;
    for (const QJsonValue& tag : draft.value("tags").toArray()) tags << tag.toString();
    return tags.join(QLatin1Char(' '));
}

}  // namespace

// Only a missing or non-string title is replaced; an empty string comes back as it is.
QString draftTitle(const QJsonObject& draft) {
    const QJsonValue title = draft.value("title");
    return title.isString() ? title.toString() : QStringLiteral("Untitled");
}

QString draftStatus(const QJsonObject& draft) {
    const QJsonValue status = draft.value("status");
    return status.isString() ? status.toString() : QStringLiteral("Draft");
}

// The result holds ascending indices into `drafts`, so the caller fetches the records from the
// same array. "All" is compared with exact case, while a status ignores case: "review" keeps
// "Review".
QList<int> filterDrafts(const QJsonArray& drafts, const QString& statusFilter,
                        const QString& searchQuery) {
    QList<int> kept;
    const QString wantedStatus = statusFilter.toLower();
    const QString query = searchQuery.toLower();
    for (int i = 0; i < drafts.size(); ++i) {
        const QJsonObject draft = drafts[i].toObject();
        if (statusFilter != QLatin1String("All")) {
            // A draft without a status never matches a status filter.
            const QJsonValue status = draft.value("status");
            if (!status.isString() || status.toString().toLower() != wantedStatus) continue;
        }
        if (!query.isEmpty()) {
            // A missing title counts as empty text here, not as the "Untitled" that the row shows.
            const bool inTitle = draft.value("title").toString().toLower().contains(query);
            if (!inTitle && !tagsText(draft).toLower().contains(query)) continue;
        }
        kept << i;
    }
    return kept;
}

// The reset makes a view drop its current index, so a caller that wants to keep the focused row
// has to find and set it again afterwards.
void DraftListModel::setDrafts(const QJsonArray& drafts, const QString& statusFilter,
                               const QString& searchQuery) {
    beginResetModel();
    rows_.clear();
    const QList<int> kept = filterDrafts(drafts, statusFilter, searchQuery);
    rows_.reserve(static_cast<size_t>(kept.size()));
    for (int i : kept) rows_.push_back(drafts[i].toObject());
    endResetModel();
}

void DraftListModel::setSelectedFilename(const QString& filename) {
    selected_ = filename;
    // Both the old and the new selected row must be repainted, so the whole range is announced. An
    // empty model has no last row to name, hence the test.
    if (!rows_.empty()) emit dataChanged(index(0), index(rowCount() - 1), {SelectedRole});
}

int DraftListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant DraftListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const QJsonObject& draft = rows_[static_cast<size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return draftTitle(draft);
        case DraftRole:
            return draft;
        case SelectedRole:
            // Qt compares a null and an empty string as equal. Without the null test, rows with no
            // filename would show as selected while nothing is.
            return !selected_.isNull() && draft.value("filename").toString() == selected_;
        default:
            return {};
    }
}

// Paint uses 8 pixels above, two text lines and a gap of 4, which leaves 8 below. A line of 16
// gives 52; a line of 12 would give 44 and is raised to 48.
QSize DraftDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const int line = QFontMetrics(option.font).height();
    return {200, std::max(48, line * 2 + 20)};
}

void DraftDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
    QPainter& p = *painter;
    const OrreryColors& c = colors();
    const QJsonObject draft = index.data(DraftListModel::DraftRole).toJsonObject();
    const int shift = paintSwipe(p, option, index, QStringLiteral("more_horiz"),
                                 QStringLiteral("Actions"), QStringLiteral("accent"));
    // Everything below is placed from this shifted rectangle, so the whole row moves with the
    // swipe.
    const QRect rect = option.rect.translated(shift, 0);
    drawRowBackground(p, rect, c, index.data(DraftListModel::SelectedRole).toBool(),
                      option.state & QStyle::State_HasFocus);
    const QFontMetrics metrics(option.font);
    const int line = metrics.height();
    const int top = rect.top() + 8;
    // A cursor that moves left as marks are drawn. From 300, a count 8 wide moves it to 290, the
    // media icon to 270 and the star to 250; the title then ends 4 pixels before it.
    int right = rect.right() - 12;
    p.save();
    // Right end of the first line: media count, then the star before it.
    if (draft.value("has_media").toBool()) {
        const QString count = QString::number(draft.value("media_count").toInt());
        const int w = metrics.horizontalAdvance(count);
        p.setPen(c.textMuted);
        p.drawText(QRect(right - w, top, w, line), Qt::AlignVCenter, count);
        right -= w + 2;
        drawIcon(p, QRect(right - 16, top, 16, line), QStringLiteral("perm_media"), c.textMuted,
                 14);
        right -= 20;
    }
    if (draft.value("is_scored").toBool()) {
        drawIcon(p, QRect(right - 16, top, 16, line), QStringLiteral("star"), c.warning, 16);
        right -= 20;
    }
    QFont titleFont = option.font;
    titleFont.setWeight(QFont::Medium);
    p.setFont(titleFont);
    p.setPen(c.text);
    const QRect titleRect(rect.left() + 12, top, right - rect.left() - 16, line);
    p.drawText(
        titleRect, Qt::AlignVCenter | Qt::AlignLeft,
        QFontMetrics(titleFont).elidedText(draftTitle(draft), Qt::ElideRight, titleRect.width()));
    const bool waiting = draft.value("pending").toBool();
    const QString status = waiting ? QStringLiteral("Waiting to sync") : draftStatus(draft);
    // The vertical centre of the second line: with top 8 and a line of 16 it is 36, and the date's
    // box runs from 28 to 44.
    const int secondY = top + line + 4 + line / 2;
    const int badgeWidth =
        drawBadge(p, option.font, rect.left() + 12, secondY, status,
                  waiting ? c.warning : toneColor(c, draftStatusTone(status)), 3, c);
    const QString date = draft.value("date").toString();
    if (!date.isEmpty()) {
        p.setFont(option.font);
        p.setPen(c.textMuted);
        p.drawText(QRect(rect.left() + 20 + badgeWidth, secondY - line / 2, 200, line),
                   Qt::AlignVCenter | Qt::AlignLeft, date);
    }
    p.restore();
}

}  // namespace zephra::ui
