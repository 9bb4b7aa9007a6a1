// The one theme builder: a family and a variant become a QPalette plus one generated style sheet.
// Screens take every colour from here, through the palette or through the style sheet's
// properties (tone, card, kind, textStyle, icon); none of them writes a colour of its own.
#pragma once

#include <QColor>
#include <QList>
#include <QPalette>
#include <QString>

#include "ui/theme/theme_families.h"

namespace zephra::ui {

// The reading font the dyslexia option switches to (Debian's fonts-opendyslexic).
inline const char* const kReadingFontFamily = "OpenDyslexic";
// The icon font (Debian's fonts-material-design-icons-iconfont); icons are its ligature names.
inline const char* const kIconFontFamily = "Material Icons";

// The embedded dashboard's background while it loads (matches the dashboard's own page colour,
// so no white flash shows).
inline const QColor kWebViewBackground{0x1A, 0x1A, 0x2E};

struct AppTheme {
    OrreryColors colors;
    bool dark = true;       // dark for the dark and high-contrast variants
    QColor onPrimary;       // black on a dark theme, white on a light one
    QString fontFamily;     // empty: the toolkit's default font
    QString cssFontFamily;  // fontFamily as the style sheet names it
    QPalette palette;
    QString styleSheet;  // colours and shapes, without font sizes (see typographySheet)
};

AppTheme buildOrreryTheme(const ThemeFamily& family, ThemeVariant variant, bool dyslexiaFont);

// `base` with its palette and style sheet made again from `colors` (brightness, on-primary
// colour and font stay those of `base`): the frames of a theme change's animation.
AppTheme recolored(const AppTheme& base, const OrreryColors& colors);

// Font sizes of every text style at `scale` (the interface scale), plus the fixed icon sizes.
// The application carries it at 1.0; the home screen carries it at the chosen scale.
QString typographySheet(double scale);

// WCAG relative luminance and contrast ratio (1 to 21).
double relativeLuminance(const QColor& color);
double contrastRatio(const QColor& a, const QColor& b);

// `over` at `alpha` on top of the opaque `under`.
QColor composite(const QColor& over, double alpha, const QColor& under);

// How opaque a tone's fill is under text in its own shade (badges; tinted frames are lighter).
inline constexpr double tintTextAlpha = 0.15;

// A shade of `tone` (same hue; darker on a light theme, lighter on a dark one) whose contrast
// with the tone's fill at `fillAlpha` over each of `underlays` is at least `minRatio`.
QColor readableOnTint(const QColor& tone, double fillAlpha, const QList<QColor>& underlays,
                      bool dark, double minRatio = 4.5);

// Channel-by-channel (alpha, red, green, blue) interpolation of every colour at fraction t; the
// font of `a` is kept. Used to animate theme changes.
OrreryColors lerpColors(const OrreryColors& a, const OrreryColors& b, double t);

// Loads the icon and reading fonts from the system's font folders once (no-op when missing).
void loadThemeFonts();

}  // namespace zephra::ui
