// The thirteen theme families, each with a dark, a light and a high-contrast colour set, and the
// lookup by id. Pure data: no widgets.
#pragma once

#include <QColor>
#include <QString>
#include <array>
#include <optional>

namespace zephra::ui {

enum class ThemeVariant { dark, light, highContrast };

// "dark", "light", "highContrast"; fromText gives nothing for any other text.
QString variantText(ThemeVariant variant);
std::optional<ThemeVariant> variantFromText(const QString& text);

// One colour set; every colour fully opaque. fontFamily is empty when the toolkit's default
// font is meant.
struct OrreryColors {
    QColor background;
    QColor text;
    QColor surface;
    QColor textMuted;
    QColor accent;
    QColor border;
    QColor success;
    QColor warning;
    QColor error;
    QString fontFamily;
};

// The nine colours of a set, in their order, for code that treats them all alike.
inline constexpr std::array<QColor OrreryColors::*, 9> kColorSlots = {
    &OrreryColors::background, &OrreryColors::text,    &OrreryColors::surface,
    &OrreryColors::textMuted,  &OrreryColors::accent,  &OrreryColors::border,
    &OrreryColors::success,    &OrreryColors::warning, &OrreryColors::error};

struct ThemeFamily {
    QString id;
    QString name;
    OrreryColors dark;
    OrreryColors light;
    OrreryColors highContrast;

    const OrreryColors& colors(ThemeVariant variant) const;
};

// All families in their fixed order (the order the settings screen lists them in).
const std::array<ThemeFamily, 13>& themeFamilies();

// The first family whose id equals `id` exactly; nullptr when there is none.
const ThemeFamily* themeById(const QString& id);

}  // namespace zephra::ui
