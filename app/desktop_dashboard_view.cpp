/*
 * Embeds a web page in a widget, hands it an access token and a theme, and shows a spinner while
 * it loads or an error view when that fails. The constructor builds the surrounding views first
 * and the web engine last, and goes without the engine where it cannot run. Load signals, a dead
 * page process, _reload() and _showError() change the flags loading_ and hasError_, and _redraw()
 * turns those flags into what is visible. The theme travels as a script that runs at the start of
 * a load, so a change of theme needs a new load.
 */
#include "app/desktop_dashboard_view.h"

#include <unistd.h>

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include "ui/theme/app_theme.h"
#include "ui/theme/theme_state.h"
#include "ui/widgets/app_bar.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/spinner.h"
#include "ui/widgets/style.h"

namespace zephra::desktop {

using ui::iconLabel;
using ui::textLabel;

QUrl DashboardView::dashboardUrl(const QString& baseUrl, const QString& token) {
    QUrl url(baseUrl);
    QUrlQuery query(url);
    // Removed first because addQueryItem() appends: "?a=1&token=old" with the token "new" becomes
    // "?a=1&token=new", not a query with two tokens.
    query.removeAllQueryItems(QStringLiteral("token"));
    query.addQueryItem(QStringLiteral("token"), token);
    url.setQuery(query);
    return url;
}

QString DashboardView::displayUrl(const QUrl& url) {
    QUrl shown(url);
    QUrlQuery query(shown);
    query.removeAllQueryItems(QStringLiteral("token"));
    shown.setQuery(query.isEmpty() ? QString() : query.query());
    return shown.toString();
}

QString DashboardView::tokenScript(const QString& token) {
    QString escaped = token;
    // Backslashes go first. In the other order the backslash put before a quote would itself be
    // doubled, and the quote would end the script's string: a'b has to become a\'b, not a\\'b.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QStringLiteral("try { localStorage.setItem('zephrahold_token', '") + escaped +
           QStringLiteral("'); } catch(e) {}");
}

// The constructor asks this before it makes a QWebEngineView and puts the text after "cannot
// start:" in its message, so a reason is a clause without a closing full stop.
QString DashboardView::webEngineUnavailableReason() {
    const QString platform = QGuiApplication::platformName();
    if (platform == QStringLiteral("offscreen") || platform == QStringLiteral("minimal")) {
        return QStringLiteral("there is no display for the web view (platform \"%1\")")
            .arg(platform);
    }
    // Chromium refuses to start as root with its sandbox on. An empty variable counts as not set.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        return QStringLiteral(
            "the web engine's sandbox cannot run as root "
            "(set QTWEBENGINE_DISABLE_SANDBOX=1)");
    }
    return {};
}

// Light and high contrast have names of their own ("light", "contrast"); a further variant would
// be sent as "dark".
QString DashboardView::themeScript(const ui::ThemeState& theme) {
    const char* variant = theme.variant == ui::ThemeVariant::light          ? "light"
                          : theme.variant == ui::ThemeVariant::highContrast ? "contrast"
                                                                            : "dark";
    // Family ids are the app's own (letters and dashes); the dashboard falls back to its default
    // for one it does not know.
    QString family = theme.family().id;
    // Drops whatever could close the single-quoted string in the script. Capitals go too:
    // "My-Theme" would be stored as "y-heme".
    family.remove(QRegularExpression(QStringLiteral("[^a-z0-9-]")));
    return QStringLiteral(
               "try { localStorage.setItem('zephrahold_theme_family', '%1'); "
               "localStorage.setItem('zephrahold_theme_variant', '%2'); } catch(e) {}")
        .arg(family, QLatin1String(variant));
}

// url_ is built from the member token_, since the parameter has been moved from by then. This
// holds because the header declares token_ before url_, and members are initialised in that order.
DashboardView::DashboardView(QString baseUrl, QString token, QWidget* parent,
                             ui::ThemeNotifier* theme)
    : QWidget(parent),
      theme_(theme),
      token_(std::move(token)),
      url_(dashboardUrl(baseUrl, token_)) {
    setObjectName(QStringLiteral("page"));
    // A QWidget subclass does not paint its style-sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new ui::AppBar(QStringLiteral("Dashboard"), this);
    connect(
        bar->setLeading(QStringLiteral("arrow_back"), QStringLiteral("Back to server controls")),
        &QToolButton::clicked, this, [this] {
            // Outside a page stack there is nothing to go back to, and the button does nothing.
            if (auto* stack = ui::pageStackOf(this)) stack->pop();
        });
    connect(bar->addAction(QStringLiteral("refresh"), QStringLiteral("Refresh")),
            &QToolButton::clicked, this, &DashboardView::_reload);
    connect(bar->addAction(QStringLiteral("open_in_browser"), QStringLiteral("Open in browser")),
            &QToolButton::clicked, this, &DashboardView::_openInBrowser);
    connect(bar->addAction(QStringLiteral("content_copy"), QStringLiteral("Copy URL")),
            &QToolButton::clicked, this, &DashboardView::_copyUrl);
    column->addWidget(bar);

    auto* bodyHost = new QWidget(this);
    // Holds two pages, the web host and the error view; _redraw() picks one.
    body_ = new QStackedLayout(bodyHost);
    column->addWidget(bodyHost, 1);

    // The error view.
    errorView_ = ui::pageWidget();
    auto* errorColumn = new QVBoxLayout(errorView_);
    errorColumn->addStretch(1);
    errorColumn->addWidget(iconLabel(QStringLiteral("cloud_off"), 64, QStringLiteral("muted")), 0,
                           Qt::AlignHCenter);
    auto* title = textLabel(QStringLiteral("Could not load dashboard"), QStringLiteral("headline"));
    title->setAlignment(Qt::AlignCenter);
    errorColumn->addWidget(title);
    errorLabel_ = textLabel({}, {}, QStringLiteral("muted"));
    errorLabel_->setObjectName(QStringLiteral("errorText"));
    errorLabel_->setAlignment(Qt::AlignCenter);
    errorLabel_->setWordWrap(true);
    errorColumn->addWidget(errorLabel_);
    auto* address =
        textLabel(displayUrl(url_), QStringLiteral("monoSmall"), QStringLiteral("muted"));
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    address->setAlignment(Qt::AlignCenter);
    errorColumn->addWidget(address);
    auto* retry = new ui::IconButton(QStringLiteral("refresh"), QStringLiteral("Retry"),
                                     QStringLiteral("filled"));
    connect(retry, &QPushButton::clicked, this, &DashboardView::_reload);
    errorColumn->addWidget(retry, 0, Qt::AlignHCenter);
    errorColumn->addStretch(1);

    // The web view with its loading cover.
    webHost_ = new QWidget();
    auto* stackHost = new QStackedLayout(webHost_);
    // StackAll keeps both children shown, so the page can load beneath the cover; the default mode
    // would show just one of them.
    stackHost->setStackingMode(QStackedLayout::StackAll);
    cover_ = ui::pageWidget();
    auto* coverColumn = new QVBoxLayout(cover_);
    coverColumn->addStretch(1);
    coverColumn->addWidget(new ui::Spinner(36), 0, Qt::AlignHCenter);
    auto* loadingText =
        textLabel(QStringLiteral("Loading dashboard..."), {}, QStringLiteral("muted"));
    loadingText->setAlignment(Qt::AlignCenter);
    coverColumn->addWidget(loadingText);
    coverColumn->addStretch(1);
    stackHost->addWidget(cover_);

    body_->addWidget(webHost_);
    body_->addWidget(errorView_);

    // Checked after both views exist, because _showError() goes through _redraw(), which uses
    // errorLabel_, body_ and cover_. Returning early leaves web_ null and the theme unconnected,
    // so _reload() does nothing and _applyTheme() is not reached.
    const QString unavailable = webEngineUnavailableReason();
    if (!unavailable.isEmpty()) {
        _showError(
            QStringLiteral("The embedded web view cannot start: %1. Use \"Open in browser\".")
                .arg(unavailable));
        return;
    }
    web_ = new QWebEngineView();
    web_->page()->setBackgroundColor(ui::kWebViewBackground);
    stackHost->addWidget(web_);
    cover_->raise();
    connect(web_->page(), &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) {
                switch (info.status()) {
                    case QWebEngineLoadingInfo::LoadStartedStatus:
                        loading_ = true;
                        hasError_ = false;
                        break;
                    case QWebEngineLoadingInfo::LoadSucceededStatus:
                        // Local storage belongs to the page's origin, so the token is written once
                        // the page has loaded, not before. The call is asynchronous and nothing
                        // waits for it.
                        web_->page()->runJavaScript(tokenScript(token_));
                        loading_ = false;
                        break;
                    case QWebEngineLoadingInfo::LoadFailedStatus:
                        loading_ = false;
                        hasError_ = true;
                        errorText_ = QStringLiteral("%1 (code %2)")
                                         .arg(info.errorString())
                                         .arg(info.errorCode());
                        break;
                    case QWebEngineLoadingInfo::LoadStoppedStatus:
                        // A stopped load is not an error: the cover goes and the web view shows
                        // whatever has arrived.
                        loading_ = false;
                        break;
                }
                _redraw();
            });
    // The page process can die long after a load has succeeded, so it is watched apart from the
    // load states. web_ stays in place, and Retry loads the address into it again.
    connect(web_->page(), &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus, int code) {
                _showError(QStringLiteral("The web view's page process ended (code %1)").arg(code));
            });
    if (theme_) {
        // Done before the first load, so that the first document already finds the theme in its
        // storage.
        _applyTheme();
        // A theme chosen while the page is open: the page reads it again on a reload.
        connect(theme_, &ui::ThemeNotifier::changed, this, [this] {
            _applyTheme();
            _reload();
        });
    }
    web_->load(url_);
    // loading_ starts out true, so the cover is up before the first load signal arrives.
    _redraw();
}

void DashboardView::_applyTheme() {
    QWebEngineScriptCollection& scripts = web_->page()->scripts();
    // insert() does not replace a script of the same name, so without this each theme change would
    // add one more script to run. find() returns a list of its own, which is why removing inside
    // the loop works.
    for (const QWebEngineScript& old : scripts.find(QStringLiteral("zephrahold-theme"))) {
        scripts.remove(old);
    }
    QWebEngineScript script;
    script.setName(QStringLiteral("zephrahold-theme"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(themeScript(theme_->value()));
    scripts.insert(script);
}

void DashboardView::_showError(const QString& text) {
    loading_ = false;
    hasError_ = true;
    errorText_ = text;
    _redraw();
}

void DashboardView::_redraw() {
    // A later load does not clear errorText_; the error view is hidden meanwhile, and a new
    // failure overwrites the text.
    errorLabel_->setText(errorText_.isEmpty() ? QStringLiteral("The server may not be running yet.")
                                              : errorText_);
    body_->setCurrentWidget(hasError_ ? errorView_ : webHost_);
    cover_->setVisible(loading_);
    if (loading_) cover_->raise();
}

void DashboardView::_reload() {
    if (!web_) return;
    // Set here and not left to the load-started signal, so a click brings the cover back at once.
    loading_ = true;
    hasError_ = false;
    _redraw();
    // Loads the stored address instead of reloading the current page, so it also leads back from a
    // page reached by a link.
    web_->load(url_);
}

void DashboardView::_copyUrl() {
    // This is the full address, unlike the one on the error view, so a pasted link carries the
    // token along.
    QGuiApplication::clipboard()->setText(url_.toString());
    ui::showSnackBar(this, QStringLiteral("URL copied to clipboard"), 2000);
}

void DashboardView::_openInBrowser() {
    QDesktopServices::openUrl(url_);  // silent when no browser can take it
}

}  // namespace zephra::desktop
