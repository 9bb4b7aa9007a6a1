// The changes client mode makes to a draft (edit, score, promote, archive, trash, media upload):
// each is sent at once, or kept in the offline queue when the server cannot be reached and sent
// by the sync engine later; a refusal of the server is shown, not queued. DraftActionsBar holds
// their buttons; DraftEditorPage edits the Markdown text.
#pragma once

#include <QDialog>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QWidget>
#include <functional>

#include "ui/views/client_view.h"

namespace zephra::ui {

class AppBar;

enum class SendOutcome { sent, queued, refused };

// Sends the action of `type`; the snack bar on `page` says what happened ("{doneText}", "Saved
// locally — will sync when online" or "Could not {verb}: {error}"), then `after` runs (unless
// `page` went first). What was sent or queued marks the drafts and statistics stale.
void sendOrQueue(ClientContext& context, QWidget* page, const QString& type,
                 const QJsonObject& payload, const QString& doneText,
                 std::function<void(SendOutcome)> after = {});

// The idea name of a draft file: its name without ".md".
QString ideaOf(const QJsonObject& draft);

// The five scores of the scorecard, 0 to 10, under the request's field names.
class ScoreDialog : public QDialog {
    Q_OBJECT
  public:
    explicit ScoreDialog(const QString& title, QWidget* parent = nullptr);
    // {"ease", "profitability", "personal_want", "viral", "utility"} → value.
    QJsonObject scores() const;
    QSpinBox* field(const QString& name) const;

  private:
    QList<QPair<QString, QSpinBox*>> fields_;
};

class DraftActionsBar : public QWidget {
    Q_OBJECT
  public:
    // Hooks the tests replace: the score dialog, the trash confirmation, the file chooser.
    struct Prompts {
        std::function<std::optional<QJsonObject>(QWidget* parent, const QString& title)> scores;
        std::function<bool(QWidget* parent, const QString& title)> confirmTrash;
        std::function<QString(QWidget* parent)> chooseFile;
    };
    static Prompts defaultPrompts();

    DraftActionsBar(ClientContext& context, const QJsonObject& draft, QWidget* parent = nullptr);
    void setPrompts(Prompts prompts) { prompts_ = std::move(prompts); }

    void edit();
    void score();
    void promote();
    void archive();
    void trash();
    void uploadMedia();

  signals:
    // An action was sent or queued ("saveDraft", "scoreDraft", ...).
    void acted(const QString& type, zephra::ui::SendOutcome outcome);

  private:
    QWidget* _page();
    void _send(const QString& type, const QJsonObject& payload, const QString& doneText);

    ClientContext& context_;
    QJsonObject draft_;
    Prompts prompts_;
};

// The draft's Markdown in an editor. "Save" (and Ctrl+S) sends it; leaving with unsaved changes
// asks first ("Discard", "Keep editing", "Save").
class DraftEditorPage : public QWidget {
    Q_OBJECT
  public:
    enum class LeaveChoice { discard, keepEditing, save };
    using LeavePrompt = std::function<LeaveChoice(QWidget* parent)>;

    DraftEditorPage(ClientContext& context, const QJsonObject& draft, QWidget* parent = nullptr);

    QPlainTextEdit* editor() const { return editor_; }
    bool dirty() const { return editor_->toPlainText() != saved_; }
    void setLeavePrompt(LeavePrompt prompt) { leave_ = std::move(prompt); }
    void save();
    // The back action: asks when there are unsaved changes; true when the page was left.
    bool tryLeave();

  signals:
    void saved(zephra::ui::SendOutcome outcome);

  private:
    void _refreshTitle();

    ClientContext& context_;
    QJsonObject draft_;
    QString saved_;
    QPlainTextEdit* editor_;
    AppBar* bar_;
    LeavePrompt leave_;
    bool leaving_ = false;
};

}  // namespace zephra::ui
