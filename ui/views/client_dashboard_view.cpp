/*
 * Draws the dashboard from three shared holders, for stats, drafts and jobs, and redraws it
 * whenever one of them changes. The constructor builds the fixed header and banner once, takes the
 * holders, connects them and then calls _rebuild, which replaces all sections as one widget. A
 * manual refresh invalidates the three holders, whose changed() signals lead back to _rebuild and
 * count the refresh down. The offline banner depends on the connection status alone and is updated
 * apart from the sections.
 */
#include "ui/views/client_dashboard_view.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QToolButton>

#include "ui/views/status_looks.h"
#include "ui/widgets/client_widgets.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/spinner.h"
#include "ui/widgets/style.h"

namespace zephra::ui {

namespace {

// The spinner sits in a box of its own so that it is centred at its own size while the box takes
// the full width of the section.
QWidget* progress() {
    auto* box = new QWidget();
    auto* column = new QVBoxLayout(box);
    column->addWidget(new Spinner(28), 0, Qt::AlignCenter);
    return box;
}

// Job tiles use this too, so job statuses take their tone from the same mapping as draft statuses.
QLabel* statusChip(const QString& status) {
    return badge(status, draftStatusTone(status));
}

}  // namespace

ClientDashboardView::ClientDashboardView(ClientContext& context, QWidget* parent)
    : ClientView(context, parent) {
    setObjectName(QStringLiteral("clientDashboardView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = pageWidget();
    outer->addWidget(scrollColumn(page));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 16, 20, 24);
    column->setSpacing(12);
    auto* header = new QHBoxLayout();
    header->addWidget(iconLabel(QStringLiteral("dashboard"), 24, QStringLiteral("accent")));
    auto* heading = textLabel(QStringLiteral("Dashboard"), QStringLiteral("headline"));
    heading->setStyleSheet(QStringLiteral("font-weight: 700;"));
    header->addWidget(heading, 1);
    auto* refresh = new QToolButton();
    refresh->setText(QStringLiteral("refresh"));
    refresh->setToolTip(QStringLiteral("Refresh"));
    refresh->setAccessibleName(QStringLiteral("Refresh"));
    refresh->setProperty("appBarAction", "true");
    refresh->setProperty("glyphSize", "24");
    connect(refresh, &QToolButton::clicked, this, &ClientDashboardView::refresh);
    header->addWidget(refresh);
    column->addLayout(header);

    auto* banner = tintedFrame(QStringLiteral("warning"));
    banner->setObjectName(QStringLiteral("offlineBanner"));
    banner->setStyleSheet(QStringLiteral("border-radius: 8px;"));
    auto* bannerRow = new QHBoxLayout(banner);
    bannerRow->setContentsMargins(12, 10, 12, 10);
    bannerRow->addWidget(iconLabel(QStringLiteral("cloud_off"), 20, QStringLiteral("warning")));
    auto* bannerText = textLabel(QStringLiteral("Offline — showing cached data. Configure your "
                                                "server in Settings to sync."),
                                 {}, QStringLiteral("warning"));
    bannerText->setWordWrap(true);
    bannerRow->addWidget(bannerText, 1);
    banner_ = banner;
    column->addWidget(banner_);
    // The sections get a layout of their own, so _rebuild can swap its single widget without
    // touching the header, the banner or the stretch below.
    sections_ = new QVBoxLayout();
    column->addLayout(sections_);
    column->addStretch(1);

    // The holders must be set before the loop and before the first _rebuild, which both
    // dereference them.
    stats_ = context_.state.stats();
    drafts_ = context_.state.drafts();
    jobs_ = context_.state.jobs();
    for (const auto& holder : {stats_, drafts_, jobs_}) {
        connect(holder.get(), &services::FetchHolder::changed, this, [this, h = holder.get()] {
            // A long drafts listing publishes its first drafts before the whole list.
            if (h->complete()) refreshing_ = std::max(0, refreshing_ - 1);
            _rebuild();
        });
    }
    connect(context_.state.connectionStatus(), &services::ConnectionStatusHolder::changed, this,
            &ClientDashboardView::_refreshBanner);
    // The signals cover later changes only; these two calls draw the state that the holders have
    // now.
    _refreshBanner();
    _rebuild();
}

// True while a holder is loading or while a manual refresh still waits for some of its
// completions.
bool ClientDashboardView::loading() const {
    return stats_->loading() || drafts_->loading() || jobs_->loading() || refreshing_ > 0;
}

void ClientDashboardView::refresh() {
    // The count is set before the first invalidate, because a holder that reports during the loop
    // already lowers it. Set afterwards, it would overwrite that step and loading() would stay
    // true. The 3 must match the number of holders in the loop.
    refreshing_ = 3;
    for (const auto& holder : {stats_, drafts_, jobs_}) holder->invalidate();
}

// Any status other than connected shows the banner, not just one particular offline state.
void ClientDashboardView::_refreshBanner() {
    banner_->setVisible(context_.state.connectionStatus()->value() !=
                        services::ConnectionStatus::connected);
}

// Builds the three sections afresh instead of updating them, so no tile can keep old data, and
// pointers to tiles must not be held across a call. Each section shows a spinner while its own
// holder loads, which lets finished sections appear before the others. updated() is emitted once
// the new widgets are in place.
void ClientDashboardView::_rebuild() {
    if (sectionsHost_) {
        sections_->removeWidget(sectionsHost_);
        // Deletion waits for the event loop, so a widget of the old host that is still handling an
        // event is not destroyed under it.
        sectionsHost_->deleteLater();
    }
    sectionsHost_ = new QWidget();
    auto* column = new QVBoxLayout(sectionsHost_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(stats_->loading() ? progress() : _statsGrid(stats_->object()));

    auto sectionTitle = [](const QString& text) {
        auto* label = textLabel(text, QStringLiteral("title"));
        label->setContentsMargins(0, 8, 0, 0);
        return label;
    };
    column->addWidget(sectionTitle(QStringLiteral("Recent Drafts")));
    if (drafts_->loading()) {
        column->addWidget(progress());
    } else if (drafts_->list().isEmpty()) {
        column->addWidget(
            emptyState(QStringLiteral("description"), QStringLiteral("No drafts yet")));
    } else {
        const QJsonArray drafts = drafts_->list();
        // Shows at most the first five drafts in the order of the list: 12 drafts give five tiles,
        // 3 give three.
        for (int i = 0; i < std::min<qsizetype>(5, drafts.size()); ++i) {
            column->addWidget(_draftTile(drafts[i].toObject()));
        }
    }
    column->addWidget(sectionTitle(QStringLiteral("Active Jobs")));
    if (jobs_->loading()) {
        column->addWidget(progress());
    } else {
        // Counts the tiles made, not the jobs looked at, because the list also holds jobs in other
        // states. With statuses done, queued, failed, running the result is two tiles; the limit
        // of five applies to matches, and zero matches bring up the empty state.
        int shown = 0;
        for (const QJsonValue& value : jobs_->list()) {
            const QJsonObject job = value.toObject();
            const QString status = job.value("status").toString();
            if (status != QLatin1String("queued") && status != QLatin1String("running")) continue;
            column->addWidget(_jobTile(job));
            if (++shown == 5) break;
        }
        if (shown == 0) {
            column->addWidget(emptyState(QStringLiteral("check_circle_outline"),
                                         QStringLiteral("No active jobs")));
        }
    }
    sections_->addWidget(sectionsHost_);
    // The host is shown only after the layout has given it a parent; shown earlier, it would open
    // as a window of its own.
    sectionsHost_->show();
    emit updated();
}

// Makes one card for each row of the table, in table order. The key both selects the figure from
// the stats object and forms the card's object name, for example "stat_total_drafts", so changing
// a key changes that name too.
QWidget* ClientDashboardView::_statsGrid(const QJsonObject& stats) {
    struct Stat {
        const char* label;
        const char* key;
        const char* icon;
        const char* tone;
    };
    static const Stat cards[] = {
        {"Drafts", "total_drafts", "description", "accent"},
        {"Packages", "total_packages", "inventory", "success"},
        {"Scored", "scored_count", "star", "warning"},
        {"Unscored", "unscored_count", "star_border", "muted"},
        {"Needs Clarification", "needs_clarification_count", "help_outline", "warning"},
        {"Uncertain", "flagged_uncertain_count", "warning", "error"},
    };
    auto* grid = new QWidget();
    grid->setObjectName(QStringLiteral("statsGrid"));
    auto* flow = new FlowLayout(grid, 16);
    for (const Stat& stat : cards) {
        auto* frame = card();
        frame->setObjectName(QStringLiteral("stat_") + QString::fromLatin1(stat.key));
        frame->setFixedWidth(180);
        auto* column = new QVBoxLayout(frame);
        column->setContentsMargins(14, 12, 14, 12);
        column->setSpacing(4);
        column->addWidget(
            iconLabel(QString::fromLatin1(stat.icon), 24, QString::fromLatin1(stat.tone)));
        const QJsonValue value = stats.value(QLatin1String(stat.key));
        // A missing or non-numeric figure is shown as 0, so an empty stats object still gives a
        // full grid. toInteger keeps plain digits: formatted as a double, 1234567 would read
        // 1.23457e+06.
        auto* number = textLabel(value.isDouble() ? QString::number(value.toInteger()) : "0",
                                 QStringLiteral("headline"));
        number->setObjectName(QStringLiteral("value"));
        number->setStyleSheet(QStringLiteral("font-weight: 700;"));
        column->addWidget(number);
        column->addWidget(textLabel(QString::fromLatin1(stat.label), {}, QStringLiteral("muted")));
        flow->addWidget(frame);
    }
    return grid;
}

QWidget* ClientDashboardView::_draftTile(const QJsonObject& draft) {
    auto* frame = card();
    frame->setObjectName(QStringLiteral("draftTile"));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(12, 8, 12, 8);
    row->addWidget(iconLabel(draft.value("has_media").toBool() ? QStringLiteral("perm_media")
                                                               : QStringLiteral("description"),
                             24, QStringLiteral("accent")));
    auto* column = new QVBoxLayout();
    column->setSpacing(4);
    // The type is tested, not the text: a missing or null title becomes "Untitled", while an empty
    // string is shown as it is. The status below follows the same rule with "Draft".
    const QJsonValue title = draft.value("title");
    auto* name = textLabel(title.isString() ? title.toString() : QStringLiteral("Untitled"));
    name->setStyleSheet(QStringLiteral("font-weight: 500;"));
    column->addWidget(name);
    auto* line = new QHBoxLayout();
    const QJsonValue status = draft.value("status");
    line->addWidget(statusChip(status.isString() ? status.toString() : QStringLiteral("Draft")));
    if (draft.value("is_scored").toBool()) {
        line->addWidget(iconLabel(QStringLiteral("star"), 16, QStringLiteral("warning")));
    }
    // Takes the first three tags, so a, b, c, d reads "a, b, c". A missing or non-array value
    // gives no tags; the empty label is still added, and its stretch keeps the chip and star at
    // the left.
    QStringList tags;
    for (const QJsonValue& tag : draft.value("tags").toArray()) {
        if (tags.size() == 3) break;
        tags << tag.toString();
    }
    auto* tagText = textLabel(tags.join(QStringLiteral(", ")), {}, QStringLiteral("muted"));
    line->addWidget(tagText, 1);
    column->addLayout(line);
    row->addLayout(column, 1);
    return frame;
}

// _rebuild passes only queued and running jobs, so the clock icon stands for queued ones there,
// while a running job gets a spinner.
QWidget* ClientDashboardView::_jobTile(const QJsonObject& job) {
    auto* frame = card();
    frame->setObjectName(QStringLiteral("jobTile"));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(12, 8, 12, 8);
    const QString status = job.value("status").toString();
    if (status == QLatin1String("running")) {
        row->addWidget(new Spinner(20));
    } else {
        row->addWidget(iconLabel(QStringLiteral("schedule"), 20, QStringLiteral("muted")));
    }
    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    const QJsonValue id = job.value("id");
    // A numeric id 42 of type "ingest" reads "#42 ingest". Both values go into one arg call, which
    // fills the markers in a single pass, so a percent marker inside the id is not replaced by the
    // type.
    auto* heading = textLabel(QStringLiteral("#%1 %2").arg(
                                  id.isDouble() ? QString::number(id.toInteger()) : id.toString(),
                                  job.value("type").toString()),
                              QStringLiteral("mono"));
    heading->setStyleSheet(QStringLiteral("font-weight: 500;"));
    column->addWidget(heading);
    column->addWidget(textLabel(job.value("idea").toString(), {}, QStringLiteral("muted")));
    row->addLayout(column, 1);
    row->addWidget(statusChip(status));
    return frame;
}

}  // namespace zephra::ui
