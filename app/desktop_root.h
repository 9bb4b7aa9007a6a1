// ZephraholdApp: the root of the interface inside the window's page stack. Shows the loading
// screen, runs the initialisation after the first frame, then shows the mode selector. Only this
// home subtree carries the interface scale; pages pushed over it do not.
#pragma once

#include <QStackedLayout>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/desktop_context.h"

namespace zephra::desktop {

class ModeSelectorPage;

struct RootInit {
    // Reads the resolved paths, opens the client's local cache and loads the connection
    // settings; throws on failure.
    std::function<void()> initStores;
    // Starts the client sync engine; may throw.
    std::function<void()> startSyncEngine;
};

class ZephraholdApp : public QWidget {
    Q_OBJECT
  public:
    ZephraholdApp(DesktopContext& context, RootInit init, QWidget* parent = nullptr);

    bool ready() const { return ready_; }
    const std::optional<QString>& initError() const { return initError_; }
    ModeSelectorPage* modeSelector() const { return selector_; }

  signals:
    void becameReady();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void _init();
    void _applyScale();

    DesktopContext& context_;
    RootInit init_;
    bool ready_ = false;
    bool initStarted_ = false;
    std::optional<QString> initError_;
    QStackedLayout* home_;
    ModeSelectorPage* selector_ = nullptr;
};

}  // namespace zephra::desktop
