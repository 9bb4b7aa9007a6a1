// ModeSelectorPage: the choice, for this run, between server mode (the server control screen) and
// client mode. The chosen screen takes the selector's place; the choice is never stored.
#pragma once

#include <QStackedLayout>
#include <QString>
#include <QWidget>
#include <optional>

#include "app/desktop_context.h"

namespace zephra::desktop {

class ModeSelectorPage : public QWidget {
    Q_OBJECT
  public:
    ModeSelectorPage(DesktopContext& context, std::optional<QString> initError,
                     QWidget* parent = nullptr);

    // "server", "client" or nothing yet.
    const std::optional<QString>& mode() const { return mode_; }
    void setMode(const QString& mode);

  signals:
    void modeChosen(const QString& mode);

  private:
    QWidget* _buildSelector(const std::optional<QString>& initError);

    DesktopContext& context_;
    std::optional<QString> mode_;
    QStackedLayout* place_;
};

}  // namespace zephra::desktop
