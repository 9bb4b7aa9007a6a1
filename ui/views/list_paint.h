// Painting helpers of the list delegates (drafts, jobs): theme colours by tone, tinted badges,
// Material icons, the selected-row tint and the keyboard focus frame.
#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRect>
#include <QString>

#include "ui/theme/theme_families.h"

namespace zephra::ui {

// "accent", "success", "warning", "error", "muted" (also the default) → the theme's colour.
QColor toneColor(const OrreryColors& colors, const QString& tone);
QColor withAlpha(QColor colour, double alpha);

// The icon font at `pixelSize`.
QFont iconFont(int pixelSize);

// Draws a Material icon centred in `rect`.
void drawIcon(QPainter& p, const QRect& rect, const QString& name, const QColor& colour,
              int pixelSize);

// The text colour of a badge of `tone`: a shade of it that reads at 4.5:1 on the badge's fill
// over the page, a card and a selected row.
QColor badgeInk(const OrreryColors& colors, const QColor& tone);

// Draws `text` (weight 600, in badgeInk) on a rounded label filled with `colour` at 15 % whose
// left edge is at `left`, vertically centred on `centreY`; returns the label's width.
int drawBadge(QPainter& p, const QFont& base, int left, int centreY, const QString& text,
              const QColor& colour, int radius, const OrreryColors& colors);

// A row's background: the accent tint when selected, a focus frame when it has keyboard focus.
void drawRowBackground(QPainter& p, const QRect& rect, const OrreryColors& colors, bool selected,
                       bool focused);

}  // namespace zephra::ui
