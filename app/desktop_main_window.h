// The one window of the desktop app: its title and size limits, the window's page stack with the
// interface root at the bottom, and the theme put on the application (changes animate).
#pragma once

#include <QMainWindow>

#include "app/desktop_context.h"
#include "app/desktop_root.h"
#include "ui/theme/theme_animator.h"
#include "ui/widgets/page_stack.h"

namespace zephra::desktop {

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    MainWindow(DesktopContext& context, RootInit init, QWidget* parent = nullptr);

    ui::PageStack* pages() const { return pages_; }
    ZephraholdApp* root() const { return root_; }
    ui::ThemeAnimator* themeAnimator() const { return themeAnimator_; }

  private:
    DesktopContext& context_;
    ui::PageStack* pages_;
    ZephraholdApp* root_;
    ui::ThemeAnimator* themeAnimator_;
};

}  // namespace zephra::desktop
