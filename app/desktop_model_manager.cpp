/*
 * Shows the server's speech models as cards and lets the user download or delete them. load()
 * fetches the model list, then the status, and _redraw() builds the cards again from what was
 * stored. A finished download or delete request ends in load(), so the page follows what the
 * server reports instead of editing its own list. Running downloads and their outcomes are kept by
 * model name in progress_ and statusText_, apart from the cards, so they survive each rebuild.
 */
#include "app/desktop_model_manager.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QToolButton>

#include "ui/widgets/app_bar.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/style.h"

namespace zephra::desktop {

using ui::iconLabel;
using ui::textLabel;

// exec() runs a nested event loop: the caller waits here for the answer while timers and replies
// are still handled, so the page's state may have changed when this returns.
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
    buttons->addButton(cancel, QDialogButtonBox::RejectRole);
    buttons->addButton(remove, QDialogButtonBox::AcceptRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    column->addWidget(buttons);
    return dialog.exec() == QDialog::Accepted;
}

ModelManagerPage::ModelManagerPage(ServerBridge& bridge, QWidget* parent)
    : DownloadPage(bridge, QStringLiteral("STT Models"), 10, parent),
      confirm_(&confirmModelDelete) {
    load();
}

// The second request starts from the reply to the first, and the new list is held back until the
// status has arrived, so both appear in one redraw. Each path that ends the chain must clear
// loading_ and redraw, or the page would stay marked as loading.
void ModelManagerPage::load() {
    loading_ = true;
    _redraw();
    bridge_.request(this, QStringLiteral("GET"), QStringLiteral("/api/stt/models"),
                    [this](const LocalReply& models) {
                        // 503: the server has no speech service, and the lists stay as they were.
                        hasService_ = models.status != 503;
                        if (!models.ok()) {
                            loading_ = false;
                            _redraw();
                            return;
                        }
                        bridge_.request(
                            this, QStringLiteral("GET"), QStringLiteral("/api/stt/status"),
                            [this, list = models.json().toArray()](const LocalReply& status) {
                                // The list is taken even if the status request failed; sttStatus_
                                // then keeps its earlier value. JSON that is not an array gives an
                                // empty list.
                                models_ = list.toVariantList();
                                if (status.ok())
                                    sttStatus_ = status.json().toObject().toVariantMap();
                                loading_ = false;
                                _redraw();
                            });
                    });
}

// A name in progress_ marks the model as downloading, and _modelCard() then shows the bar in place
// of the buttons, so the card cannot start the same download twice. The entry has to go on success
// and on failure alike.
void ModelManagerPage::_downloadModel(const QString& name) {
    // The download route answers when the file is in; until then the bar runs without a fraction.
    progress_[name] = kProgressUnknown;
    statusText_[name] = QStringLiteral("Starting...");
    _redraw();
    bridge_.request(this, QStringLiteral("POST"), QStringLiteral("/api/stt/models/download"),
                    QJsonObject{{"model", name}}, [this, name](const LocalReply& reply) {
                        progress_.remove(name);
                        if (reply.ok()) {
                            statusText_[name] = QStringLiteral("Downloaded");
                        } else if (reply.status == 503) {
                            statusText_.remove(name);  // no speech service: nothing ran
                        } else {
                            // _modelCard() recognises a failure by the word "Failed" at the start
                            // of this text, so the two places must change together.
                            statusText_[name] = QStringLiteral("Failed: %1").arg(reply.errorText());
                        }
                        load();
                    });
}

void ModelManagerPage::_deleteModel(const QString& name) {
    // hasService_ starts as false and is set by the first reply in load(), so a delete before
    // that, or after a 503, does nothing.
    if (!hasService_) return;
    // An empty confirm_ counts as a refusal. It is tested first because calling an empty
    // std::function throws.
    if (!confirm_ || !confirm_(this, name)) return;
    bridge_.request(this, QStringLiteral("POST"), QStringLiteral("/api/stt/models/delete"),
                    QJsonObject{{"model", name}}, [this](const LocalReply&) { load(); });
}

// A running download takes precedence over the "downloaded" flag in the list. Keys missing from
// the map read as empty text or false, so an incomplete entry is drawn as not downloaded.
QWidget* ModelManagerPage::_modelCard(const QVariantMap& model) {
    const QString name = model.value(QStringLiteral("name")).toString();
    const bool downloaded = model.value(QStringLiteral("downloaded")).toBool();
    const bool downloading = progress_.contains(name);
    const QString size = model.value(QStringLiteral("size_human")).toString();

    Card card = makeCard(QStringLiteral("model-") + name, name, downloaded, 10);
    // Both values go in through one arg() call, so a "%2" inside a description stays as it is
    // instead of being replaced by the size.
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
        addOutcome(card.column, name, statusText_.value(name).startsWith(QStringLiteral("Failed")));
    }
    return card.frame;
}

void ModelManagerPage::_redraw() {
    if (!beginCards()) {
        emit stateChanged();
        return;
    }
    QVBoxLayout* column = cards();
    const QString backend =
        sttStatus_.value(QStringLiteral("active_backend"), QStringLiteral("none")).toString();
    auto* active = new QFrame();
    active->setObjectName(QStringLiteral("activeBackend"));
    active->setProperty("card", "true");
    auto* row = new QHBoxLayout(active);
    row->setContentsMargins(16, 12, 16, 12);
    // The default "none" covers a status without the key, as before the first load; isEmpty()
    // covers a key that is present with an empty text.
    const bool none = backend == QStringLiteral("none") || backend.isEmpty();
    row->addWidget(none ? iconLabel(QStringLiteral("warning"), 24, QStringLiteral("warning"))
                        : iconLabel(QStringLiteral("check_circle"), 24, QStringLiteral("success")));
    auto* texts = new QVBoxLayout();
    texts->addWidget(textLabel(QStringLiteral("Active Backend"), QStringLiteral("title")));
    texts->addWidget(textLabel(none ? QStringLiteral("No backend available") : backend));
    row->addLayout(texts, 1);
    column->addWidget(active);
    // Each pair ties a heading to a "backend" value of the entries. A heading appears even when no
    // model matches, and a model with another backend value gets no card. For entries vosk,
    // whisper_inproc, vosk, the first pass adds one card and the second adds two.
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
    column->addStretch(1);
    emit stateChanged();
}

}  // namespace zephra::desktop
