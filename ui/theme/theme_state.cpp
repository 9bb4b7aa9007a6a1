/*
 * Resolves the chosen family and applies, loads and saves the theme choice. Each single-field
 * setter and loadFrom edits a copy of the state and hands it to setState, the one place that
 * stores it and emits changed().
 */
#include "ui/theme/theme_state.h"

#include <QSettings>

namespace zephra::ui {

const ThemeFamily& ThemeState::family() const {
    if (const auto* found = themeById(familyId)) return *found;
    // The fallback is dereferenced without a check, so the family table must keep an entry whose
    // id is "cyberpunk".
    return *themeById(QStringLiteral("cyberpunk"));
}

void ThemeNotifier::setState(const ThemeState& state) {
    // An equal state stops here, so setting the current value again emits nothing.
    if (state == state_) return;
    state_ = state;
    emit changed();
}

void ThemeNotifier::setFamily(const QString& id) {
    ThemeState next = state_;
    next.familyId = id;
    setState(next);
}

void ThemeNotifier::setVariant(ThemeVariant variant) {
    ThemeState next = state_;
    next.variant = variant;
    setState(next);
}

void ThemeNotifier::setUiScale(double scale) {
    ThemeState next = state_;
    next.uiScale = scale;
    setState(next);
}

void ThemeNotifier::setDyslexiaFont(bool on) {
    ThemeState next = state_;
    next.dyslexiaFont = on;
    setState(next);
}

void ThemeNotifier::loadFrom(QSettings& settings) {
    ThemeState next = state_;
    next.familyId = settings.value("theme/family", next.familyId).toString();
    // A missing or unknown variant text yields nothing and leaves the current variant as it is.
    if (auto v = variantFromText(settings.value("theme/variant").toString())) next.variant = *v;
    next.dyslexiaFont = settings.value("theme/dyslexiaFont", next.dyslexiaFont).toBool();
    next.uiScale = settings.value("theme/uiScale", next.uiScale).toDouble();
    setState(next);
}

void ThemeNotifier::saveTo(QSettings& settings) const {
    settings.setValue("theme/family", state_.familyId);
    settings.setValue("theme/variant", variantText(state_.variant));
    settings.setValue("theme/dyslexiaFont", state_.dyslexiaFont);
    settings.setValue("theme/uiScale", state_.uiScale);
}

}  // namespace zephra::ui
