// Small building blocks shared by the client-mode views: dividers, tinted badges and boxes, a row
// of filter chips, a centred message, a scrolling column. Colours come from the style sheet's
// tone properties only.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace zephra::ui {

class FlowLayout;

// One-pixel lines in the border colour.
QFrame* divider(QWidget* parent = nullptr);
QFrame* verticalDivider(QWidget* parent = nullptr);

// Text on a rounded label filled with the tone at 15 % ("success", "error", "warning", "muted",
// "accent").
QLabel* badge(const QString& text, const QString& tone, QWidget* parent = nullptr);
void setBadgeTone(QLabel* badge, const QString& tone);

// A frame filled with the tone at 10 % and bordered with it at 30 % ("tint"), or filled at 5 %
// ("box").
QFrame* tintedFrame(const QString& tone, QWidget* parent = nullptr);
QFrame* boxFrame(const QString& tone, QWidget* parent = nullptr);

// An icon and a message, centred and muted, with room above and below.
QWidget* emptyState(const QString& icon, const QString& message, QWidget* parent = nullptr);

// A card (surface, border, radius 8).
QFrame* card(QWidget* parent = nullptr);

// A column that scrolls vertically; the returned area owns `content`.
QScrollArea* scrollColumn(QWidget* content, QWidget* parent = nullptr);

// A row of filter chips that wraps onto further lines when the view is narrow. Each chip shows
// its label; choosing one (also the selected one) emits chosen(value).
class ChipRow : public QScrollArea {
    Q_OBJECT
  public:
    ChipRow(const QStringList& values, const QStringList& labels, QWidget* parent = nullptr);
    void setSelected(const QString& value);
    QString selected() const { return selected_; }
    QPushButton* chip(const QString& value) const;

  signals:
    void chosen(const QString& value);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void _fitHeight();

    QStringList values_;
    QList<QPushButton*> chips_;
    FlowLayout* flow_ = nullptr;
    QString selected_;
};

}  // namespace zephra::ui
