// What every client-mode view gets (the client services and the theme) and what the shell may ask
// of the view on screen (refresh, focus its search or first field).
#pragma once

#include <QString>
#include <QWidget>

#include "services/client_state.h"
#include "ui/theme/theme_state.h"

namespace zephra::ui {

struct ClientContext {
    services::ClientState& state;
    ThemeNotifier& theme;
    // The application version shown as "v{version}".
    QString version;
};

class ClientView : public QWidget {
    Q_OBJECT
  public:
    explicit ClientView(ClientContext& context, QWidget* parent = nullptr)
        : QWidget(parent), context_(context) {}

    // The shell's refresh shortcut: fetch this view's data again (nothing by default).
    virtual void refresh() {}
    // The shell's search shortcut: focus the search field, or the first field (nothing by
    // default).
    virtual void focusPrimary() {}
    ClientContext& clientContext() const { return context_; }

  protected:
    ClientContext& context_;
};

}  // namespace zephra::ui
