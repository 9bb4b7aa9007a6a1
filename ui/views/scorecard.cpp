/*
 * Turns the score section of a Markdown text into a card of labelled bars. scorecardDisplay gets
 * ordered key and value pairs from parseScorecard, passes each value through scoreValue and hands
 * the number to a ScoreBar, while the label beside the bar keeps the original text. The parsing
 * functions are independent of any widget.
 */
#include "ui/views/scorecard.h"

#include <QGridLayout>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/widgets/client_widgets.h"
#include "ui/widgets/style.h"

namespace zephra::ui {

QList<QPair<QString, QString>> parseScorecard(const QString& content) {
    QList<QPair<QString, QString>> entries;
    const qsizetype start = content.indexOf(QLatin1String("## Scorecard"));
    if (start < 0) return entries;
    QString section = content.mid(start);
    // The space at the end of the pattern matters: a deeper heading such as "### Notes" does not
    // match, so its lines still belong to the section.
    const qsizetype next = section.indexOf(QLatin1String("\n## "), 1);
    if (next > 0) section = section.left(next);
    // Multiline mode lets $ match at each line end, so the value is the rest of the line: "-
    // **Impact** 7.5" gives "Impact" and "7.5". The expression is static so that it is built only
    // once.
    static const QRegularExpression line(QStringLiteral(R"(\*\*([^*]+)\*\*\s*(.+)$)"),
                                         QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(section); it.hasNext();) {
        const auto match = it.next();
        const QString key = match.captured(1).trimmed();
        const QString value = match.captured(2).trimmed();
        auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const auto& entry) { return entry.first == key; });
        if (found != entries.end()) {
            found->second = value;
        } else {
            entries.append({key, value});
        }
    }
    return entries;
}

// "7.5 points" gives 7.5, while text with two points, such as "1.2.3", is no number and gives 0.
double scoreValue(const QString& value) {
    QString digits;
    for (QChar ch : value) {
        if (ch.isDigit() || ch == QLatin1Char('.')) digits += ch;
    }
    bool ok = false;
    const double number = digits.toDouble(&ok);
    return ok ? number : 0.0;
}

ScoreBar::ScoreBar(double value, QWidget* parent) : QWidget(parent), value_(value) {
    setFixedSize(100, 6);
}

double ScoreBar::fraction() const {
    return std::clamp(value_ / 10.0, 0.0, 1.0);
}

void ScoreBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The theme builder puts the border colour in Mid and the accent in Highlight.
    p.setBrush(palette().color(QPalette::Mid));
    p.drawRoundedRect(rect(), 3, 3);
    // The cast rounds down: on a bar 100 pixels wide, 7.5 fills 75 pixels, and a value below 0.1
    // fills none, so only the track is drawn.
    const int filled = static_cast<int>(width() * fraction());
    if (filled > 0) {
        p.setBrush(palette().color(QPalette::Highlight));
        p.drawRoundedRect(QRect(0, 0, filled, height()), 3, 3);
    }
}

// Callers must check for nullptr before placing the result in a layout.
QFrame* scorecardDisplay(const QString& content, bool wide) {
    const auto entries = parseScorecard(content);
    if (entries.isEmpty()) return nullptr;
    auto* frame = card();
    frame->setObjectName(QStringLiteral("scorecard"));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(12, 12, 12, 12);
    column->addWidget(textLabel(QStringLiteral("Scorecard"), QStringLiteral("title")));
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    int row = 0;
    for (const auto& [key, value] : entries) {
        auto* bar = new ScoreBar(scoreValue(value));
        auto* number = textLabel(value);
        number->setStyleSheet(QStringLiteral("font-weight: 600;"));
        if (wide) {
            auto* name = textLabel(key, {}, QStringLiteral("muted"));
            name->setFixedWidth(140);
            grid->addWidget(name, row, 0);
            grid->addWidget(bar, row, 1, Qt::AlignVCenter);
            grid->addWidget(number, row, 2);
            ++row;
        } else {
            // The narrow form uses two grid rows per entry: the name across both columns, then the
            // bar with its number.
            grid->addWidget(textLabel(key, {}, QStringLiteral("muted")), row++, 0, 1, 2);
            // The ScoreBar constructor fixes the size, so both width limits must be changed before
            // the bar can grow with its column; the height stays at 6.
            bar->setMinimumWidth(100);
            bar->setMaximumWidth(QWIDGETSIZE_MAX);
            bar->setFixedHeight(6);
            bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            grid->addWidget(bar, row, 0);
            grid->addWidget(number, row++, 1);
        }
    }
    // In the wide form the empty column 3 takes the spare width and keeps the entries at the left;
    // in the narrow form the bar's own column takes it.
    grid->setColumnStretch(wide ? 3 : 0, 1);
    column->addLayout(grid);
    return frame;
}

}  // namespace zephra::ui
