/*
 * Shows the speech models of the server and runs their download and deletion there through the
 * bridge. load() collects the model list and service status in a coroutine that is handed the
 * server, copies them into the page's fields and calls _redraw(), which builds the cards from
 * those fields. The buttons on a card call _downloadModel() and _deleteModel(); when such a call
 * returns its result, load() runs again, so the cards follow what the server reports. progress_
 * and statusText_ are keyed by model name and shared by the download callbacks and the cards.
 */
#include "app/desktop_model_manager.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QToolButton>

#include "app/desktop_json.h"
#include "server/zephra_server.h"
#include "stt/stt_service.h"
#include "ui/widgets/app_bar.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/style.h"

namespace zephra::desktop {

using ui::iconLabel;
using ui::textLabel;
namespace asio = boost::asio;

namespace {
// Carries one answer from the server coroutine to the interface callback. hasService tells a
// missing service apart from a service that lists no models, as both leave the list empty.
struct ModelListing {
    bool hasService = false;
    QVariantList models;
    QVariantMap status;
};
}  // namespace

// The dialog can live on the stack because exec() runs its own event loop and returns only once
// the dialog is closed.
bool confirmModelDelete(QWidget* parent, const QString& name) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Delete Model?"));
    auto* column = new QVBoxLayout(&dialog);
    column->addWidget(textLabel(QStringLiteral("Delete Model?"), QStringLiteral("title")));
    column->addWidget(
        textLabel(QStringLiteral("Delete \"%1\"? You can re-download it later.").arg(name)));
    auto* buttons = new QDialogButtonBox(&dialog);
    auto* cancel = new ui::IconButton({}, QStringLiteral("Cancel"), QStringLiteral("text"));
    auto* remove = new ui::IconButton({}, QStringLiteral("Delete"), QStringLiteral("text"));
    // The roles, not the button texts, decide which signal the box emits: RejectRole ends in
    // false, AcceptRole in true.
    buttons->addButton(cancel, QDialogButtonBox::RejectRole);
    buttons->addButton(remove, QDialogButtonBox::AcceptRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    column->addWidget(buttons);
    return dialog.exec() == QDialog::Accepted;
}

// The real dialog is the default confirmation; setDeleteConfirmation() can replace it. The page
// fills itself at once through load().
ModelManagerPage::ModelManagerPage(ServerBridge& bridge, QWidget* parent)
    : DownloadPage(bridge, QStringLiteral("STT Models"), 10, parent),
      confirm_(&confirmModelDelete) {
    load();
}

// Draws twice: once with loading_ set and the previous lists, and again when the answer or an
// error arrives.
void ModelManagerPage::load() {
    loading_ = true;
    _redraw();
    bridge_.call<ModelListing>(
        this,
        [](ZephraServer* server) -> asio::awaitable<ModelListing> {
            ModelListing listing;
            if (server && server->sttService()) {
                listing.hasService = true;
                // Converted to Qt values inside the coroutine, so the interface callback works on
                // plain data and needs no access to the service.
                listing.models = toVariant(server->sttService()->listModels()).toList();
                listing.status = toVariant(server->sttService()->getStatus()).toMap();
            }
            co_return listing;
        },
        [this](ModelListing listing) {
            // Without a speech service the lists stay as they were.
            hasService_ = listing.hasService;
            if (listing.hasService) {
                models_ = listing.models;
                sttStatus_ = listing.status;
            }
            // Cleared before _redraw(), which emits stateChanged(), so that listeners already see
            // the page as loaded.
            loading_ = false;
            _redraw();
        },
        [this](QString) {
            // On an error the lists and hasService_ keep their earlier values; only the loading
            // state ends.
            loading_ = false;
            _redraw();
        });
}

// An entry in progress_ is what marks a model as downloading: from here until it is removed, the
// card shows progress in place of its buttons.
void ModelManagerPage::_downloadModel(const QString& name) {
    progress_[name] = 0;
    statusText_[name] = QStringLiteral("Starting...");
    _redraw();
    // Becomes null when the page is destroyed, so a progress report that is delivered later does
    // nothing.
    QPointer<ModelManagerPage> self(this);
    // The progress callback holds the bridge directly, because it may run after the page has gone
    // and must not reach it through `this`.
    ServerBridge* bridge = &bridge_;
    // Made outside the coroutine (see ToolManagerPage::_installTool).
    ModelProgress progress = [self, bridge, name](double fraction, const std::string& message) {
        const QString text = QString::fromStdString(message);
        bridge->toUi([self, name, fraction, text] {
            // A report handled after the download has ended is dropped. Without the contains()
            // test, operator[] would put the name back and the card would show a download again.
            if (!self || !self->progress_.contains(name)) return;
            self->progress_[name] = fraction;
            // An empty message keeps the last text, so "Starting..." stays until a report brings
            // words of its own.
            if (!text.isEmpty()) self->statusText_[name] = text;
            self->_redraw();
        });
    };
    bridge_.call<bool>(
        this,
        [model = name.toStdString(), progress](ZephraServer* server) -> asio::awaitable<bool> {
            if (!server || !server->sttService()) co_return false;
            std::string path = co_await server->sttService()->downloadModel(model, progress);
            // An empty path counts as not downloaded and gives the same false as a missing server
            // or service.
            co_return !path.empty();
        },
        [this, name](bool ran) {
            // Removed before load() redraws, or the card would still count as downloading.
            progress_.remove(name);
            if (ran) {
                statusText_[name] = QStringLiteral("Downloaded");
            } else {
                // Nothing was downloaded and no error was raised, so "Starting..." goes and the
                // card shows no outcome.
                statusText_.remove(name);
            }
            load();
        },
        [this, name](QString error) {
            progress_.remove(name);
            // _modelCard() recognises a failure by the leading "Failed", so the two texts must
            // change together.
            statusText_[name] = QStringLiteral("Failed: %1").arg(error);
            load();
        });
}

// Does nothing without a speech service, without a confirmation function or when the answer is no.
// After the server's answer the list is loaded again, whether or not the model was deleted.
void ModelManagerPage::_deleteModel(const QString& name) {
    if (!hasService_) return;
    if (!confirm_ || !confirm_(this, name)) return;
    bridge_.call<bool>(
        this,
        [model = name.toStdString()](ZephraServer* server) -> asio::awaitable<bool> {
            if (!server || !server->sttService()) co_return false;
            const bool deleted = server->sttService()->deleteModel(model);
            co_return deleted;
        },
        [this](bool) { load(); });
}

// Builds the card from two facts, downloaded and downloading. A model in progress gets the
// progress display, a downloaded one the delete button, and one that is neither the "Download"
// button with its size.
QWidget* ModelManagerPage::_modelCard(const QVariantMap& model) {
    const QString name = model.value(QStringLiteral("name")).toString();
    const bool downloaded = model.value(QStringLiteral("downloaded")).toBool();
    const bool downloading = progress_.contains(name);
    const QString size = model.value(QStringLiteral("size_human")).toString();

    Card card = makeCard(QStringLiteral("model-") + name, name, downloaded, 10);
    auto* description = textLabel(
        QStringLiteral("%1 (%2)").arg(model.value(QStringLiteral("description")).toString(), size),
        QStringLiteral("small"), QStringLiteral("muted"));
    description->setWordWrap(true);
    card.titles->addWidget(description);
    if (downloaded && !downloading) {
        auto* remove = new QToolButton();
        remove->setObjectName(QStringLiteral("delete"));
        remove->setText(QStringLiteral("delete"));
        remove->setToolTip(QStringLiteral("Delete"));
        remove->setProperty("appBarAction", "true");
        remove->setProperty("glyphSize", "20");
        ui::setStyleProp(remove, "tone", QStringLiteral("error"));
        // The name is captured by value, since the click comes long after this call and its model
        // map have ended.
        connect(remove, &QToolButton::clicked, this, [this, name] { _deleteModel(name); });
        card.head->addWidget(remove, 0, Qt::AlignTop);
    }
    if (downloading) {
        addProgress(card.column, name);
    } else if (!downloaded) {
        auto* button = new ui::IconButton(QStringLiteral("download"),
                                          QStringLiteral("Download (%1)").arg(size),
                                          QStringLiteral("outlined"));
        button->setObjectName(QStringLiteral("download"));
        connect(button, &QPushButton::clicked, this, [this, name] { _downloadModel(name); });
        card.column->addWidget(button);
    }
    if (!downloading && statusText_.contains(name)) {
        // "Failed: disk full" passes true here, "Downloaded" passes false.
        addOutcome(card.column, name, statusText_.value(name).startsWith(QStringLiteral("Failed")));
    }
    return card.frame;
}

// Rebuilds the page from the stored fields and ends with stateChanged() on both paths, even when
// beginCards() returns false and no cards are added.
void ModelManagerPage::_redraw() {
    if (!beginCards()) {
        emit stateChanged();
        return;
    }
    QVBoxLayout* column = cards();
    // Before the first answer the status map is empty, so the default "none" applies and the
    // warning is shown.
    const QString backend =
        sttStatus_.value(QStringLiteral("active_backend"), QStringLiteral("none")).toString();
    auto* active = new QFrame();
    active->setObjectName(QStringLiteral("activeBackend"));
    active->setProperty("card", "true");
    auto* row = new QHBoxLayout(active);
    row->setContentsMargins(16, 12, 16, 12);
    const bool none = backend == QStringLiteral("none") || backend.isEmpty();
    row->addWidget(none ? iconLabel(QStringLiteral("warning"), 24, QStringLiteral("warning"))
                        : iconLabel(QStringLiteral("check_circle"), 24, QStringLiteral("success")));
    auto* texts = new QVBoxLayout();
    texts->addWidget(textLabel(QStringLiteral("Active Backend"), QStringLiteral("title")));
    texts->addWidget(textLabel(none ? QStringLiteral("No backend available") : backend));
    row->addLayout(texts, 1);
    column->addWidget(active);
    // Each heading is paired with the backend key its models carry. A model with backend "vosk"
    // lands under "Vosk Models"; one whose key matches neither gets no card.
    for (const auto& [heading, key] :
         {std::pair{QStringLiteral("Whisper Models"), QStringLiteral("whisper_inproc")},
          std::pair{QStringLiteral("Vosk Models"), QStringLiteral("vosk")}}) {
        column->addSpacing(8);
        column->addWidget(textLabel(heading, QStringLiteral("title")));
        for (const QVariant& entry : models_) {
            const QVariantMap model = entry.toMap();
            if (model.value(QStringLiteral("backend")).toString() == key) {
                column->addWidget(_modelCard(model));
            }
        }
    }
    // Takes up the spare height, so the cards stay together at the top.
    column->addStretch(1);
    emit stateChanged();
}

}  // namespace zephra::desktop
