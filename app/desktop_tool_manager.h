// ToolManagerPage: the three external tools (ffmpeg, yt-dlp, whisper) as the server's tool
// bundler sees them, with install and update buttons and download progress.
#pragma once

#include <QVariantMap>

#include "app/desktop_download_page.h"

namespace zephra::desktop {

class ToolManagerPage : public DownloadPage {
    Q_OBJECT
  public:
    explicit ToolManagerPage(ServerBridge& bridge, QWidget* parent = nullptr);

    void load() override;
    void _installTool(const QString& name);

    const QVariantMap& toolInfo() const { return toolInfo_; }

  private:
    void _redraw();
    QWidget* _toolCard(const QString& name);

    QVariantMap toolInfo_;
    QString loadError_;
};

}  // namespace zephra::desktop
