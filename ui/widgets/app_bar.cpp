/*
 * Lays out a fixed-height bar as one grid row: a container for leading buttons, the title, and a
 * container for actions. Both button methods share one helper and return the button unconnected,
 * so the caller attaches its behaviour. Stretches placed in the side rows by the constructor
 * decide which edge later widgets settle against.
 */
#include "ui/widgets/app_bar.h"

#include <QGridLayout>

#include "ui/widgets/style.h"

namespace zephra::ui {

namespace {
QToolButton* iconAction(const QString& icon, const QString& tooltip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    // The icon name is the button's text, so the accessible name is set separately to let
    // assistive tools read the tooltip instead.
    button->setText(icon);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setProperty("appBarAction", "true");
    button->setProperty("glyphSize", "24");
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRaise(true);
    return button;
}
}  // namespace

AppBar::AppBar(const QString& title, QWidget* parent) : QWidget(parent) {
    setProperty("appBar", "true");
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedHeight(56);
    // A three-column grid keeps the title centred whatever the sides hold.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 4, 8, 4);
    auto* left = new QWidget(this);
    auto* right = new QWidget(this);
    leading_ = new QHBoxLayout(left);
    actions_ = new QHBoxLayout(right);
    leading_->setContentsMargins(0, 0, 0, 0);
    actions_->setContentsMargins(0, 0, 0, 0);
    actions_->setSpacing(2);
    // Buttons are later inserted at index 0, ahead of this stretch, which keeps them at the left
    // edge.
    leading_->addStretch(1);
    leading_->insertStretch(0, 0);
    // Added before any action, so widgets appended later follow the stretch and are pushed to the
    // right edge.
    actions_->addStretch(1);
    title_ = textLabel(title, QStringLiteral("appBarTitle"), {}, this);
    title_->setAlignment(Qt::AlignCenter);
    grid->addWidget(left, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(title_, 0, 1, Qt::AlignCenter);
    grid->addWidget(right, 0, 2, Qt::AlignRight | Qt::AlignVCenter);
    // Only the outer columns stretch, and by equal factors, so spare width is shared evenly around
    // the title.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);
}

QToolButton* AppBar::setLeading(const QString& icon, const QString& tooltip) {
    auto* button = iconAction(icon, tooltip, this);
    leading_->insertWidget(0, button);
    return button;
}

QToolButton* AppBar::addAction(const QString& icon, const QString& tooltip) {
    auto* button = iconAction(icon, tooltip, this);
    actions_->addWidget(button);
    return button;
}

// Adding to the layout reparents the widget into the right-hand container, which then owns it.
void AppBar::addActionWidget(QWidget* widget) {
    actions_->addWidget(widget);
}

}  // namespace zephra::ui
