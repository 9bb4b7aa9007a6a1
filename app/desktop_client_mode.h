// The screen client mode shows: the client shell over the run's client services. A context
// without client services (some tests build the window alone) gets a plain notice instead.
#pragma once

#include <QWidget>

#include "app/desktop_context.h"

namespace zephra::desktop {

QWidget* makeClientShell(DesktopContext& context);

}  // namespace zephra::desktop
