// The screen client mode shows. The client shell and its views are built on the client services;
// until they are part of this program, client mode says so plainly instead of pretending.
#pragma once

#include <QWidget>

#include "app/desktop_context.h"

namespace zephra::desktop {

QWidget* makeClientShell(DesktopContext& context);

}  // namespace zephra::desktop
