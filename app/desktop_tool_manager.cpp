/*
 * Shows one card per external tool and keeps the cards in step with the server. load() fetches the
 * listing into toolInfo_, and _redraw() rebuilds the cards from it. _installTool() records the
 * running download in progress_ and statusText_, posts the install request, and calls load() again
 * when the answer arrives. A change to any of these maps becomes visible only through the next
 * _redraw().
 */
#include "app/desktop_tool_manager.h"

#include <QJsonObject>

#include "app/desktop_model_manager.h"
#include "ui/widgets/app_bar.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/style.h"

namespace zephra::desktop {

using ui::iconLabel;
using ui::textLabel;

ToolManagerPage::ToolManagerPage(ServerBridge& bridge, QWidget* parent)
    : DownloadPage(bridge, QStringLiteral("Tool Manager"), 12, parent) {
    auto* models = new ui::IconButton(QStringLiteral("mic"), QStringLiteral("STT Models"),
                                      QStringLiteral("text"), appBar());
    models->setObjectName(QStringLiteral("sttModels"));
    connect(models, &QPushButton::clicked, this, [this] {
        // The stack is looked up at click time, because the page may not be on one yet while it is
        // being constructed. Without a stack the click does nothing.
        if (auto* stack = ui::pageStackOf(this)) stack->push(new ModelManagerPage(bridge_));
    });
    appBar()->addActionWidget(models);
    // A virtual call from a constructor reaches this class's load(), not an override in a
    // subclass.
    load();
}

void ToolManagerPage::load() {
    loading_ = true;
    _redraw();
    bridge_.request(
        this, QStringLiteral("GET"), QStringLiteral("/api/tools/bundled"),
        [this](const LocalReply& reply) {
            // toolInfo_ is replaced only by a supported listing. After a failed request the page
            // keeps the last one it had.
            if (reply.ok()) {
                const QJsonObject answer = reply.json().toObject();
                // A server without a tool bundler answers {"supported": false}.
                if (answer.value(QStringLiteral("supported")).toBool()) {
                    toolInfo_ = answer.value(QStringLiteral("tools")).toObject().toVariantMap();
                }
                loadError_.clear();
            } else {
                // Not left spinning: the reason is shown above the cards.
                loadError_ = QStringLiteral("Could not read the tools: %1").arg(reply.errorText());
            }
            loading_ = false;
            _redraw();
        });
}

// The entry in progress_ is what marks a tool as downloading: its card is then built without the
// install button, so a second install cannot be started from there.
void ToolManagerPage::_installTool(const QString& name) {
    // The install route answers when the download has ended; until then the bar runs without
    // a fraction.
    progress_[name] = kProgressUnknown;
    statusText_[name] = QStringLiteral("Downloading...");
    _redraw();
    bridge_.request(
        this, QStringLiteral("POST"), QStringLiteral("/api/tools/install"),
        QJsonObject{{"tool", name}}, [this, name](const LocalReply& reply) {
            // The entry must go before load(), whose immediate redraw would otherwise still show
            // the bar.
            progress_.remove(name);
            // Status 200 alone is not enough: an answer with an empty or missing "path" counts as
            // failed.
            const bool installed =
                reply.ok() &&
                !reply.json().toObject().value(QStringLiteral("path")).toString().isEmpty();
            statusText_[name] = installed ? QStringLiteral("Installed") : QStringLiteral("Failed");
            load();
        });
}

QWidget* ToolManagerPage::_toolCard(const QString& name) {
    // A tool absent from the listing gives an empty map, so its card reads "Not installed" and
    // offers Install.
    const QVariantMap info = toolInfo_.value(name).toMap();
    const bool installed = !info.value(QStringLiteral("path")).toString().isEmpty();
    const bool update = info.value(QStringLiteral("updateAvailable")).toBool();
    const QString version = info.value(QStringLiteral("version")).toString();
    const QString source = info.value(QStringLiteral("source")).toString();
    const bool downloading = progress_.contains(name);

    Card card = makeCard(QStringLiteral("tool-") + name, name, installed, 12);
    if (!version.isEmpty()) {
        // Version "7.1" with an empty source is shown as "v7.1 (missing)".
        card.titles->addWidget(
            textLabel(QStringLiteral("v%1 (%2)")
                          .arg(version, source.isEmpty() ? QStringLiteral("missing") : source),
                      QStringLiteral("small"), QStringLiteral("muted")));
    }
    if (!installed) {
        card.titles->addWidget(textLabel(QStringLiteral("Not installed"), QStringLiteral("small"),
                                         QStringLiteral("error")));
    }
    if (update) {
        auto* chip = textLabel(QStringLiteral("Update"), QStringLiteral("small"));
        chip->setProperty("chip", "warning");
        chip->setObjectName(QStringLiteral("updateChip"));
        card.head->addWidget(chip, 0, Qt::AlignTop);
    }
    if (installed) {
        auto* path = textLabel(info.value(QStringLiteral("path")).toString(),
                               QStringLiteral("monoSmall"), QStringLiteral("muted"));
        path->setTextInteractionFlags(Qt::TextSelectableByMouse);
        path->setWordWrap(true);
        card.column->addWidget(path);
    }
    if (downloading) addProgress(card.column, name);
    // Installed and up to date gives no button; an available update gives Update; otherwise a
    // missing tool gives Install. Both buttons run _installTool().
    if (!downloading && (!installed || update)) {
        auto* button =
            new ui::IconButton(update ? QStringLiteral("update") : QStringLiteral("download"),
                               update ? QStringLiteral("Update") : QStringLiteral("Install"),
                               QStringLiteral("outlined"));
        button->setObjectName(QStringLiteral("install"));
        connect(button, &QPushButton::clicked, this, [this, name] { _installTool(name); });
        card.column->addWidget(button);
    }
    if (!downloading && statusText_.contains(name)) {
        // Matches the exact text that _installTool() stores, so the two literals have to change
        // together.
        addOutcome(card.column, name, statusText_.value(name) == QStringLiteral("Failed"));
    }
    return card.frame;
}

void ToolManagerPage::_redraw() {
    if (beginCards()) {
        if (!loadError_.isEmpty()) {
            auto* error = textLabel(loadError_, {}, QStringLiteral("error"));
            error->setWordWrap(true);
            cards()->addWidget(error);
        }
        // The names are fixed here rather than taken from toolInfo_, so the order is stable and a
        // tool the server did not list still gets a card.
        for (const QString name : {"ffmpeg", "yt-dlp", "whisper"})
            cards()->addWidget(_toolCard(name));
        cards()->addStretch(1);
    }
    // Emitted even when beginCards() returns false and no cards are built.
    emit stateChanged();
}

}  // namespace zephra::desktop
