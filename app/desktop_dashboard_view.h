// DashboardView: the server's own web dashboard inside the app (QtWebEngine), with reload, copy
// address and open in the system browser. Where the web engine cannot run (no display, running
// as root with its sandbox on), the page says so instead of starting it.
#pragma once

#include <QLabel>
#include <QStackedLayout>
#include <QUrl>
#include <QWidget>

class QWebEngineView;

namespace zephra::ui {
class ThemeNotifier;
struct ThemeState;
}  // namespace zephra::ui

namespace zephra::desktop {

class DashboardView : public QWidget {
    Q_OBJECT
  public:
    // With `theme`, the page follows the app's theme family and variant (and changes with it).
    DashboardView(QString baseUrl, QString token, QWidget* parent = nullptr,
                  ui::ThemeNotifier* theme = nullptr);

    // baseUrl with its query kept and "token" set (added, or replacing an existing one).
    static QUrl dashboardUrl(const QString& baseUrl, const QString& token);
    // The address without its "token" parameter (shown on the error view).
    static QString displayUrl(const QUrl& url);
    // The script that leaves the token in the page's local storage under "zephrahold_token".
    static QString tokenScript(const QString& token);
    // The script, run before the page's own, that leaves the app's theme choice where the
    // dashboard reads its own ("zephrahold_theme_family", "zephrahold_theme_variant").
    static QString themeScript(const ui::ThemeState& theme);
    // Why the embedded web engine cannot start here; empty when it can.
    static QString webEngineUnavailableReason();

    void _reload();
    void _copyUrl();
    void _openInBrowser();

    bool loading() const { return loading_; }
    bool hasError() const { return hasError_; }
    const QString& errorText() const { return errorText_; }
    QUrl url() const { return url_; }
    QWebEngineView* webView() const { return web_; }

  private:
    void _showError(const QString& text);
    void _applyTheme();
    void _redraw();

    ui::ThemeNotifier* theme_;
    QString token_;
    QUrl url_;
    bool loading_ = true;
    bool hasError_ = false;
    QString errorText_;
    QWebEngineView* web_ = nullptr;
    QStackedLayout* body_;
    QWidget* webHost_;
    QWidget* cover_;
    QWidget* errorView_;
    QLabel* errorLabel_;
};

}  // namespace zephra::desktop
