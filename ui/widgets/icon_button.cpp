/*
 * Composes a button from an icon label and a caption label, leaving QPushButton's own text empty.
 * Because of that, the accessible name and the size hint are supplied here, and a style change has
 * to reach the two labels as well as the button.
 */
#include "ui/widgets/icon_button.h"

#include <QHBoxLayout>
#include <QStyle>

#include "ui/widgets/style.h"

namespace zephra::ui {

IconButton::IconButton(const QString& icon, const QString& caption, const QString& kind,
                       QWidget* parent)
    : QPushButton(parent) {
    setProperty("kind", kind);
    setAccessibleName(caption);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(8);
    icon_ = iconLabel(icon, 18, {}, this);
    caption_ = new QLabel(caption, this);
    for (QLabel* label : {icon_, caption_}) {
        // Lets presses and hovering pass through the labels to the button beneath.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // A hidden label takes no room in the row, so a caption without an icon stays centred.
    icon_->setVisible(!icon.isEmpty());
    row->addStretch(1);
    row->addWidget(icon_);
    row->addWidget(caption_);
    row->addStretch(1);
}

void IconButton::setCaption(const QString& caption) {
    caption_->setText(caption);
    setAccessibleName(caption);
    // Tells the surrounding layout that the size hint has changed with the text.
    updateGeometry();
}

void IconButton::setIcon(const QString& icon) {
    icon_->setText(icon);
    icon_->setVisible(!icon.isEmpty());
}

void IconButton::setKind(const QString& kind) {
    // Restyling is not free and screens set the kind on every redraw.
    if (property("kind").isValid() && property("kind").toString() == kind) return;
    setStyleProp(this, "kind", kind);
    for (QLabel* label : {icon_, caption_}) {
        // Rules that style the labels through the button's kind are not evaluated again for
        // children, so each label is restyled explicitly.
        label->style()->unpolish(label);
        label->style()->polish(label);
    }
}

QSize IconButton::sizeHint() const {
    // Asks the layout, since the inherited hint would measure the empty button text. The height is
    // at least 36: 30 becomes 36, 44 stays.
    QSize hint = layout()->sizeHint();
    return {hint.width(), std::max(hint.height(), 36)};
}

}  // namespace zephra::ui
