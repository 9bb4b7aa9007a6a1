#include "ui/theme/theme_animator.h"

#include "ui/theme/theme_apply.h"

namespace zephra::ui {

namespace {

// Restyling the whole application is not free; frames closer together than this are skipped
// (the last one never is).
constexpr qint64 kMinFrameGapMs = 30;

}  // namespace

ThemeAnimator::ThemeAnimator(ThemeNotifier& notifier, QObject* parent)
    : QObject(parent), notifier_(notifier) {
    target_ = notifier_.value().themeData();
    applied_ = target_.colors;
    applyThemeToApplication(target_);
    animation_.setDuration(durationMs);
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    connect(&animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { _frame(value.toDouble()); });
    connect(&notifier_, &ThemeNotifier::changed, this, &ThemeAnimator::_start);
}

void ThemeAnimator::_start() {
    // A change during an animation starts from the colours on screen, so nothing jumps.
    animation_.stop();
    from_ = applied_;
    target_ = notifier_.value().themeData();
    sinceFrame_.invalidate();
    animation_.start();
}

void ThemeAnimator::_frame(double t) {
    const bool last = t >= 1.0;
    if (!last && sinceFrame_.isValid() && sinceFrame_.elapsed() < kMinFrameGapMs) return;
    sinceFrame_.start();
    if (last) {
        applied_ = target_.colors;
        applyThemeToApplication(target_);
    } else {
        applied_ = lerpColors(from_, target_.colors, t);
        applyThemeToApplication(recolored(target_, applied_));
    }
    emit frameApplied(t);
}

}  // namespace zephra::ui
