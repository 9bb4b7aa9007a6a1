// The shell's connection badges: the wide ConnectionIndicator (dot and text on a tinted box) and
// the compact MiniConnectionDot (a glowing dot whose tooltip carries the text).
#pragma once

#include <QFrame>
#include <QLabel>

#include "ui/views/status_looks.h"

namespace zephra::ui {

class ConnectionIndicator : public QFrame {
    Q_OBJECT
  public:
    explicit ConnectionIndicator(QWidget* parent = nullptr);
    void setStatus(bool isConnected, services::SyncState syncState, int pendingCount);
    Look look() const { return look_; }

  private:
    QLabel* dot_;
    QLabel* text_;
    Look look_;
};

class MiniConnectionDot : public QLabel {
    Q_OBJECT
  public:
    explicit MiniConnectionDot(QWidget* parent = nullptr);
    void setStatus(bool isConnected, services::SyncState syncState, int pendingCount);
    Look look() const { return look_; }

  private:
    Look look_;
};

}  // namespace zephra::ui
