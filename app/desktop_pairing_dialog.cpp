/*
 * Shows a pairing PIN with a countdown and a link that carries the same PIN. The constructor
 * builds the widgets with empty labels; showPin() fills them and starts a one-second timer, and
 * _tick() rewrites the remaining time until the PIN expires. After that the user can ask for
 * another PIN through newPinRequested(), and the owner answers by calling showPin() again on the
 * same dialog.
 */
#include "app/desktop_pairing_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/widgets/icon_button.h"
#include "ui/widgets/style.h"

namespace zephra::desktop {

QString pinExpiryText(qint64 secondsLeft) {
    if (secondsLeft <= 0) return QStringLiteral("This PIN has expired");
    if (secondsLeft >= 60) {
        // Adding 59 before the division rounds up: 61 seconds give 120 / 60 = 2 minutes, and 60
        // give 119 / 60 = 1. From 59 down the text counts in seconds.
        const qint64 minutes = (secondsLeft + 59) / 60;
        return minutes == 1 ? QStringLiteral("Expires in 1 minute")
                            : QStringLiteral("Expires in %1 minutes").arg(minutes);
    }
    return secondsLeft == 1 ? QStringLiteral("Expires in 1 second")
                            : QStringLiteral("Expires in %1 seconds").arg(secondsLeft);
}

PairingPinDialog::PairingPinDialog(const QString& localIp, int port, QWidget* parent)
    : QDialog(parent), localIp_(localIp), port_(port), countdown_(new QTimer(this)) {
    setWindowTitle(QStringLiteral("Pairing PIN"));
    // The dialog is destroyed after it closes, so a plain pointer to it must not be used from then
    // on.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(360);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(10);
    column->addWidget(ui::textLabel(QStringLiteral("Pairing PIN"), QStringLiteral("title")));
    column->addWidget(ui::textLabel(QStringLiteral("Enter this PIN on the other device:")));
    digits_ = ui::textLabel({}, QStringLiteral("pin"));
    digits_->setObjectName(QStringLiteral("pin"));
    digits_->setAlignment(Qt::AlignCenter);
    digits_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(digits_);
    note_ = ui::textLabel({}, {}, QStringLiteral("muted"));
    note_->setObjectName(QStringLiteral("expiry"));
    note_->setAlignment(Qt::AlignCenter);
    column->addWidget(note_);
    link_ = ui::textLabel({}, QStringLiteral("monoSmall"), QStringLiteral("muted"));
    link_->setObjectName(QStringLiteral("pairingLink"));
    link_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    link_->setAlignment(Qt::AlignCenter);
    column->addWidget(link_);
    auto* buttons = new QHBoxLayout();
    newPin_ = new ui::IconButton(QStringLiteral("refresh"), QStringLiteral("New PIN"),
                                 QStringLiteral("outlined"), this);
    newPin_->setObjectName(QStringLiteral("newPin"));
    newPin_->hide();
    connect(newPin_, &QPushButton::clicked, this, [this] {
        newPin_->setEnabled(false);  // until the new PIN arrives
        emit newPinRequested();
    });
    buttons->addWidget(newPin_);
    buttons->addStretch(1);
    auto* cancel = new ui::IconButton({}, QStringLiteral("Cancel"), QStringLiteral("text"), this);
    connect(cancel, &QPushButton::clicked, this, [this] {
        // Emitted before close(), while the dialog is still there for the receivers.
        emit cancelled();
        close();
    });
    buttons->addWidget(cancel);
    column->addLayout(buttons);
    countdown_->setInterval(1000);
    connect(countdown_, &QTimer::timeout, this, &PairingPinDialog::_tick);
}

void PairingPinDialog::showPin(const QString& pin, qint64 secondsLeft) {
    pin_ = pin;
    expired_ = false;
    // The countdown is measured against this deadline instead of counting timer ticks, so a late
    // tick does not lengthen it.
    deadline_ = QDeadlineTimer(std::chrono::seconds(secondsLeft));
    digits_->setText(pin);
    ui::setStyleProp(digits_, "tone", QString());
    // link() reads pin_, which therefore has to be set before this line.
    link_->setText(link());
    link_->show();
    newPin_->hide();
    newPin_->setEnabled(true);
    // Started before the direct _tick() call, because a lifetime of 0 makes _tick() stop the timer
    // at once, and a later start would undo that. The direct call also fills in the time without a
    // second's wait.
    countdown_->start();
    _tick();
}

QString PairingPinDialog::link() const {
    return QStringLiteral("zephrahold://%1:%2?pin=%3").arg(localIp_).arg(port_).arg(pin_);
}

QString PairingPinDialog::expiryText() const {
    return note_->text();
}

void PairingPinDialog::_tick() {
    // Rounded up, so the first second shows the whole lifetime ("Expires in 5 minutes").
    const qint64 left = (deadline_.remainingTime() + 999) / 1000;
    note_->setText(pinExpiryText(left));
    // Because of the rounding, 1 ms left still counts as 1 second: (1 + 999) / 1000 = 1. The value
    // is 0 when nothing is left, as 999 / 1000 = 0.
    if (left > 0) return;
    countdown_->stop();
    expired_ = true;
    ui::setStyleProp(note_, "tone", QStringLiteral("error"));
    ui::setStyleProp(digits_, "tone", QStringLiteral("muted"));
    link_->hide();  // the link carries a PIN the server no longer takes
    newPin_->show();
}

}  // namespace zephra::desktop
