/*
 * Builds a plain client mode page, an icon over one line of text, which equal stretches above and
 * below keep in the vertical centre. The context is not read, so the page needs no client
 * services.
 */
#include "app/desktop_client_placeholder.h"

#include <QVBoxLayout>

#include "ui/widgets/style.h"

namespace zephra::desktop {

QWidget* makeClientShell(DesktopContext&) {
    auto* page = ui::pageWidget();
    page->setObjectName(QStringLiteral("clientShell"));
    auto* column = new QVBoxLayout(page);
    column->addStretch(1);
    column->addWidget(ui::iconLabel(QStringLiteral("devices"), 64, QStringLiteral("muted")), 0,
                      Qt::AlignHCenter);
    auto* text = ui::textLabel(QStringLiteral("Client mode is not part of this build yet."), {},
                               QStringLiteral("muted"));
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    column->addStretch(1);
    return page;
}

}  // namespace zephra::desktop
