/*
 * Sets the application-wide palette and font, then the style sheet, replacing what the previous
 * theme left.
 */
#include "ui/theme/theme_apply.h"

#include <QApplication>
#include <QFont>

namespace zephra::ui {

void applyThemeToApplication(const AppTheme& theme) {
    QApplication::setPalette(theme.palette);
    QFont font = QApplication::font();
    if (theme.fontFamily.isEmpty()) {
        font.setFamilies({});
        font.setFamily(QFont().defaultFamily());
    } else {
        QStringList families;
        // Turns a CSS list such as 'JetBrains Mono',Menlo into bare names, since QFont takes
        // families without quotes.
        for (QString name : theme.fontFamily.split(QLatin1Char(','))) {
            families << name.trimmed().remove(QLatin1Char('\''));
        }
        font.setFamilies(families);
    }
    QApplication::setFont(font);
    qApp->setStyleSheet(theme.styleSheet + typographySheet(1.0));
}

}  // namespace zephra::ui
