// ToolManagerPage: the three external tools (ffmpeg, yt-dlp, whisper) as the server's tool
// bundler sees them, with install and update buttons and download progress.
#pragma once

#include <QLabel>
#include <QMap>
#include <QVBoxLayout>
#include <QVariantMap>
#include <QWidget>

#include "app/desktop_server_bridge.h"

namespace zephra::desktop {

class ToolManagerPage : public QWidget {
    Q_OBJECT
  public:
    explicit ToolManagerPage(ServerBridge& bridge, QWidget* parent = nullptr);

    void load();
    void _installTool(const QString& name);

    bool loading() const { return loading_; }
    const QVariantMap& toolInfo() const { return toolInfo_; }
    const QMap<QString, double>& progress() const { return progress_; }
    const QMap<QString, QString>& statusText() const { return statusText_; }

  signals:
    void stateChanged();

  private:
    void _redraw();
    QWidget* _toolCard(const QString& name);

    ServerBridge& bridge_;
    QVariantMap toolInfo_;
    QMap<QString, double> progress_;
    QMap<QString, QString> statusText_;
    bool loading_ = true;
    QString loadError_;
    QWidget* content_;
    QVBoxLayout* cards_;
};

}  // namespace zephra::desktop
