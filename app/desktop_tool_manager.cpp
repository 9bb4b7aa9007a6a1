#include "app/desktop_tool_manager.h"

#include <QProgressBar>
#include <QScrollArea>

#include "app/desktop_json.h"
#include "app/desktop_model_manager.h"
#include "server/zephra_server.h"
#include "tools/tool_bundler.h"
#include "ui/widgets/app_bar.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/spinner.h"
#include "ui/widgets/style.h"

namespace zephra::desktop {

using ui::iconLabel;
using ui::textLabel;
namespace asio = boost::asio;

ToolManagerPage::ToolManagerPage(ServerBridge& bridge, QWidget* parent)
    : QWidget(parent), bridge_(bridge) {
    setObjectName(QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new ui::AppBar(QStringLiteral("Tool Manager"), this);
    connect(bar->setLeading(QStringLiteral("arrow_back"), QStringLiteral("Back")),
            &QToolButton::clicked, this, [this] {
                if (auto* stack = ui::pageStackOf(this)) stack->pop();
            });
    connect(bar->addAction(QStringLiteral("refresh"), QStringLiteral("Refresh")),
            &QToolButton::clicked, this, &ToolManagerPage::load);
    auto* models = new ui::IconButton(QStringLiteral("mic"), QStringLiteral("STT Models"),
                                      QStringLiteral("text"), bar);
    models->setObjectName(QStringLiteral("sttModels"));
    connect(models, &QPushButton::clicked, this, [this] {
        if (auto* stack = ui::pageStackOf(this)) stack->push(new ModelManagerPage(bridge_));
    });
    bar->addActionWidget(models);
    column->addWidget(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    content_ = new QWidget();
    auto* hostRow = new QHBoxLayout(content_);
    auto* body = new QWidget(content_);
    body->setMaximumWidth(600);
    hostRow->addStretch(1);
    hostRow->addWidget(body, 100);
    hostRow->addStretch(1);
    cards_ = new QVBoxLayout(body);
    cards_->setContentsMargins(0, 16, 0, 16);
    cards_->setSpacing(12);
    scroll->setWidget(content_);
    column->addWidget(scroll, 1);
    load();
}

void ToolManagerPage::load() {
    loading_ = true;
    _redraw();
    bridge_.call<std::optional<QVariantMap>>(
        this,
        [](ZephraServer* server) -> asio::awaitable<std::optional<QVariantMap>> {
            if (!server || !server->toolBundler()) co_return std::nullopt;
            boost::json::object info = co_await server->toolBundler()->getAllToolInfo();
            co_return toVariant(info).toMap();
        },
        [this](std::optional<QVariantMap> info) {
            if (info) toolInfo_ = *info;
            loadError_.clear();
            loading_ = false;
            _redraw();
        },
        [this](QString error) {
            // Not left spinning: the reason is shown above the cards.
            loadError_ = QStringLiteral("Could not read the tools: %1").arg(error);
            loading_ = false;
            _redraw();
        });
}

void ToolManagerPage::_installTool(const QString& name) {
    progress_[name] = 0;
    statusText_[name] = QStringLiteral("Downloading...");
    _redraw();
    QPointer<ToolManagerPage> self(this);
    ServerBridge* bridge = &bridge_;
    // Made here, outside the coroutine: GCC 12 mishandles temporaries with destructors inside a
    // co_await expression (destroyed twice), so the coroutine only takes named values.
    ToolBundler::Progress progress = [self, bridge, name](double fraction) {
        bridge->toUi([self, name, fraction] {
            if (!self || !self->progress_.contains(name)) return;
            self->progress_[name] = fraction;
            self->_redraw();
        });
    };
    bridge_.call<std::optional<std::string>>(
        this,
        [tool = name.toStdString(),
         progress](ZephraServer* server) -> asio::awaitable<std::optional<std::string>> {
            if (!server || !server->toolBundler()) co_return std::nullopt;
            std::optional<std::string> path =
                co_await server->toolBundler()->ensureTool(tool, progress);
            co_return path;
        },
        [this, name](std::optional<std::string> path) {
            progress_.remove(name);
            statusText_[name] = path ? QStringLiteral("Installed") : QStringLiteral("Failed");
            load();
        },
        [this, name](QString) {
            progress_.remove(name);
            statusText_[name] = QStringLiteral("Failed");
            load();
        });
}

QWidget* ToolManagerPage::_toolCard(const QString& name) {
    const QVariantMap info = toolInfo_.value(name).toMap();
    const bool installed = !info.value(QStringLiteral("path")).toString().isEmpty();
    const bool update = info.value(QStringLiteral("updateAvailable")).toBool();
    const QString version = info.value(QStringLiteral("version")).toString();
    const QString source = info.value(QStringLiteral("source")).toString();
    const bool downloading = progress_.contains(name);

    auto* card = new QFrame();
    card->setObjectName(QStringLiteral("tool-") + name);
    card->setProperty("card", "true");
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 12, 16, 12);
    auto* head = new QHBoxLayout();
    head->addWidget(installed
                        ? iconLabel(QStringLiteral("check_circle"), 24, QStringLiteral("success"))
                        : iconLabel(QStringLiteral("cloud_download"), 24, QStringLiteral("muted")));
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    titles->addWidget(textLabel(name, QStringLiteral("title")));
    if (!version.isEmpty()) {
        titles->addWidget(
            textLabel(QStringLiteral("v%1 (%2)")
                          .arg(version, source.isEmpty() ? QStringLiteral("missing") : source),
                      QStringLiteral("small"), QStringLiteral("muted")));
    }
    if (!installed) {
        titles->addWidget(textLabel(QStringLiteral("Not installed"), QStringLiteral("small"),
                                    QStringLiteral("error")));
    }
    head->addLayout(titles, 1);
    if (update) {
        auto* chip = textLabel(QStringLiteral("Update"), QStringLiteral("small"));
        chip->setProperty("chip", "warning");
        chip->setObjectName(QStringLiteral("updateChip"));
        head->addWidget(chip, 0, Qt::AlignTop);
    }
    column->addLayout(head);
    if (installed) {
        auto* path = textLabel(info.value(QStringLiteral("path")).toString(),
                               QStringLiteral("monoSmall"), QStringLiteral("muted"));
        path->setTextInteractionFlags(Qt::TextSelectableByMouse);
        path->setWordWrap(true);
        column->addWidget(path);
    }
    if (downloading) {
        auto* bar = new QProgressBar();
        bar->setRange(0, 1000);
        bar->setValue(static_cast<int>(progress_.value(name) * 1000));
        bar->setTextVisible(false);
        column->addWidget(bar);
        column->addWidget(
            textLabel(statusText_.value(name), QStringLiteral("small"), QStringLiteral("muted")));
    }
    if (!downloading && (!installed || update)) {
        auto* button =
            new ui::IconButton(update ? QStringLiteral("update") : QStringLiteral("download"),
                               update ? QStringLiteral("Update") : QStringLiteral("Install"),
                               QStringLiteral("outlined"));
        button->setObjectName(QStringLiteral("install"));
        connect(button, &QPushButton::clicked, this, [this, name] { _installTool(name); });
        column->addWidget(button);
    }
    if (!downloading && statusText_.contains(name)) {
        const QString text = statusText_.value(name);
        auto* label = textLabel(
            text, QStringLiteral("small"),
            text == QStringLiteral("Failed") ? QStringLiteral("error") : QStringLiteral("success"));
        label->setObjectName(QStringLiteral("statusText"));
        column->addWidget(label);
    }
    return card;
}

void ToolManagerPage::_redraw() {
    while (auto* item = cards_->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    if (loading_) {
        cards_->addStretch(1);
        cards_->addWidget(new ui::Spinner(36), 0, Qt::AlignHCenter);
        cards_->addStretch(1);
    } else {
        if (!loadError_.isEmpty()) {
            auto* error = textLabel(loadError_, {}, QStringLiteral("error"));
            error->setWordWrap(true);
            cards_->addWidget(error);
        }
        for (const QString name : {"ffmpeg", "yt-dlp", "whisper"})
            cards_->addWidget(_toolCard(name));
        cards_->addStretch(1);
    }
    emit stateChanged();
}

}  // namespace zephra::desktop
