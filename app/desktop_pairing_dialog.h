// The "Pairing PIN" dialog: the PIN, its expiry note and the pairing link. "Cancel" revokes the
// PIN; closing the dialog any other way leaves it valid.
#pragma once

#include <QDialog>

namespace zephra::desktop {

class PairingPinDialog : public QDialog {
    Q_OBJECT
  public:
    PairingPinDialog(const QString& pin, const QString& localIp, int port, QWidget* parent);

  signals:
    void cancelled();
};

}  // namespace zephra::desktop
