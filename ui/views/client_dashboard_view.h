// ClientDashboardView: the overview of client mode. Six statistics cards, the five most recent
// drafts and up to five active jobs, with a notice when the server is not reachable and the
// figures come from the local cache.
#pragma once

#include <QJsonObject>
#include <QVBoxLayout>
#include <memory>

#include "ui/views/client_view.h"

namespace zephra::ui {

class ClientDashboardView : public ClientView {
    Q_OBJECT
  public:
    explicit ClientDashboardView(ClientContext& context, QWidget* parent = nullptr);

    // Marks statistics, drafts and jobs stale together.
    void refresh() override;
    bool loading() const;
    QWidget* offlineBanner() const { return banner_; }

  signals:
    // The screen was rebuilt from new values.
    void updated();

  private:
    void _rebuild();
    void _refreshBanner();
    QWidget* _statsGrid(const QJsonObject& stats);
    QWidget* _draftTile(const QJsonObject& draft);
    QWidget* _jobTile(const QJsonObject& job);

    std::shared_ptr<services::FetchHolder> stats_;
    std::shared_ptr<services::FetchHolder> drafts_;
    std::shared_ptr<services::FetchHolder> jobs_;
    int refreshing_ = 0;
    QWidget* banner_;
    QVBoxLayout* sections_;
    QWidget* sectionsHost_ = nullptr;
};

}  // namespace zephra::ui
