// ModelManagerPage: the speech backend in use and the whisper and Vosk models of the server's
// speech service, with download (and progress) and delete.
#pragma once

#include <QVariantList>
#include <QVariantMap>
#include <functional>

#include "app/desktop_download_page.h"

namespace zephra::desktop {

class ModelManagerPage : public DownloadPage {
    Q_OBJECT
  public:
    // Asks "Delete Model?"; true for "Delete".
    using DeleteConfirmation = std::function<bool(QWidget* parent, const QString& name)>;

    explicit ModelManagerPage(ServerBridge& bridge, QWidget* parent = nullptr);

    void load() override;
    void _downloadModel(const QString& name);
    void _deleteModel(const QString& name);
    void setDeleteConfirmation(DeleteConfirmation confirm) { confirm_ = std::move(confirm); }

    const QVariantList& models() const { return models_; }
    const QVariantMap& sttStatus() const { return sttStatus_; }

  private:
    void _redraw();
    QWidget* _modelCard(const QVariantMap& model);

    QVariantList models_;
    QVariantMap sttStatus_;
    bool hasService_ = false;
    DeleteConfirmation confirm_;
};

// The "Delete Model?" dialog with "Cancel" and "Delete"; closing it otherwise counts as no.
bool confirmModelDelete(QWidget* parent, const QString& name);

}  // namespace zephra::desktop
