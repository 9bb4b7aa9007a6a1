// CaptureView: the quick capture screen. A draft form (title, content, tags) creates a draft on
// the server; a URL form hands a media address to the ingest pipeline under the idea title. When
// the server cannot be reached either request is queued for the sync engine and the user is told.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "ui/views/client_view.h"
#include "ui/widgets/icon_button.h"

namespace zephra::ui {

class CaptureView : public ClientView {
    Q_OBJECT
  public:
    explicit CaptureView(ClientContext& context, QWidget* parent = nullptr);

    void focusPrimary() override;

    bool busy() const { return busy_; }
    QString successMessage() const { return success_; }
    QString errorMessage() const { return error_; }
    QLineEdit* titleField() const { return title_; }
    QLineEdit* tagsField() const { return tags_; }
    QLineEdit* urlField() const { return url_; }
    QPlainTextEdit* contentField() const { return content_; }
    QLabel* pendingBanner() const { return bannerText_; }

  public slots:
    void submitDraft();
    void submitUrl();

  signals:
    // Each submission's success or offline path has finished.
    void submitted();

  private:
    void _setBusy(bool busy);
    void _setMessages(const QString& success, const QString& error);
    void _queue(const QString& type, const QJsonObject& payload, const QString& message);
    void _draftDone(const QString& filename);
    void _refreshBanner();

    QLineEdit* title_;
    QPlainTextEdit* content_;
    QLineEdit* tags_;
    QLineEdit* url_;
    IconButton* createButton_;
    IconButton* processButton_;
    QWidget* progress_;
    QWidget* banner_;
    QLabel* bannerText_;
    QWidget* successCard_;
    QLabel* successText_;
    QWidget* errorCard_;
    QLabel* errorText_;
    bool busy_ = false;
    QString success_;
    QString error_;
};

}  // namespace zephra::ui
