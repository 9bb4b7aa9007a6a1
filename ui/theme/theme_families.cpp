/*
 * Holds the built-in theme table and the lookups on it. The table is built on the first call of
 * themeFamilies and lives until the program ends, so pointers from themeById, and references that
 * colors returns for these families, stay valid. A lookup goes from an id to a family and from
 * there, by variant, to one set of colours; variantText and variantFromText carry the variant to
 * and from text. Unknown ids and texts come back as null or nullopt, leaving the choice of a
 * default to the caller.
 */
#include "ui/theme/theme_families.h"

namespace zephra::ui {

namespace {

// Takes 0xRRGGBB and makes it fully opaque: c(0x1B232B) is red 27, green 35, blue 43. The short
// name keeps the table's rows readable.
QColor c(unsigned rgb) {
    return QColor::fromRgb(QRgb(0xFF000000u | rgb));
}

// A CSS font list that goes into the style sheet's font-family rule as it stands.
// applyThemeToApplication splits the same string at its commas and strips the quotes, so a font
// name containing a comma would not survive.
const QString kMono =
    QStringLiteral("'JetBrains Mono','IBM Plex Mono',ui-monospace,Menlo,Consolas,monospace");

// clang-format off
// Columns: background, text, surface, textMuted, accent, border, success, warning, error, font.
std::array<ThemeFamily, 13> buildFamilies() {
    // Rows are dark, light and high contrast, in that order, and cells are matched to colours by
    // position alone: swapping two cells still compiles and silently gives, say, the border the
    // accent's colour. An empty font ({}) means the toolkit's default. Adding a family also means
    // raising the 13 in the array types, and its id has to be unique, since themeById returns the
    // first match.
    return {
    ThemeFamily{"hacker-terminal", "Hacker Terminal",
        {c(0x0B0F0B), c(0xC4FCBC), c(0x0B0F0B), c(0x8BCF80), c(0x00FF66), c(0x1F3521), c(0x00FF66), c(0xFFC107), c(0xDC3545), kMono},
        {c(0xE8FFEA), c(0x0B0F0B), c(0xFFFFFF), c(0x335539), c(0x00AA44), c(0xBDE5C2), c(0x00AA44), c(0xFFC107), c(0xDC3545), kMono},
        {c(0x000000), c(0x00FF00), c(0x000000), c(0x00FF00), c(0x00FF00), c(0x00FF00), c(0x00FF00), c(0xFFFF00), c(0xFF0000), kMono}},
    ThemeFamily{"kde-breeze", "KDE / Breeze",
        {c(0x1B232B), c(0xE6EDEF), c(0x222B34), c(0x94A3B8), c(0x3DAEE9), c(0x334150), c(0x2EBD85), c(0xE5A000), c(0xD32F2F), {}},
        {c(0xF5F7FA), c(0x1F2328), c(0xFFFFFF), c(0x475569), c(0x3DAEE9), c(0xD0D7DE), c(0x2EBD85), c(0xE5A000), c(0xD32F2F), {}},
        {c(0x000000), c(0xFFFFFF), c(0x000000), c(0xFFFFFF), c(0x39B5FF), c(0xFFFFFF), c(0x00FF99), c(0xFFD400), c(0xFF3B30), {}}},
    ThemeFamily{"macos-aqua", "macOS / Aqua",
        {c(0x1C1C1E), c(0xF2F2F7), c(0x2C2C2E), c(0xA1A1AA), c(0x0A84FF), c(0x3A3A3C), c(0x30D158), c(0xFFD60A), c(0xFF453A), {}},
        {c(0xF5F5F7), c(0x1D1D1F), c(0xFFFFFF), c(0x3A3A3C), c(0x0A84FF), c(0xD2D2D7), c(0x34C759), c(0xFFCC00), c(0xFF3B30), {}},
        {c(0x000000), c(0xFFFFFF), c(0x000000), c(0xFFFFFF), c(0x0A84FF), c(0xFFFFFF), c(0x00FF6A), c(0xFFD60A), c(0xFF453A), {}}},
    ThemeFamily{"windows-xp-luna", "Windows XP / Luna",
        {c(0x10233F), c(0xE8EEF8), c(0x162A4E), c(0xA8B0C0), c(0x5C9CE6), c(0x29436E), c(0x5FD38B), c(0xFFC95E), c(0xFF6B57), {}},
        {c(0xECEFF8), c(0x1A1A1A), c(0xFFFFFF), c(0x304860), c(0x3A6EA5), c(0xC8D0E7), c(0x3CB371), c(0xFFB020), c(0xD84B3A), {}},
        {c(0x000000), c(0xFFFFFF), c(0x000000), c(0xFFFFFF), c(0x3A6EA5), c(0xFFFFFF), c(0x00FF66), c(0xFFD400), c(0xFF2E2E), {}}},
    ThemeFamily{"windows-11-fluent", "Windows 11 / Fluent",
        {c(0x0F1115), c(0xE5E7EB), c(0x1B1F24), c(0x9AA3AD), c(0x3B82F6), c(0x2A2F36), c(0x34D399), c(0xFBBF24), c(0xF87171), {}},
        {c(0xF3F3F3), c(0x111318), c(0xFFFFFF), c(0x324251), c(0x0F6CBD), c(0xD1D5DB), c(0x10B981), c(0xF59E0B), c(0xDC2626), {}},
        {c(0x000000), c(0xFFFFFF), c(0x000000), c(0xFFFFFF), c(0x3B82F6), c(0xFFFFFF), c(0x00FF88), c(0xFFD400), c(0xFF4D4D), {}}},
    ThemeFamily{"high-contrast", "High Contrast",
        {c(0x000000), c(0xFFFFFF), c(0x000000), c(0xFFFFFF), c(0xFFFF00), c(0xFFFFFF), c(0x00FF6A), c(0xFFD400), c(0xFF4D4D), {}},
        {c(0xFFFFFF), c(0x000000), c(0xFFFFFF), c(0x000000), c(0x0000FF), c(0x000000), c(0x007F00), c(0xFF8C00), c(0xD00000), {}},
        {c(0x000000), c(0xFFFFFF), c(0x000000), c(0xFFFFFF), c(0xFFFF00), c(0xFFFFFF), c(0x00FF00), c(0xFFFF00), c(0xFF0000), {}}},
    ThemeFamily{"skeuomorphic-journal", "Skeuomorphic Journal",
        {c(0x1A1410), c(0xF0E8DA), c(0x221B15), c(0xD7C3AD), c(0xC79A6B), c(0x3A2E22), c(0x6FBF73), c(0xE0B44C), c(0xFF6B57), {}},
        {c(0xF7F1E3), c(0x1F2A35), c(0xFFF9ED), c(0x5B4634), c(0x8B5E3C), c(0xCBBBA0), c(0x2E7D32), c(0xB58900), c(0xC0392B), {}},
        {c(0x000000), c(0xFFFFFF), c(0x000000), c(0xFFFFFF), c(0xD0A060), c(0xFFFFFF), c(0x00FF6A), c(0xFFD400), c(0xFF3B30), {}}},
    ThemeFamily{"frutiger-aero", "Frutiger Aero",
        {c(0x0E141C), c(0xE6F2FF), c(0x141C26), c(0xA7C5E3), c(0x7EC8FF), c(0x23313F), c(0x38D988), c(0xFFC65A), c(0xFF6B57), {}},
        {c(0xF2F9FF), c(0x0F1720), c(0xFFFFFF), c(0x274060), c(0x66BFFF), c(0xCFE8FF), c(0x2ECC71), c(0xFFB020), c(0xE74C3C), {}},
        {c(0x000000), c(0xFFFFFF), c(0x000000), c(0xFFFFFF), c(0x7EC8FF), c(0xFFFFFF), c(0x00FF88), c(0xFFD400), c(0xFF4D4D), {}}},
    ThemeFamily{"utopian-scholastic", "Utopian Scholastic",
        {c(0x0E1425), c(0xE8ECF8), c(0x151B2F), c(0x9FB3D1), c(0x4C63B6), c(0x283357), c(0x5FD38B), c(0xFFD465), c(0xFF6B57), {}},
        {c(0xF7F9FD), c(0x14213D), c(0xFFFFFF), c(0x334155), c(0x233A7A), c(0xD6DEEF), c(0x2E7D32), c(0xF4C430), c(0xC0392B), {}},
        {c(0x000000), c(0xFFFFFF), c(0x000000), c(0xFFFFFF), c(0x3B5BCC), c(0xFFFFFF), c(0x00FF88), c(0xFFD400), c(0xFF3B30), {}}},
    ThemeFamily{"solarpunk", "Solarpunk",
        {c(0x0F2E1D), c(0xE6F2E9), c(0x143824), c(0xA0D1B7), c(0x37C97A), c(0x25523A), c(0x5FD38B), c(0xFFC95E), c(0xFF6B57), {}},
        {c(0xF5FAF4), c(0x1C261C), c(0xFFFFFF), c(0x305F49), c(0x2AA857), c(0xD4E8D7), c(0x2E7D32), c(0xE6B800), c(0xC0392B), {}},
        {c(0x000000), c(0xFFFFFF), c(0x000000), c(0xFFFFFF), c(0x00E676), c(0xFFFFFF), c(0x00FF88), c(0xFFD400), c(0xFF4D4D), {}}},
    ThemeFamily{"cyberpunk", "Cyberpunk",
        {c(0x0B0B16), c(0xEDEDFB), c(0x131326), c(0xB3A6FF), c(0xFF2BD3), c(0x2B2B48), c(0x21E39A), c(0xFFD166), c(0xFF5577), {}},
        {c(0xF8F8FF), c(0x0D0D12), c(0xFFFFFF), c(0x3B2F76), c(0xFF2BD3), c(0xE0E0F5), c(0x17C964), c(0xFFC53D), c(0xF31260), {}},
        {c(0x000000), c(0xFFFFFF), c(0x000000), c(0xFFFFFF), c(0xFF2BD3), c(0xFFFFFF), c(0x00FF88), c(0xFFD400), c(0xFF4D4D), {}}},
    ThemeFamily{"dracula", "Dracula",
        {c(0x282A36), c(0xF8F8F2), c(0x1E1F29), c(0xBD93F9), c(0x50FA7B), c(0x44475A), c(0x50FA7B), c(0xFFB86C), c(0xFF5555), {}},
        {c(0xF8F8F2), c(0x282A36), c(0xFFFFFF), c(0x6D6A7F), c(0xBD93F9), c(0xD9DAE0), c(0x2ECC71), c(0xFFB86C), c(0xFF5555), {}},
        {c(0x000000), c(0xFFFFFF), c(0x000000), c(0xFFFFFF), c(0xFF79C6), c(0xFFFFFF), c(0x00FF88), c(0xFFD400), c(0xFF4D4D), {}}},
    ThemeFamily{"nord", "Nord",
        {c(0x2E3440), c(0xE5E9F0), c(0x3B4252), c(0x81A1C1), c(0x88C0D0), c(0x434C5E), c(0xA3BE8C), c(0xEBCB8B), c(0xBF616A), {}},
        {c(0xECEFF4), c(0x2E3440), c(0xFFFFFF), c(0x4C566A), c(0x5E81AC), c(0xD8DEE9), c(0xA3BE8C), c(0xEBCB8B), c(0xBF616A), {}},
        {c(0x000000), c(0xFFFFFF), c(0x000000), c(0xFFFFFF), c(0x81A1C1), c(0xFFFFFF), c(0x00FF88), c(0xFFD400), c(0xFF4D4D), {}}},
    };
}
// clang-format on

}  // namespace

// These words are also what variantFromText recognises, so changing one makes text written with
// the old word unreadable. The empty result is reached only by a value outside the three cases.
QString variantText(ThemeVariant variant) {
    switch (variant) {
        case ThemeVariant::dark:
            return QStringLiteral("dark");
        case ThemeVariant::light:
            return QStringLiteral("light");
        case ThemeVariant::highContrast:
            return QStringLiteral("highContrast");
    }
    return {};
}

// Compares against variantText's own output, so each spelling exists in one place. The match is
// exact: "highContrast" is found, "highcontrast" and an empty text give nullopt. A new variant has
// to be added to this list as well, or its text will not be read back.
std::optional<ThemeVariant> variantFromText(const QString& text) {
    for (auto v : {ThemeVariant::dark, ThemeVariant::light, ThemeVariant::highContrast}) {
        if (variantText(v) == text) return v;
    }
    return std::nullopt;
}

// Returns a reference into this family, valid only as long as the family itself; buildOrreryTheme
// copies the colours at once.
const OrreryColors& ThemeFamily::colors(ThemeVariant variant) const {
    switch (variant) {
        case ThemeVariant::light:
            return light;
        case ThemeVariant::highContrast:
            return highContrast;
        // Leaves the switch for the return below, which makes dark the answer for any unlisted
        // value too.
        case ThemeVariant::dark:
            break;
    }
    return dark;
}

const std::array<ThemeFamily, 13>& themeFamilies() {
    // A function-local static is initialised once, even when threads race to make the first call.
    static const std::array<ThemeFamily, 13> families = buildFamilies();
    return families;
}

const ThemeFamily* themeById(const QString& id) {
    // The loop variable has to stay a reference: the address returned must be that of the table's
    // entry, not of a copy that ends with the loop. The caller does not own it and must check for
    // null.
    for (const auto& family : themeFamilies()) {
        if (family.id == id) return &family;
    }
    return nullptr;
}

}  // namespace zephra::ui
