/*
 * Builds the page shown in client mode. If the context has client services, the page combines them
 * with the run's theme and the version into one client context and lays the client shell over it,
 * edge to edge. Otherwise it is a centred line of text.
 */
#include "app/desktop_client_mode.h"

#include <QVBoxLayout>

#include "core/version.h"
#include "ui/app_shell.h"
#include "ui/widgets/style.h"

namespace zephra::desktop {

namespace {

// Owns what the views share for as long as client mode is on screen.
class ClientModePage : public QWidget {
  public:
    // The initialiser list completes client_ before the body hands it to the shell.
    ClientModePage(DesktopContext& context, services::ClientState& state)
        : client_{state, context.theme(),
                  QString::fromUtf8(appVersion.data(), static_cast<int>(appVersion.size()))} {
        setObjectName(QStringLiteral("clientShell"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(new ui::AppShell(client_, this));
    }

  private:
    ui::ClientContext client_;
};

}  // namespace

QWidget* makeClientShell(DesktopContext& context) {
    // The null test comes first because the page takes the services by reference.
    if (services::ClientState* state = context.clientState()) {
        return new ClientModePage(context, *state);
    }
    auto* page = ui::pageWidget();
    page->setObjectName(QStringLiteral("clientShell"));
    auto* column = new QVBoxLayout(page);
    column->addStretch(1);
    auto* text = ui::textLabel(QStringLiteral("The client services are not running."), {},
                               QStringLiteral("muted"));
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    column->addStretch(1);
    return page;
}

}  // namespace zephra::desktop
