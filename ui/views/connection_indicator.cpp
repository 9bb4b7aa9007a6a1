/*
 * Turns the connection flag, the sync state and a count into a Look, then hands its text and tone
 * to the widgets as text and style properties. Both badges do this in setStatus, which each
 * constructor calls once, so a badge starts out disconnected and idle instead of blank.
 */
#include "ui/views/connection_indicator.h"

#include <QHBoxLayout>

#include "ui/widgets/style.h"

namespace zephra::ui {

ConnectionIndicator::ConnectionIndicator(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("connectionIndicator"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(8);
    dot_ = new QLabel(this);
    dot_->setFixedSize(8, 8);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("connectionText"));
    text_->setStyleSheet(QStringLiteral("font-weight: 500;"));
    row->addWidget(dot_);
    row->addWidget(text_, 1);
    // Must come last: setStatus writes to both dot_ and text_.
    setStatus(false, services::SyncState::idle, 0);
}

void ConnectionIndicator::setStatus(bool isConnected, services::SyncState syncState, int n) {
    look_ = connectionIndicatorLook(isConnected, syncState, n);
    text_->setText(look_.text);
    setStyleProp(this, "tint", look_.tone);
    setStyleProp(text_, "tone", look_.tone);
    setStyleProp(dot_, "dot", look_.tone);
    // The radius is half of the fixed 8 pixel side, which turns the square label into a circle.
    dot_->setStyleSheet(QStringLiteral("border-width: 0; border-radius: 4px;"));
}

MiniConnectionDot::MiniConnectionDot(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("miniConnectionDot"));
    setFixedSize(14, 14);
    setStatus(false, services::SyncState::idle, 0);
}

void MiniConnectionDot::setStatus(bool isConnected, services::SyncState syncState, int n) {
    look_ = miniDotLook(isConnected, syncState, n);
    setToolTip(look_.text);
    setAccessibleName(look_.text);
    setStyleProp(this, "dot", look_.tone);
}

}  // namespace zephra::ui
