// ServerControlPage: the screen of server mode. Starts the in-process server as soon as it is
// shown and then shows its status, address, token, sync identity and tools; stops and restarts
// it; makes a pairing PIN; opens the tool manager, the dashboard view and the developer log.
// Leaving the screen stops the server.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantMap>
#include <QWidget>
#include <optional>

#include "app/desktop_context.h"
#include "app/desktop_pairing_dialog.h"
#include "app/desktop_server_bridge.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/spinner.h"

namespace zephra::desktop {

class ServerControlPage : public QWidget {
    Q_OBJECT
  public:
    explicit ServerControlPage(DesktopContext& context, QWidget* parent = nullptr);
    ~ServerControlPage() override;

    void _startServer();
    void _stopServer();
    void _showPairingPin();
    void _setStatusDetail(const QString& text);
    void backToModeSelection();
    void openToolManager();
    void openDashboard();
    void openDevLog();

    bool running() const { return running_; }
    const QString& status() const { return status_; }
    const QString& statusDetail() const { return statusDetail_; }
    const std::optional<QString>& error() const { return error_; }
    const QString& localIp() const { return localIp_; }
    int port() const { return port_; }
    const QString& authToken() const { return authToken_; }
    const QString& logDir() const { return logDir_; }
    const QVariantMap& tools() const { return tools_; }
    // The "Token" row as shown: the first 8 characters and "..." unless revealed.
    QString tokenText() const;
    // The pairing dialog while it is open.
    PairingPinDialog* pairingDialog() const { return pairingDialog_; }

  signals:
    void stateChanged();

  protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void _requestPin(PairingPinDialog* dialog);
    void _onStarted(const ServerSnapshot& snapshot);
    void _onStartFailed(const QString& error);
    void _redraw();
    // Redraws once control returns to the event loop, however many changes came before.
    void _scheduleRedraw();
    void _fillToolRows();
    QWidget* _buildStatusCard();
    void _buildRunningCards();
    QWidget* _buildConnectionCard(QWidget* parent);
    QWidget* _buildSyncCard(QWidget* parent);
    QWidget* _buildToolsCard(QWidget* parent);

    DesktopContext& context_;
    ServerBridge& bridge_;
    bool started_ = false;  // the automatic start ran
    bool painted_ = false;  // the first frame was painted
    bool redrawPending_ = false;
    bool hasServer_ = false;
    bool running_ = false;
    bool tokenRevealed_ = false;
    QString status_ = QStringLiteral("Stopped");
    QString statusDetail_;
    QString localIp_ = QStringLiteral("...");
    int port_ = 8004;
    QString authToken_;
    QVariantMap tools_;
    QVariantMap toolRowsShow_;  // the tools the tool rows were made for
    std::optional<QString> error_;
    std::optional<QString> syncDeviceName_;
    int syncPeerCount_ = 0;
    QString logDir_;

    QPointer<PairingPinDialog> pairingDialog_;
    QToolButton* dashboardAction_ = nullptr;
    QToolButton* devLogAction_ = nullptr;
    QWidget* screenshotTarget_ = nullptr;
    ui::Spinner* spinner_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QLabel* detailLabel_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* bodyColumn_ = nullptr;
    QWidget* runningCards_ = nullptr;  // made when the server first runs
    QLabel* webAppValue_ = nullptr;
    QLabel* portValue_ = nullptr;
    QLabel* tokenValue_ = nullptr;
    QToolButton* revealButton_ = nullptr;
    QLabel* deviceValue_ = nullptr;
    QLabel* peersValue_ = nullptr;
    QWidget* toolRows_ = nullptr;
    ui::IconButton* startStop_ = nullptr;
};

}  // namespace zephra::desktop
