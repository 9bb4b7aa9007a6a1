/*
 * Lays out the pairing PIN, a note and a link built from the same PIN, all as fixed text set once
 * in the constructor. The only signal back to the caller is cancelled(), sent by the "Cancel"
 * button.
 */
#include "app/desktop_pairing_dialog.h"

#include <QVBoxLayout>

#include "ui/widgets/icon_button.h"
#include "ui/widgets/style.h"

namespace zephra::desktop {

PairingPinDialog::PairingPinDialog(const QString& pin, const QString& localIp, int port,
                                   QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Pairing PIN"));
    // The dialog deletes itself when closed, so it must be created with new and its pointer not
    // used afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(10);
    column->addWidget(ui::textLabel(QStringLiteral("Pairing PIN"), QStringLiteral("title")));
    column->addWidget(ui::textLabel(QStringLiteral("Enter this PIN on the other device:")));
    auto* digits = ui::textLabel(pin, QStringLiteral("pin"));
    digits->setObjectName(QStringLiteral("pin"));
    digits->setAlignment(Qt::AlignCenter);
    digits->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(digits);
    auto* note = ui::textLabel(QStringLiteral("Expires in 5 minutes"), {}, QStringLiteral("muted"));
    note->setAlignment(Qt::AlignCenter);
    column->addWidget(note);
    // With port 8080 and PIN 1234, the link ends in ":8080?pin=1234" after the local address.
    auto* link =
        ui::textLabel(QStringLiteral("zephrahold://%1:%2?pin=%3").arg(localIp).arg(port).arg(pin),
                      QStringLiteral("monoSmall"), QStringLiteral("muted"));
    link->setTextInteractionFlags(Qt::TextSelectableByMouse);
    link->setAlignment(Qt::AlignCenter);
    column->addWidget(link);
    auto* cancel = new ui::IconButton({}, QStringLiteral("Cancel"), QStringLiteral("text"), this);
    connect(cancel, &QPushButton::clicked, this, [this] {
        // Emitted before close(), since closing starts the deletion of the dialog.
        emit cancelled();
        close();
    });
    column->addWidget(cancel, 0, Qt::AlignRight);
}

}  // namespace zephra::desktop
