/*
 * Turns tone names into theme colours and paints the parts of a list row: icons, badges and the
 * background. A badge uses one colour twice, faintly as its fill and as a readable shade for its
 * text. Nothing is kept between calls, and the drawing functions save and restore the painter, so
 * the caller's pen, brush and font survive.
 */
#include "ui/views/list_paint.h"

#include <QFontMetrics>

#include "ui/theme/app_theme.h"

namespace zephra::ui {

QColor toneColor(const OrreryColors& c, const QString& tone) {
    if (tone == QLatin1String("accent")) return c.accent;
    if (tone == QLatin1String("success")) return c.success;
    if (tone == QLatin1String("warning")) return c.warning;
    if (tone == QLatin1String("error")) return c.error;
    if (tone == QLatin1String("text")) return c.text;
    return c.textMuted;
}

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

QFont iconFont(int pixelSize) {
    QFont font(QString::fromLatin1(kIconFontFamily));
    font.setPixelSize(pixelSize);
    return font;
}

void drawIcon(QPainter& p, const QRect& rect, const QString& name, const QColor& colour,
              int pixelSize) {
    p.save();
    // The icon's name is drawn as ordinary text; the Material icon font shows the whole word as
    // one glyph, so the font must be set first.
    p.setFont(iconFont(pixelSize));
    p.setPen(colour);
    p.drawText(rect, Qt::AlignCenter, name);
    p.restore();
}

QColor badgeInk(const OrreryColors& c, const QColor& tone) {
    const bool dark = relativeLuminance(c.background) < 0.4;
    // The 0.10 accent tint has to match the one drawRowBackground() paints, or the text colour
    // would be worked out for a selected row that looks different.
    return readableOnTint(tone, tintTextAlpha,
                          {c.background, c.surface, composite(c.accent, 0.10, c.background),
                           composite(c.accent, 0.10, c.surface)},
                          dark);
}

int drawBadge(QPainter& p, const QFont& base, int left, int centreY, const QString& text,
              const QColor& colour, int radius, const OrreryColors& colors) {
    QFont font = base;
    font.setWeight(QFont::DemiBold);
    // pixelSize() is -1 for a font sized in points, and 11 is used then. A base of 14 gives 12; a
    // base of 11 would give 9 and is raised to 10.
    font.setPixelSize(std::max(10, base.pixelSize() > 0 ? base.pixelSize() - 2 : 11));
    const QFontMetrics metrics(font);
    const QRect box(left, centreY - metrics.height() / 2 - 1, metrics.horizontalAdvance(text) + 12,
                    metrics.height() + 2);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(colour, 0.15));
    p.drawRoundedRect(box, radius, radius);
    p.setFont(font);
    p.setPen(badgeInk(colors, colour));
    p.drawText(box, Qt::AlignCenter, text);
    p.restore();
    return box.width();
}

void drawRowBackground(QPainter& p, const QRect& rect, const OrreryColors& colors, bool selected,
                       bool focused) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (selected) {
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(colors.accent, 0.10));
        p.drawRoundedRect(rect.adjusted(2, 1, -2, -1), 6, 6);
    }
    if (focused) {
        p.setPen(QPen(colors.accent, 2));
        p.setBrush(Qt::NoBrush);
        // The 2 pixel pen reaches one pixel outside its rectangle, so an inset one larger than the
        // tint's puts both outer edges on the same line.
        p.drawRoundedRect(rect.adjusted(3, 2, -3, -2), 6, 6);
    }
    p.restore();
}

}  // namespace zephra::ui
