// ModelManagerPage: the speech backend in use and the whisper and Vosk models of the server's
// speech service, with download (and progress) and delete.
#pragma once

#include <QLabel>
#include <QMap>
#include <QVBoxLayout>
#include <QVariantList>
#include <QVariantMap>
#include <QWidget>
#include <functional>

#include "app/desktop_server_bridge.h"

namespace zephra::desktop {

class ModelManagerPage : public QWidget {
    Q_OBJECT
  public:
    // Asks "Delete Model?"; true for "Delete".
    using DeleteConfirmation = std::function<bool(QWidget* parent, const QString& name)>;

    explicit ModelManagerPage(ServerBridge& bridge, QWidget* parent = nullptr);

    void load();
    void _downloadModel(const QString& name);
    void _deleteModel(const QString& name);
    void setDeleteConfirmation(DeleteConfirmation confirm) { confirm_ = std::move(confirm); }

    bool loading() const { return loading_; }
    const QVariantList& models() const { return models_; }
    const QVariantMap& sttStatus() const { return sttStatus_; }
    const QMap<QString, double>& progress() const { return progress_; }
    const QMap<QString, QString>& statusText() const { return statusText_; }

  signals:
    void stateChanged();

  private:
    void _redraw();
    QWidget* _modelCard(const QVariantMap& model);

    ServerBridge& bridge_;
    QVariantList models_;
    QVariantMap sttStatus_;
    QMap<QString, double> progress_;
    QMap<QString, QString> statusText_;
    bool loading_ = true;
    bool hasService_ = false;
    DeleteConfirmation confirm_;
    QVBoxLayout* cards_;
};

// The "Delete Model?" dialog with "Cancel" and "Delete"; closing it otherwise counts as no.
bool confirmModelDelete(QWidget* parent, const QString& name);

}  // namespace zephra::desktop
