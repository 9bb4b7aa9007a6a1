/*
 * Assembles the window around a page stack, pushes the interface root into it, then fills the
 * context's selector factory and starts the theme animator.
 */
#include "app/desktop_main_window.h"

#include "app/desktop_mode_selector.h"
#include "ui/theme/theme_animator.h"

namespace zephra::desktop {

MainWindow::MainWindow(DesktopContext& context, RootInit init, QWidget* parent)
    : QMainWindow(parent), context_(context) {
    setWindowTitle(QStringLiteral("Zephrahold"));
    setMinimumSize(420, 560);
    resize(1000, 760);
    pages_ = new ui::PageStack(this);
    setCentralWidget(pages_);
    root_ = new ZephraholdApp(context_, std::move(init));
    pages_->push(root_);
    // The factory captures this window, so it must not be called once the window is gone.
    context_.makeModeSelector = [this]() -> QWidget* {
        return new ModeSelectorPage(context_, std::nullopt);
    };
    // The theme goes on the application now; later changes animate.
    themeAnimator_ = new ui::ThemeAnimator(context_.theme(), this);
}

}  // namespace zephra::desktop
