// Small helpers that mark widgets with the style sheet's properties (tone, textStyle, icon, card,
// kind) so that their colours and sizes come from the theme builder.
#pragma once

#include <QLabel>
#include <QString>

namespace zephra::ui {

// Sets a dynamic property and re-applies the style sheet to the widget.
void setStyleProp(QWidget* widget, const char* name, const QString& value);

// A label in a text style ("headline", "title", "small", "mono", ...) and tone ("muted",
// "accent", "success", "warning", "error"; empty: the plain text colour).
QLabel* textLabel(const QString& text, const QString& textStyle = {}, const QString& tone = {},
                  QWidget* parent = nullptr);

// A Material icon (ligature name) at one of the icon sizes of the typography sheet.
QLabel* iconLabel(const QString& name, int size, const QString& tone = {},
                  QWidget* parent = nullptr);

// A page's root widget: carries the page background.
QWidget* pageWidget(QWidget* parent = nullptr);

}  // namespace zephra::ui
