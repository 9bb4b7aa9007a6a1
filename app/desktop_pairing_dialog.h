// The "Pairing PIN" dialog: the PIN, the time left before it expires (counting down), and the
// pairing link. Once the PIN has expired the dialog says so and offers a new one. "Cancel" revokes
// the PIN; closing the dialog any other way leaves it valid.
#pragma once

#include <QDeadlineTimer>
#include <QDialog>
#include <QString>

class QLabel;
class QTimer;

namespace zephra::ui {
class IconButton;
}

namespace zephra::desktop {

// "Expires in 5 minutes" (whole minutes, rounded up) while a minute or more is left, then
// "Expires in 42 seconds", and "This PIN has expired" at 0.
QString pinExpiryText(qint64 secondsLeft);

class PairingPinDialog : public QDialog {
    Q_OBJECT
  public:
    PairingPinDialog(const QString& localIp, int port, QWidget* parent);

    // Shows `pin`, valid for `secondsLeft` from now, and restarts the countdown.
    void showPin(const QString& pin, qint64 secondsLeft);

    QString pin() const { return pin_; }
    bool expired() const { return expired_; }
    QString expiryText() const;
    QString link() const;

  signals:
    void cancelled();
    // The PIN expired and the user asked for another.
    void newPinRequested();

  private:
    void _tick();

    QString localIp_;
    int port_;
    QString pin_;
    bool expired_ = false;
    QDeadlineTimer deadline_;
    QTimer* countdown_;
    QLabel* digits_;
    QLabel* note_;
    QLabel* link_;
    ui::IconButton* newPin_;
};

}  // namespace zephra::desktop
