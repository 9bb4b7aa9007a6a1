/*
 * Turns a colour family and variant into a palette and one long style sheet, and holds the colour
 * arithmetic that keeps text readable on its background. buildOrreryTheme settles what depends on
 * the variant and the font choice, then passes to recolored, which derives the palette and the
 * sheet from a colour set. The sheet is joined from blocks of rules keyed on widget properties,
 * and the order of the blocks matters because the later of two equally specific rules wins. Tones
 * used as text go through readableOnTint, which shifts their lightness until the contrast is high
 * enough. Text sizes that follow a scale come separately from typographySheet.
 */
#include "ui/theme/app_theme.h"

#include <QFontDatabase>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <utility>

// The theme's pictures are compiled into this static library; they are registered by hand.
static void initThemeResources() {
    // The macro declares a function of its own and cannot be used inside a namespace, which is why
    // this helper stands outside zephra::ui.
    Q_INIT_RESOURCE(theme_resources);
}

namespace zephra::ui {

namespace {

void registerThemeResources() {
    // The static's initialiser runs once, at the first call; the comma expression calls the helper
    // and yields true. Further calls do nothing.
    static const bool registered = (initThemeResources(), true);
    (void)registered;
}

// Alpha is dropped: the text is "#rrggbb". Translucent fills go through rgba instead.
QString hex(const QColor& c) {
    return c.name(QColor::HexRgb);
}

QString rgba(const QColor& c, double alpha) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(static_cast<int>(std::lround(alpha * 255)));
}

// onPrimary is the text colour for accent fills, used here for selected text because Highlight is
// the accent.
QPalette buildPalette(const OrreryColors& c, const QColor& onPrimary) {
    // Each palette role and the theme colour it takes, in every colour group.
    const std::pair<QPalette::ColorRole, QColor> roles[] = {
        {QPalette::Window, c.background},
        {QPalette::WindowText, c.text},
        {QPalette::Base, c.surface},
        {QPalette::AlternateBase, c.background},
        {QPalette::Text, c.text},
        {QPalette::Button, c.surface},
        {QPalette::ButtonText, c.text},
        {QPalette::Highlight, c.accent},
        {QPalette::HighlightedText, onPrimary},
        {QPalette::ToolTipBase, c.surface},
        {QPalette::ToolTipText, c.text},
        {QPalette::PlaceholderText, c.textMuted},
        {QPalette::Link, c.accent},
        {QPalette::BrightText, c.error},
        {QPalette::Mid, c.border},
        {QPalette::Dark, c.border},
        {QPalette::Light, c.surface},
    };
    QPalette p;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (const auto& [role, colour] : roles) p.setColor(group, role, colour);
    }
    // Disabled text is muted.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        // Must follow the loop above, which gave the Disabled group the same text colours as the
        // others.
        p.setColor(QPalette::Disabled, role, c.textMuted);
    }
    return p;
}

// The client-mode pieces: tinted badges, banners and status boxes, filter chips, navigation
// entries, status dots, lists, and a visible keyboard focus on everything that takes it.
QString clientSheet(const OrreryColors& c, const QColor& onPrimary, bool dark) {
    QString s;
    // The names are the property values that widgets set (badge, tagChip, tint, box, tone, dot). A
    // tone missing here gets none of the rules below.
    const std::pair<const char*, QColor> tones[] = {{"accent", c.accent},
                                                    {"success", c.success},
                                                    {"warning", c.warning},
                                                    {"error", c.error},
                                                    {"muted", c.textMuted}};
    for (const auto& [name, colour] : tones) {
        // Text on a tone's own fill (badges at 15 %, tinted frames at 10 %) in a shade of the
        // tone that stays readable on it; the fill keeps the tone itself.
        const QColor onFill =
            readableOnTint(colour, tintTextAlpha, {c.background, c.surface}, dark);
        // The badge and chip selectors are written twice because "QFrame[card] QLabel" in the base
        // sheet clears label backgrounds and is more specific than "QLabel[badge]". Without the
        // longer form a badge on a card would lose its fill. %1 is the tone's name, %2 its solid
        // colour, %3 to %8 its translucent shades and %9 the readable text colour.
        s += QStringLiteral(
                 "QLabel[badge=\"%1\"], QFrame[card] QLabel[badge=\"%1\"] { color: %9;"
                 " background: %3; border-radius: 3px; padding: 1px 6px; font-weight: 600; }\n"
                 "QLabel[tagChip=\"%1\"], QFrame[card] QLabel[tagChip=\"%1\"] { color: %9;"
                 " background: %6; border-radius: 8px; padding: 2px 8px; }\n"
                 "QFrame[tint=\"%1\"] { background: %4; border: 1px solid %5;"
                 " border-radius: 6px; }\n"
                 "QFrame[box=\"%1\"] { background: %7; border: 1px solid %5;"
                 " border-radius: 6px; }\n"
                 "QFrame[tint=\"%1\"] QLabel, QFrame[box=\"%1\"] QLabel { background:"
                 " transparent; border: none; }\n"
                 "QFrame[tint] QLabel[tone=\"%1\"], QFrame[box] QLabel[tone=\"%1\"] {"
                 " color: %9; }\n"
                 "QLabel[dot=\"%1\"] { background: %2; border: 3px solid %8;"
                 " border-radius: 7px; }\n")
                 .arg(QString::fromLatin1(name), hex(colour), rgba(colour, 0.15),
                      rgba(colour, 0.10), rgba(colour, 0.30), rgba(colour, 0.10),
                      rgba(colour, 0.05), rgba(colour, 0.40), hex(onFill));
    }
    // The text colours given here for chips, the selected navigation entry and the count badge are
    // first values; the block that follows sets them again. Padding, borders and fills stay as
    // written here.
    s += QStringLiteral(
             "QFrame#sidebar { background: %1; border: none; border-right: 1px solid %2; }\n"
             "QFrame#bottomBar { background: %1; border: none; border-top: 1px solid %2; }\n"
             "QWidget[clientAppBar=\"true\"] { background: %1; border-bottom: 1px solid %2; }\n"
             "QFrame#drawer { background: %1; border-right: 1px solid %2; }\n"
             "QFrame[divider=\"true\"] { background: %2; border: none; max-height: 1px;"
             " min-height: 1px; }\n"
             "QFrame[vdivider=\"true\"] { background: %2; border: none; max-width: 1px;"
             " min-width: 1px; }\n"
             "QPushButton[nav] { background: transparent; border: none; border-radius: 8px;"
             " padding: 0; text-align: left; }\n"
             "QPushButton[nav=\"selected\"] { background: %3; }\n"
             "QPushButton[nav] QLabel { color: %4; }\n"
             "QPushButton[nav] QLabel[icon] { color: %5; }\n"
             "QPushButton[nav=\"selected\"] QLabel { color: %6; font-weight: 600; }\n"
             "QPushButton[nav]:focus { border: 2px solid %6; }\n"
             "QPushButton[chip] { background: transparent; color: %5; border: 1px solid %2;"
             " border-radius: 8px; padding: 4px 10px; min-height: 18px; }\n"
             "QPushButton[chip=\"selected\"] { background: %7; color: %6;"
             " border: 1px solid %6; }\n"
             "QPushButton[chip]:focus { border: 2px solid %6; }\n"
             "QPushButton:focus { border: 2px solid %4; }\n"
             "QPushButton[kind=\"outlined\"]:focus { border: 2px solid %6; }\n"
             "QToolButton[appBarAction=\"true\"]:focus { border: 2px solid %6; }\n"
             "QLabel[badgeCount=\"true\"] { background: %8; color: white; border-radius: 8px;"
             " padding: 0 5px; font-size: 10px; font-weight: 700; }\n"
             "QListView { background: transparent; border: none; outline: none; }\n"
             "QListView:focus { border: 1px solid %6; }\n"
             "QTextBrowser { background: transparent; border: none; }\n"
             "QSlider::groove:horizontal { background: %2; height: 4px; border-radius: 2px; }\n"
             "QSlider::handle:horizontal { background: %6; width: 16px; margin: -6px 0;"
             " border-radius: 8px; }\n"
             "QSlider:focus { border: 1px solid %6; }\n"
             "QCheckBox:focus { border: 1px solid %6; }\n"
             "QCheckBox::indicator { width: 16px; height: 16px; border: 1px solid %5;"
             " border-radius: 3px; background: transparent; }\n"
             "QCheckBox::indicator:checked { background: %6; border-color: %6; }\n")
             .arg(hex(c.surface), hex(c.border), rgba(c.accent, 0.15), hex(c.text),
                  hex(c.textMuted), hex(c.accent), rgba(c.accent, 0.20), hex(c.error));
    (void)onPrimary;
    // Text on the chips, the selected navigation entry and the count badge, each in a shade that
    // reads at 4.5:1 on its own fill over the page and over a card.
    const QList<QColor> unders{c.background, c.surface};
    // For pure red the luminance is 0.2126: white gives 1.05 / 0.2626, about 4.0, and black 0.2626
    // / 0.05, about 5.25, so black is chosen. A tie goes to white.
    const QColor onError = contrastRatio(Qt::white, c.error) >= contrastRatio(Qt::black, c.error)
                               ? QColor(Qt::white)
                               : QColor(Qt::black);
    // The tick of a checked box, in black or white, whichever stands out more on the accent.
    const QString tick = contrastRatio(Qt::white, c.accent) >= contrastRatio(Qt::black, c.accent)
                             ? QStringLiteral("white")
                             : QStringLiteral("black");
    // These selectors repeat ones from the block above, so being later they win, for the
    // properties named here. The alphas 0.20 and 0.15 are those of the selected chip's and
    // selected entry's fills and must change with them; an unselected chip is transparent, hence
    // 0.0. The word in tick completes a resource path, so a new word needs a picture of that name.
    s += QStringLiteral(
             "QPushButton[chip] { color: %1; }\n"
             "QPushButton[chip=\"selected\"] { color: %2; }\n"
             "QPushButton[nav=\"selected\"] QLabel { color: %3; }\n"
             "QLabel[badgeCount=\"true\"] { color: %4; }\n"
             "QCheckBox::indicator:checked { image: url(:/zephrahold/theme/tick-%5.svg); }\n")
             .arg(hex(readableOnTint(c.textMuted, 0.0, unders, dark)),
                  hex(readableOnTint(c.accent, 0.20, unders, dark)),
                  hex(readableOnTint(c.accent, 0.15, unders, dark)), hex(onError), tick);
    return s;
}

// Rules are grouped by component, in the order of the theme description: page, app bars, cards,
// buttons, text fields, tabs, dialogs, tooltips, scroll bars, then the tones of text.
QString buildStyleSheet(const OrreryColors& c, const QColor& onPrimary, const QString& font,
                        bool dark) {
    QString s;
    // The name is pasted in as it stands, so it must arrive already quoted where that is needed.
    // An empty name writes no rule and leaves the application's font in place.
    if (!font.isEmpty()) s += QStringLiteral("QWidget { font-family: %1; }\n").arg(font);
    // The bare QWidget colour is the fallback for all widgets; rules with a property or a more
    // exact type override it.
    s += QStringLiteral(
             "QWidget#page, QStackedWidget#pageStack { background: %1; }\n"
             "QWidget { color: %2; }\n"
             "QWidget[appBar=\"true\"] { background: %1; border-bottom: 1px solid %3; }\n"
             "QFrame[card=\"true\"], QFrame[card=\"clickable\"] { background: %4;"
             " border: 1px solid %3; border-radius: 8px; }\n"
             "QFrame[card=\"clickable\"]:hover { border-color: %5; }\n"
             "QFrame[card=\"warning\"] { background: %6; border: 1px solid %7;"
             " border-radius: 8px; }\n"
             "QFrame[card] QLabel { background: transparent; border: none; }\n")
             .arg(hex(c.background), hex(c.text), hex(c.border), hex(c.surface), hex(c.accent),
                  rgba(c.warning, 0.12), hex(c.warning));
    // Labels inside buttons get colour rules of their own, since the general QWidget colour would
    // otherwise apply to them instead of the button's. A pressed button has padding 9 and 7
    // instead of 8 and 8: the text moves down one pixel while the height stays the same.
    s += QStringLiteral(
             "QPushButton { border-radius: 6px; padding: 8px 16px; min-height: 20px; }\n"
             "QPushButton[kind=\"filled\"] { background: %1; color: %2; border: none; }\n"
             "QPushButton[kind=\"filled\"] QLabel { color: %2; }\n"
             "QPushButton[kind=\"danger\"] { background: %3; color: white; border: none; }\n"
             "QPushButton[kind=\"danger\"] QLabel { color: white; }\n"
             "QPushButton[kind=\"start\"] { background: %4; color: %2; border: none; }\n"
             "QPushButton[kind=\"start\"] QLabel { color: %2; }\n"
             "QPushButton[kind=\"outlined\"] { background: transparent; color: %1;"
             " border: 1px solid %5; }\n"
             "QPushButton[kind=\"outlined\"] QLabel { color: %1; }\n"
             "QPushButton[kind=\"text\"] { background: transparent; color: %1; border: none;"
             " padding: 4px 8px; }\n"
             "QPushButton[kind=\"text\"] QLabel { color: %1; }\n"
             "QPushButton:hover { border-color: %1; }\n"
             "QPushButton[kind=\"filled\"]:pressed, QPushButton[kind=\"start\"]:pressed,"
             " QPushButton[kind=\"danger\"]:pressed { padding-top: 9px; padding-bottom: 7px; }\n"
             "QToolButton[appBarAction=\"true\"] { background: transparent; color: %6;"
             " border: none; border-radius: 6px; padding: 6px; }\n"
             "QToolButton[appBarAction=\"true\"]:hover { background: %5; }\n"
             "QToolButton[tone=\"error\"] { color: %3; }\n")
             .arg(hex(c.accent), onPrimary.name(), hex(c.error), hex(c.success), hex(c.border),
                  hex(c.text));
    // "QScrollArea > QWidget > QWidget" reaches the viewport and the content widget inside it, so
    // the page shows through. The add-line and sub-line rules shrink the scroll bars' arrow
    // buttons to nothing.
    s += QStringLiteral(
             "QLineEdit, QPlainTextEdit, QTextEdit { background: %1; color: %2;"
             " border: 1px solid %3; border-radius: 6px; padding: 6px; }\n"
             "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border: 2px solid %4; }\n"
             "QTabBar::tab { color: %5; } QTabBar::tab:selected { color: %4;"
             " border-bottom: 2px solid %4; }\n"
             "QDialog { background: %1; border: 1px solid %3; border-radius: 12px; }\n"
             "QToolTip { background: %1; color: %2; border: 1px solid %3; border-radius: 4px;"
             " font-size: 12px; }\n"
             "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent;"
             " border: none; }\n"
             "QScrollBar:vertical { background: %6; width: 10px; margin: 0; }\n"
             "QScrollBar::handle:vertical { background: %7; border-radius: 5px;"
             " min-height: 24px; }\n"
             "QScrollBar:horizontal { background: %6; height: 6px; margin: 0; }\n"
             "QScrollBar::handle:horizontal { background: %7; border-radius: 3px;"
             " min-width: 24px; }\n"
             "QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }\n"
             "QProgressBar { background: %8; border: none; border-radius: 2px;"
             " max-height: 4px; text-align: center; }\n"
             "QProgressBar::chunk { background: %4; border-radius: 2px; }\n")
             .arg(hex(c.surface), hex(c.text), hex(c.border), hex(c.accent), hex(c.textMuted),
                  rgba(c.border, 0.2), rgba(c.textMuted, 0.4), hex(c.border));
    // Text in a tone's colour on the page or a card: a shade of the tone that reads at 4.5:1 on
    // both (a theme's success green or warning yellow is often too pale on a light page).
    auto readable = [&](const QColor& tone) {
        // With a fill alpha of 0 the tone is judged against the bare page and card colours.
        return hex(readableOnTint(tone, 0.0, {c.background, c.surface}, dark));
    };
    // The warning chip's text is computed with the same 0.15 as its fill, so change both together.
    // The snack bar swaps the theme's text and background colours to stand out from the page.
    s += QStringLiteral(
             "QLabel[tone=\"muted\"] { color: %1; }\n"
             "QLabel[tone=\"accent\"] { color: %2; }\n"
             "QLabel[tone=\"success\"] { color: %3; }\n"
             "QLabel[tone=\"warning\"] { color: %4; }\n"
             "QLabel[tone=\"error\"] { color: %5; }\n"
             "QLabel[chip=\"warning\"] { background: %6; color: %9; border: 1px solid %4;"
             " border-radius: 8px; padding: 2px 8px; }\n"
             "QLabel[snackBar=\"true\"] { background: %7; color: %8; border-radius: 4px;"
             " padding: 10px 16px; }\n"
             "QListWidget { background: transparent; border: none; }\n"
             "QListWidget::item { border: none; padding: 0; }\n")
             .arg(readable(c.textMuted), readable(c.accent), readable(c.success),
                  readable(c.warning), readable(c.error), rgba(c.warning, 0.15), hex(c.text),
                  hex(c.background),
                  hex(readableOnTint(c.warning, 0.15, {c.background, c.surface}, dark)));
    // Appended last so that client rules win ties. "QPushButton:focus" is as specific as the
    // "filled" rule with its "border: none", and its focus border shows because it comes later.
    s += clientSheet(c, onPrimary, dark);
    return s;
}

}  // namespace

AppTheme buildOrreryTheme(const ThemeFamily& family, ThemeVariant variant, bool dyslexiaFont) {
    // Comes first because the sheet built below names a picture from these resources.
    registerThemeResources();
    AppTheme theme;
    theme.colors = family.colors(variant);
    // Any variant other than light counts as dark. The flag decides the text colour on filled
    // buttons and whether readableOnTint lightens or darkens.
    theme.dark = variant != ThemeVariant::light;
    theme.onPrimary = theme.dark ? QColor(Qt::black) : QColor(Qt::white);
    theme.fontFamily =
        dyslexiaFont ? QString::fromLatin1(kReadingFontFamily) : theme.colors.fontFamily;
    theme.cssFontFamily = theme.fontFamily;
    // The reading font's name is put in quotes for the style sheet, while fontFamily keeps the
    // plain name. A family's own font text is used unquoted.
    if (dyslexiaFont) theme.cssFontFamily = QStringLiteral("'%1'").arg(theme.fontFamily);
    // The colours are already in place; this call adds the palette and the sheet, so they are
    // derived in one function for new and recoloured themes alike.
    return recolored(theme, theme.colors);
}

// Keeps the base theme's font, dark flag and onPrimary and replaces the colours, then rebuilds
// what depends on them. onPrimary is not worked out again, so the new colours should suit the
// base's light or dark setting.
AppTheme recolored(const AppTheme& base, const OrreryColors& colors) {
    AppTheme theme = base;
    theme.colors = colors;
    // The font travels inside the colour set, so the base's is put back after the copy; the one in
    // the argument is ignored.
    theme.colors.fontFamily = base.colors.fontFamily;
    theme.palette = buildPalette(theme.colors, theme.onPrimary);
    theme.styleSheet =
        buildStyleSheet(theme.colors, theme.onPrimary, theme.cssFontFamily, theme.dark);
    return theme;
}

QString typographySheet(double scale) {
    // Rounds to whole pixels and stays at 1 or more, so a tiny scale cannot give a size of zero.
    // At scale 1.25, size 14 becomes 17.5 and is written as 18.
    auto px = [scale](double size) {
        return QString::number(std::max(1L, std::lround(size * scale)));
    };
    QString s =
        QStringLiteral(
            "QWidget { font-size: %1px; }\n"
            "QLabel[textStyle=\"headline\"] { font-size: %2px; font-weight: 600; }\n"
            "QLabel[textStyle=\"large\"] { font-size: %3px; font-weight: 700; }\n"
            "QLabel[textStyle=\"title\"] { font-size: %4px; font-weight: 600; }\n"
            "QLabel[textStyle=\"appBarTitle\"] { font-size: %5px; font-weight: 500; }\n"
            "QLabel[textStyle=\"small\"] { font-size: %6px; }\n"
            "QLabel[textStyle=\"mono\"], QListWidget[textStyle=\"mono\"] { font-family: monospace;"
            " font-size: %6px; }\n"
            "QLabel[textStyle=\"monoSmall\"] { font-family: monospace; font-size: %7px; }\n"
            "QLabel[textStyle=\"pin\"] { font-family: monospace; font-size: %8px;"
            " font-weight: 700; letter-spacing: 8px; }\n")
            .arg(px(14), px(24), px(28), px(16), px(20), px(12), px(11), px(36));
    // Icon sizes are fixed and do not follow the scale. The rule also selects the icon font, so a
    // widget asking for a size not listed here would show its glyph's name as ordinary text.
    for (int size : {16, 18, 20, 24, 48, 56, 64}) {
        s += QStringLiteral(
                 "QLabel[icon=\"%1\"], QToolButton[glyphSize=\"%1\"] { font-family: '%2';"
                 " font-size: %1px; font-weight: normal; }\n")
                 .arg(size)
                 .arg(QString::fromLatin1(kIconFontFamily));
    }
    return s;
}

// Stored channel values do not grow in step with light, so each is made linear before weighting:
// grey 128 is about half of white as stored but has a luminance near 0.216. The weights add up to
// 1, giving 0 for black and 1 for white.
double relativeLuminance(const QColor& color) {
    auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}

double contrastRatio(const QColor& a, const QColor& b) {
    double la = relativeLuminance(a);
    double lb = relativeLuminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. Results run
    // from 1 for equal colours to 1.05 / 0.05 = 21 for black and white.
    if (la < lb) std::swap(la, lb);
    return (la + 0.05) / (lb + 0.05);
}

// Mixes channel by channel: alpha 1 gives over, 0 gives under, and black at 0.15 on white keeps
// 0.85 of each channel. Alpha stored in the colours themselves is not used.
QColor composite(const QColor& over, double alpha, const QColor& under) {
    auto ch = [alpha](double o, double u) { return o * alpha + u * (1 - alpha); };
    return QColor::fromRgbF(static_cast<float>(ch(over.redF(), under.redF())),
                            static_cast<float>(ch(over.greenF(), under.greenF())),
                            static_cast<float>(ch(over.blueF(), under.blueF())));
}

QColor readableOnTint(const QColor& tone, double fillAlpha, const QList<QColor>& underlays,
                      bool dark, double minRatio) {
    QList<QColor> fills;
    // The fills are made from the original tone and stay fixed while the text colour is shifted
    // below.
    for (const QColor& under : underlays) fills << composite(tone, fillAlpha, under);
    auto worst = [&fills](const QColor& text) {
        // 21 is the highest possible ratio, so the first fill can only lower it. With no underlays
        // it stays 21 and the tone passes unchanged for any minRatio up to that.
        double ratio = 21;
        for (const QColor& fill : fills) ratio = std::min(ratio, contrastRatio(text, fill));
        return ratio;
    };
    // Darker on a light theme, lighter on a dark one, in small steps of lightness, keeping the
    // tone's hue; the tone itself when it already reads well.
    // Judged as written into the style sheet: eight bits a channel.
    auto written = [](const QColor& c) { return QColor::fromRgb(c.toRgb().rgb()); };
    QColor text = tone.toHsl();
    // The text must pass on its worst fill, not on average. A hundred steps of 0.01 span the whole
    // lightness range, so the loop ends even when minRatio cannot be reached; a tone at lightness
    // 0.50 on a light theme is tried at 0.50, 0.49, 0.48 and so on towards black.
    for (int step = 0; step < 100 && worst(written(text)) < minRatio; ++step) {
        const float l = text.lightnessF() + (dark ? 0.01f : -0.01f);
        // The clamp is needed because setHslF rejects values outside 0 to 1. A grey has hue -1,
        // which setHslF accepts, so greys stay grey.
        text.setHslF(text.hslHueF(), text.hslSaturationF(), std::clamp(l, 0.0f, 1.0f));
    }
    // Returns the same rounded colour that was measured, so writing it as hex cannot push it back
    // under the limit.
    return written(text);
}

OrreryColors lerpColors(const OrreryColors& a, const OrreryColors& b, double t) {
    auto mix = [t](const QColor& x, const QColor& y) {
        // t = 0 gives the first colour and t = 1 the second; 100 and 200 at 0.25 give 125. Keep t
        // within that range, as a channel beyond 0 to 255 makes the QColor invalid.
        auto ch = [t](int p, int q) { return static_cast<int>(std::lround(p + (q - p) * t)); };
        return QColor(ch(x.red(), y.red()), ch(x.green(), y.green()), ch(x.blue(), y.blue()),
                      ch(x.alpha(), y.alpha()));
    };
    OrreryColors out = a;
    // Mixes the members listed in kColorSlots. Anything not in that list, such as the font family,
    // keeps the value from a, so a new colour must be added there to take part.
    for (QColor OrreryColors::*slot : kColorSlots) out.*slot = mix(a.*slot, b.*slot);
    return out;
}

// Loads the files once per process, at the first call; the application object must exist by then,
// as QFontDatabase needs it.
void loadThemeFonts() {
    static const bool loaded = [] {
        for (const char* file :
             {"/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
              "/usr/share/fonts/opentype/opendyslexic/OpenDyslexic-Regular.otf",
              "/usr/share/fonts/opentype/opendyslexic/OpenDyslexic-Bold.otf"}) {
            // The result is not examined: a font that is not installed is passed over and the
            // remaining files are still tried.
            QFontDatabase::addApplicationFont(QString::fromLatin1(file));
        }
        return true;
    }();
    (void)loaded;
}

}  // namespace zephra::ui
