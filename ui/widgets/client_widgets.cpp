#include "ui/widgets/client_widgets.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/widgets/flow_layout.h"
#include "ui/widgets/style.h"

namespace zephra::ui {

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setProperty("divider", "true");
    line->setFixedHeight(1);
    return line;
}

QFrame* verticalDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setProperty("vdivider", "true");
    line->setFixedWidth(1);
    return line;
}

QLabel* badge(const QString& text, const QString& tone, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setProperty("badge", tone);
    // Stops a layout from stretching the badge beyond its text.
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

void setBadgeTone(QLabel* label, const QString& tone) {
    // A plain setProperty() would not be enough: property selectors are not evaluated again by
    // themselves once a widget has been styled.
    setStyleProp(label, "badge", tone);
}

QFrame* tintedFrame(const QString& tone, QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setProperty("tint", tone);
    return frame;
}

QFrame* boxFrame(const QString& tone, QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setProperty("box", tone);
    return frame;
}

QWidget* emptyState(const QString& icon, const QString& message, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 24, 0, 24);
    // Neither label is given a parent here; adding them to the column hands them to the box.
    column->addWidget(iconLabel(icon, 48, QStringLiteral("muted")), 0, Qt::AlignHCenter);
    auto* text = textLabel(message, {}, QStringLiteral("muted"));
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    return box;
}

QFrame* card(QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setProperty("card", "true");
    return frame;
}

QScrollArea* scrollColumn(QWidget* content, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    // Makes the content follow the area's width. Without it, wider content would be cut off with
    // no horizontal bar to reach it.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(content);
    return area;
}

ChipRow::ChipRow(const QStringList& values, const QStringList& labels, QWidget* parent)
    : QScrollArea(parent), values_(values) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // Chips that do not fit on one line go on to the next: on a narrow view every chip stays in
    // sight instead of being cut off at the edge.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget();
    flow_ = new FlowLayout(inner, 6);
    flow_->setContentsMargins(0, 2, 0, 2);
    for (int i = 0; i < values.size(); ++i) {
        auto* chip = new QPushButton(labels.value(i), inner);
        chip->setProperty("chip", "plain");
        chip->setCursor(Qt::PointingHandCursor);
        chip->setObjectName(QStringLiteral("chip_") + values[i]);
        connect(chip, &QPushButton::clicked, this, [this, value = values[i]] {
            setSelected(value);
            emit chosen(value);
        });
        chips_ << chip;
        flow_->addWidget(chip);
    }
    setWidget(inner);
    _fitHeight();
}

void ChipRow::_fitHeight() {
    const int width = std::max(1, viewport()->width());
    setFixedHeight(flow_->heightForWidth(width) + 4);
}

void ChipRow::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // Fixing the height can cause another resize, but the width is then unchanged, so the same
    // height results and it settles.
    _fitHeight();
}

// A value that matches no chip is still stored and leaves every chip plain, which serves to clear
// the selection.
void ChipRow::setSelected(const QString& value) {
    selected_ = value;
    for (int i = 0; i < chips_.size(); ++i) {
        const bool on = values_[i] == value;
        // The old mark is stripped first, so selecting a chip twice does not stack marks. Every
        // occurrence goes, so a label cannot contain the mark itself.
        const QString label = chips_[i]->text().remove(QStringLiteral("✓ "));
        chips_[i]->setText(on ? QStringLiteral("✓ ") + label : label);
        setStyleProp(chips_[i], "chip", on ? QStringLiteral("selected") : QStringLiteral("plain"));
    }
}

// Returns null for an unknown value, so callers must check.
QPushButton* ChipRow::chip(const QString& value) const {
    const int index = static_cast<int>(values_.indexOf(value));
    return index < 0 ? nullptr : chips_[index];
}

}  // namespace zephra::ui
