/*
 * Builds labels and page widgets tagged with properties or an object name that style sheet
 * selectors can match, and restyles a widget when such a property changes later.
 */
#include "ui/widgets/style.h"

#include <QStyle>

namespace zephra::ui {

void setStyleProp(QWidget* widget, const char* name, const QString& value) {
    // An unset property also reads as an empty string, so isValid() lets a first empty value
    // through.
    if (widget->property(name).toString() == value && widget->property(name).isValid()) return;
    widget->setProperty(name, value);
    // Qt does not re-evaluate property selectors by itself when a property changes.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

QLabel* textLabel(const QString& text, const QString& textStyle, const QString& tone,
                  QWidget* parent) {
    auto* label = new QLabel(text, parent);
    if (!textStyle.isEmpty()) label->setProperty("textStyle", textStyle);
    if (!tone.isEmpty()) label->setProperty("tone", tone);
    return label;
}

QLabel* iconLabel(const QString& name, int size, const QString& tone, QWidget* parent) {
    auto* label = new QLabel(name, parent);
    label->setProperty("icon", QString::number(size));
    if (!tone.isEmpty()) label->setProperty("tone", tone);
    label->setAlignment(Qt::AlignCenter);
    label->setFixedSize(size, size);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

QWidget* pageWidget(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("page"));
    // Lets a plain QWidget paint the background its style sheet gives it.
    page->setAttribute(Qt::WA_StyledBackground, true);
    return page;
}

}  // namespace zephra::ui
