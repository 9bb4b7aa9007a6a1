// One job in full: JobDetail (status header, detail rows, parameters, result, error; a "Retry"
// button for a failed job on wide screens) and JobDetailPage (the same under an app bar with a
// retry action for a failed job).
#pragma once

#include <QJsonObject>
#include <QWidget>
#include <functional>

namespace zephra::ui {

// A label and a selectable value: one line on screens ≥ 600 px, else the label above the value.
QWidget* detailRow(const QString& label, const QString& value, bool wide);

class JobDetail : public QWidget {
    Q_OBJECT
  public:
    JobDetail(const QJsonObject& job, std::function<void()> onRetry, QWidget* parent = nullptr);
    QJsonObject job() const { return job_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void _build();

    QJsonObject job_;
    std::function<void()> onRetry_;
    QWidget* content_ = nullptr;
    int widthClass_ = -1;
};

class JobDetailPage : public QWidget {
    Q_OBJECT
  public:
    JobDetailPage(const QJsonObject& job, std::function<void()> onRetry, QWidget* parent = nullptr);
};

}  // namespace zephra::ui
