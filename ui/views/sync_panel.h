// SyncPanel: what the compact layout's "Sync" destination shows above the jobs: the sync engine's
// state, the actions still waiting in the offline queue (one line each) and "Sync now".
#pragma once

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/views/client_view.h"

namespace zephra::ui {

class IconButton;

// "Draft: {title}", "Link: {url}", "Save: {file}", "Score: {file}", ... of one queued action.
QString pendingActionText(const services::PendingAction& action);

class SyncPanel : public QFrame {
    Q_OBJECT
  public:
    explicit SyncPanel(ClientContext& context, QWidget* parent = nullptr);

    QString stateText() const { return state_->text(); }
    QStringList waitingLines() const;
    IconButton* syncNowButton() const { return syncNow_; }

  private:
    void _refresh();

    ClientContext& context_;
    QLabel* state_;
    QLabel* count_;
    QVBoxLayout* lines_;
    IconButton* syncNow_;
};

}  // namespace zephra::ui
