// What the desktop screens share for one run: the theme notifier, the client services, the server
// options from the command line, the server bridge (made when server mode is first chosen) and the
// factory of the mode selector (so that screens can return to it without knowing its construction).
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "app/desktop_server_bridge.h"
#include "server/startup_sequence.h"
#include "services/client_state.h"
#include "ui/theme/theme_state.h"

namespace zephra::desktop {

class DesktopContext : public QObject {
    Q_OBJECT
  public:
    DesktopContext(ui::ThemeNotifier& theme, StartupOptions serverOptions,
                   QObject* parent = nullptr)
        : QObject(parent), theme_(theme), serverOptions_(std::move(serverOptions)) {}

    ui::ThemeNotifier& theme() { return theme_; }
    const StartupOptions& serverOptions() const { return serverOptions_; }
    // Created on first use; stops its server when the context goes.
    ServerBridge& serverBridge() {
        if (!bridge_) bridge_ = std::make_unique<ServerBridge>(serverOptions_);
        return *bridge_;
    }

    // The run's client services (kept by main for the whole run); nullptr when not started.
    services::ClientState* clientState() const { return clientState_; }
    void setClientState(services::ClientState* state) { clientState_ = state; }

    // A mode selector page without an initialisation error.
    std::function<QWidget*()> makeModeSelector;

  private:
    ui::ThemeNotifier& theme_;
    StartupOptions serverOptions_;
    std::unique_ptr<ServerBridge> bridge_;
    services::ClientState* clientState_ = nullptr;
};

}  // namespace zephra::desktop
