// SettingsView: the server address and token (test and save), the look of the application
// (theme family, variant, interface scale, reading font), update checks and the version.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include "ui/views/client_view.h"
#include "ui/widgets/icon_button.h"

namespace zephra::ui {

// A chip keeps the family's id as a string, not the ThemeFamily itself. No method changes
// `selected_` after construction, so showing another selection takes new chips.
class ThemeChip : public QPushButton {
    Q_OBJECT
  public:
    ThemeChip(const ThemeFamily& family, bool selected, QWidget* parent = nullptr);
    QString familyId() const { return id_; }
    bool selected() const { return selected_; }
    // As big as its swatch and name need.
    QSize sizeHint() const override;
    // Layouts normally stop shrinking a widget at its minimum size hint, so using the full hint
    // keeps the swatch and name from being squeezed.
    QSize minimumSizeHint() const override { return sizeHint(); }

  private:
    QString id_;
    bool selected_;
};

class SettingsView : public ClientView {
    Q_OBJECT
  public:
    // The build number shown beside the version.
    static constexpr int buildNumber = 8;

    explicit SettingsView(ClientContext& context, QWidget* parent = nullptr);

    void focusPrimary() override;

    // These accessors hand out the view's live widgets, not copies, so a change made through one
    // shows on screen.
    QLineEdit* urlField() const { return url_; }
    QLineEdit* tokenField() const { return token_; }
    IconButton* testButton() const { return test_; }
    IconButton* saveButton() const { return save_; }
    bool testing() const { return testing_; }
    QString testSuccess() const { return testSuccess_; }
    QString testError() const { return testError_; }
    QSlider* scaleSlider() const { return scale_; }
    QLabel* scaleLabel() const { return scaleLabel_; }
    QCheckBox* dyslexiaSwitch() const { return dyslexia_; }
    QCheckBox* autoUpdateSwitch() const { return autoUpdate_; }
    IconButton* checkUpdatesButton() const { return checkNow_; }
    bool checking() const { return checking_; }
    QString updateMessage() const { return updateMessage_; }
    // The list is a copy but its pointers are the live chips, so a list kept from earlier dangles
    // once those chips are deleted.
    QList<ThemeChip*> themeChips() const { return chips_; }
    QPushButton* variantButton(ThemeVariant variant) const;

  public slots:
    void testConnection();
    void saveConnection();
    void checkForUpdates();

  signals:
    // Both signals carry no arguments. A listener reads the outcome afterwards from testSuccess()
    // and testError(), or from updateMessage().
    void testFinished();
    void updateCheckFinished();

  private:
    QWidget* _connectionCard();
    QWidget* _themeCard();
    QWidget* _updatesCard();
    QWidget* _aboutCard();
    QWidget* _desktopCard();
    void _showTestResult();
    void _refreshTheme();

    // The widget pointers have no initial value, unlike the flags, strings and lists, so the
    // constructor must set each one before an accessor or slot reads it.
    QLineEdit* url_;
    QLineEdit* token_;
    IconButton* test_;
    IconButton* save_;
    QWidget* testLine_;
    QLabel* testIcon_;
    QLabel* testText_;
    bool testing_ = false;
    QString testSuccess_;
    QString testError_;
    QWidget* chipBox_;
    QList<ThemeChip*> chips_;
    QList<QPushButton*> variants_;
    QSlider* scale_;
    QLabel* scaleLabel_;
    QCheckBox* dyslexia_;
    QCheckBox* autoUpdate_;
    IconButton* checkNow_;
    QWidget* updateLine_;
    QLabel* updateText_;
    bool checking_ = false;
    QString updateMessage_;
};

}  // namespace zephra::ui
