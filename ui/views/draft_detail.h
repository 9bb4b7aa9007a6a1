// One draft in full: DraftDetail (title, status, date, score and media marks, tags, filename,
// score card, the rendered Markdown text) and DraftDetailPage (the same under an app bar whose
// actions share the title or copy the Markdown).
#pragma once

#include <QJsonObject>
#include <QTextBrowser>
#include <QWidget>

namespace zephra::ui {

// Qt's own Markdown rendering, selectable, line height 1.6, as tall as its text (the page around
// it scrolls).
class MarkdownView : public QTextBrowser {
    Q_OBJECT
  public:
    explicit MarkdownView(const QString& markdown, QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void _fitHeight();
};

class DraftDetail : public QWidget {
    Q_OBJECT
  public:
    explicit DraftDetail(const QJsonObject& draft, QWidget* parent = nullptr);
    QJsonObject draft() const { return draft_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void _build();

    QJsonObject draft_;
    QWidget* content_ = nullptr;
    bool wide_ = true;
};

struct ClientContext;
class DraftActionsBar;

class DraftDetailPage : public QWidget {
    Q_OBJECT
  public:
    // With `context`, the page offers the draft's changes (edit, score, promote, archive, trash,
    // media upload) under its app bar.
    explicit DraftDetailPage(const QJsonObject& draft, QWidget* parent = nullptr,
                             ClientContext* context = nullptr);
    DraftActionsBar* actionsBar() const { return actionsBar_; }
    // The actions sheet of the app bar's "Actions" button.
    void openActions();

  private:
    QJsonObject draft_;
    DraftActionsBar* actionsBar_ = nullptr;
};

// Shows "Share: {title}" (title or "Untitled") on `page`.
void shareDraft(QWidget* page, const QJsonObject& draft);

}  // namespace zephra::ui
