// The score card of a draft: the "## Scorecard" section's "**Key** value" lines read from the
// Markdown text, each shown with a ScoreBar.
#pragma once

#include <QFrame>
#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

namespace zephra::ui {

// Entries of the section that starts at "## Scorecard" and ends before the next "\n## ";
// keys in order of first appearance, a repeated key takes the later value. Empty when absent.
QList<QPair<QString, QString>> parseScorecard(const QString& content);
// The value with everything but digits and "." removed, as a number; 0 when that is none.
double scoreValue(const QString& value);

// A 100 × 6 bar: border-coloured track, accent fill of value ÷ 10 (kept within 0 and 1).
class ScoreBar : public QWidget {
    Q_OBJECT
  public:
    explicit ScoreBar(double value, QWidget* parent = nullptr);
    double fraction() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    double value_;
};

// The "Scorecard" card, or nullptr when the content has no entries. `wide`: screen ≥ 600 px.
QFrame* scorecardDisplay(const QString& content, bool wide);

}  // namespace zephra::ui
