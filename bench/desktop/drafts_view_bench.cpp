// The drafts view with many drafts on a real server: time from opening the view to the list drawn,
// then scrolling to the end one page at a time (each page painted). The reference, measured in the
// same run: fetching the same GET /api/drafts and decoding its JSON with nothing drawn.
//
// Usage: bench_drafts_view BASE_URL TOKEN [ROUNDS]   (run under Xvfb or QT_QPA_PLATFORM=offscreen)
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "services/api_client.h"
#include "services/client_state.h"
#include "services/server_settings.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/theme_apply.h"
#include "ui/views/draft_list.h"
#include "ui/views/drafts_view.h"
#include "ui/views/swipe_list_view.h"

using namespace zephra;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// GET /api/drafts and QJsonDocument::fromJson, nothing else.
double fetchOnly(const QString& base, const QString& token, qsizetype* count) {
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(base + "/api/drafts"));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    // Asked for the way the client asks a server on this machine: uncompressed.
    if (services::isLoopbackUrl(request.url())) request.setRawHeader("Accept-Encoding", "identity");
    QElapsedTimer clock;
    clock.start();
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    *count = QJsonDocument::fromJson(reply->readAll()).array().size();
    reply->deleteLater();
    return clock.nsecsElapsed() / 1e6;
}

// The drafts holder alone: fetch and decode, nothing drawn (the cache is written on its worker).
double holderOnly(services::ClientState& state) {
    QElapsedTimer clock;
    clock.start();
    auto holder = state.drafts();
    while (!holder->complete()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double ms = clock.nsecsElapsed() / 1e6;
    holder.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ms;
}

struct ViewRound {
    double firstDraw = 0;   // ms from constructing the view to the first painted list
    double wholeList = 0;   // ms from constructing the view to every draft in the list
    double worstTurn = 0;   // slowest event-loop turn while the rest was decoded
    double scrollEnd = 0;   // ms to page through to the end
    double worstFrame = 0;  // slowest page
    double meanFrame = 0;
    int pages = 0;
    int rows = 0;
};

ViewRound viewRound(services::ClientState& state, ui::ThemeNotifier& theme) {
    ui::ClientContext context{state, theme, QStringLiteral("3.0.7")};
    QElapsedTimer clock;
    clock.start();
    ui::DraftsView view(context);
    view.resize(1100, 800);
    view.show();
    ViewRound r;
    // Drawn: the list shows its first drafts and its viewport has been painted once.
    while (view.loading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    auto* list = view.listView();
    list->viewport()->repaint();
    r.firstDraw = clock.nsecsElapsed() / 1e6;
    // Then the whole listing in the model (decoded off the interface thread meanwhile); the
    // slowest event-loop turn in that time is how long the interface was unresponsive.
    const auto holder = state.drafts();
    QElapsedTimer turn;
    while (!holder->complete()) {
        turn.start();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        r.worstTurn = std::max(r.worstTurn, turn.nsecsElapsed() / 1e6);
    }
    list->viewport()->repaint();
    r.wholeList = clock.nsecsElapsed() / 1e6;
    r.rows = view.model()->rowCount();

    QScrollBar* bar = list->verticalScrollBar();
    std::vector<double> frames;
    QElapsedTimer total;
    total.start();
    while (bar->value() < bar->maximum()) {
        QElapsedTimer frame;
        frame.start();
        bar->setValue(std::min(bar->maximum(), bar->value() + bar->pageStep()));
        list->viewport()->repaint();
        QCoreApplication::processEvents();
        frames.push_back(frame.nsecsElapsed() / 1e6);
    }
    r.scrollEnd = total.nsecsElapsed() / 1e6;
    r.pages = static_cast<int>(frames.size());
    r.worstFrame = frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());
    double sum = 0;
    for (double f : frames) sum += f;
    r.meanFrame = frames.empty() ? 0 : sum / frames.size();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_drafts_view BASE_URL TOKEN [ROUNDS]\n");
        return 2;
    }
    const QString base = QString::fromLocal8Bit(argv[1]);
    const QString token = QString::fromLocal8Bit(argv[2]);
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
    ui::loadThemeFonts();
    ui::ThemeNotifier theme;
    ui::applyThemeToApplication(theme.value().themeData());

    QTemporaryDir dir;
    const QString prefs = dir.filePath("prefs.conf");
    {
        QSettings store(prefs, QSettings::NativeFormat);
        store.setValue(services::serverUrlKey, base);
        store.setValue(services::authTokenKey, token);
        store.setValue(services::autoUpdateEnabledKey, false);
    }
    services::ClientState state({dir.filePath("docs"), prefs});
    (void)state.start();
    state.syncEngine()->stop();

    std::vector<double> fetch, holder, first, whole, turns, scroll, worst, mean;
    int rows = 0, pages = 0;
    qsizetype fetched = 0;
    for (int i = 0; i < rounds; ++i) {
        // Alternating, so the machine's changing load weighs on both alike.
        fetch.push_back(fetchOnly(base, token, &fetched));
        holder.push_back(holderOnly(state));
        const ViewRound r = viewRound(state, theme);
        first.push_back(r.firstDraw);
        whole.push_back(r.wholeList);
        turns.push_back(r.worstTurn);
        scroll.push_back(r.scrollEnd);
        worst.push_back(r.worstFrame);
        mean.push_back(r.meanFrame);
        rows = r.rows;
        pages = r.pages;
        QCoreApplication::processEvents();
    }
    std::printf("drafts on the server: %lld, rows in the view: %d, pages scrolled: %d\n",
                static_cast<long long>(fetched), rows, pages);
    std::printf("medians of %d rounds:\n", rounds);
    std::printf("  fetch + decode only (reference): %8.1f ms\n", median(fetch));
    std::printf("  drafts holder, whole list:       %8.1f ms\n", median(holder));
    std::printf("  view opened to list drawn:       %8.1f ms (goal < 1000 ms)\n", median(first));
    std::printf("  ratio drawn / reference:         %8.2f\n", median(first) / median(fetch));
    std::printf("  view opened to every draft in:   %8.1f ms (slowest event-loop turn %.1f ms)\n",
                median(whole), median(turns));
    std::printf("  scroll to the end:               %8.1f ms over %d pages\n", median(scroll),
                pages);
    std::printf("  page frame: mean %.2f ms, worst %.2f ms (goal: worst < 16.7 ms)\n", median(mean),
                median(worst));
    const bool ok = median(first) < 1000 && median(worst) < 16.7 && rows == fetched;
    return ok ? 0 : 1;
}
