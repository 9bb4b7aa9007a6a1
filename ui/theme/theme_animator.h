// Puts the theme on the application and animates every change of it: over 200 milliseconds the
// colours go channel by channel from those on screen to the new theme's (lerpColors), the last
// frame being the new theme exactly. Brightness, on-primary colour and fonts switch at once.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QVariantAnimation>

#include "ui/theme/app_theme.h"
#include "ui/theme/theme_state.h"

namespace zephra::ui {

class ThemeAnimator : public QObject {
    Q_OBJECT
  public:
    static constexpr int durationMs = 200;

    // Applies the notifier's theme at once (no animation at start), then follows its changes.
    explicit ThemeAnimator(ThemeNotifier& notifier, QObject* parent = nullptr);

    // The colours on the application now (between two themes while running).
    const OrreryColors& applied() const { return applied_; }
    bool running() const { return animation_.state() == QAbstractAnimation::Running; }

  signals:
    // A frame was put on the application; `t` runs from 0 to 1.
    void frameApplied(double t);

  private:
    void _start();
    void _frame(double t);

    ThemeNotifier& notifier_;
    QVariantAnimation animation_;
    AppTheme target_;
    OrreryColors from_;
    OrreryColors applied_;
    QElapsedTimer sinceFrame_;
};

}  // namespace zephra::ui
