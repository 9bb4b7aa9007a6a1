// Puts a built theme on the running application: palette, style sheet (colours plus the
// unscaled typography) and font family.
#pragma once

#include "ui/theme/app_theme.h"

namespace zephra::ui {

void applyThemeToApplication(const AppTheme& theme);

}  // namespace zephra::ui
