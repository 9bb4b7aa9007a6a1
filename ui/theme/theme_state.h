// The current theme choice (family, variant, reading font, interface scale) and the notifier that
// holds it. One notifier per run, created in main and handed to the screens that need it.
#pragma once

#include <QObject>
#include <QString>

#include "ui/theme/app_theme.h"
#include "ui/theme/theme_families.h"

class QSettings;

namespace zephra::ui {

struct ThemeState {
    QString familyId = QStringLiteral("cyberpunk");
    ThemeVariant variant = ThemeVariant::dark;
    bool dyslexiaFont = false;
    double uiScale = 1.0;

    // The family with familyId, or "cyberpunk" when no family has that id.
    const ThemeFamily& family() const;
    AppTheme themeData() const { return buildOrreryTheme(family(), variant, dyslexiaFont); }
    bool operator==(const ThemeState&) const = default;
};

class ThemeNotifier : public QObject {
    Q_OBJECT
  public:
    explicit ThemeNotifier(QObject* parent = nullptr) : QObject(parent) {}

    const ThemeState& value() const { return state_; }

    // Each replaces the state with a copy that differs in one field; no argument is checked.
    void setFamily(const QString& id);
    void setVariant(ThemeVariant variant);
    void setUiScale(double scale);
    void setDyslexiaFont(bool on);
    void setState(const ThemeState& state);

    // The choice kept in the preferences store under "theme/..." (missing keys keep defaults).
    void loadFrom(QSettings& settings);
    void saveTo(QSettings& settings) const;

  signals:
    void changed();

  private:
    ThemeState state_;
};

}  // namespace zephra::ui
